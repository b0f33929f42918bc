// Runs the fuzz entry without libFuzzer: over the files named on the command line, or, with none,
// over a fixed series of generated inputs (random bytes, and packed-picture headers with random
// fields and lengths). A fault stops the program, which fails the test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

namespace {

void Run(const std::vector<std::uint8_t>& input)
{
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

// A packed picture with a plausible header: some bit count, small extents, header size near 40.
std::vector<std::uint8_t> HeaderInput(std::mt19937& rng)
{
    static constexpr int kBits[] = {1, 4, 8, 16, 24, 32, 2, 0};
    std::vector<std::uint8_t> input = {1};  // picks the packed-picture target
    const auto put32 = [&input](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            input.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(40 + (rng() % 8 == 0 ? rng() % 64 : 0));
    put32(rng() % 6 == 0 ? rng() : rng() % 40);
    put32(rng() % 6 == 0 ? rng() : rng() % 40);
    input.push_back(1);
    input.push_back(0);
    input.push_back(static_cast<std::uint8_t>(kBits[rng() % 8]));
    input.push_back(0);
    put32(rng() % 10 == 0 ? 1 : 0);
    while (input.size() < 41)
        input.push_back(0);
    const std::size_t nExtra = rng() % 3000;
    for (std::size_t i = 0; i < nExtra; ++i)
        input.push_back(static_cast<std::uint8_t>(rng()));
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            Run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        }
        return 0;
    }
    std::mt19937 rng(20240601);
    for (int nRound = 0; nRound < 3000; ++nRound) {
        if (nRound % 2 == 0) {
            Run(HeaderInput(rng));
            continue;
        }
        std::vector<std::uint8_t> input(rng() % 4000);
        for (std::uint8_t& b : input)
            b = static_cast<std::uint8_t>(rng());
        Run(input);
    }
    std::puts("replayed 3000 generated inputs");
    return 0;
}
