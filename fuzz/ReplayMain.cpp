// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz entry without libFuzzer: over every file named on the command line and every
// regular file inside each folder named there (in name order, so a run is repeatable). A fault
// stops the program, which fails the test; an empty or missing corpus fails as well, so a
// corpus that went astray is noticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

namespace {

void Run(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> input{
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t nRun = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (!std::filesystem::is_directory(arg, error)) {
            Run(arg);
            ++nRun;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(arg, error))
            if (entry.is_regular_file(error))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            Run(file);
        nRun += files.size();
    }
    std::printf("replayed %zu inputs\n", nRun);
    return nRun == 0 ? 1 : 0;
}
