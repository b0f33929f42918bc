/*
 * Gives the imaging tests real files on disk and hand-built packed pictures in memory. The two
 * guard classes change process or disk state in their constructors and undo it in their
 * destructors, so a test gets the old state back when they leave scope. The file-size limit
 * belongs to the whole process, so its guards must end in the reverse order of their making.
 */
#include "TestFiles.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempDir::TempDir()
{
    std::string strTemplate
        = (std::filesystem::temp_directory_path() / "imaging-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and the
    // path is stored only once the folder exists.
    if (mkdtemp(strTemplate.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

std::vector<std::string> TempDir::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_strPath))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& strPath, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& strPath)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(strPath, ec));
}

FileSizeLimit::FileSizeLimit(rlim_t nBytes)
{
    getrlimit(RLIMIT_FSIZE, &m_old);
    // Ignored before the limit drops: the default action of SIGXFSZ ends the process.
    m_pOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, so the destructor may raise the soft one again without
    // privileges.
    const rlimit limit{nBytes, m_old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_pOldHandler);
}

PackedDib MakeDib(int nWidth, int nHeight, int nBitCount,
    const std::vector<std::array<std::uint8_t, 3>>& palette, const std::vector<std::uint8_t>& rows,
    int nCompression)
{
    std::vector<std::uint8_t> block(PackedDib::kHeaderSize, 0);
    const auto put32 = [&block](std::size_t nAt, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block[nAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(nWidth));
    put32(8, static_cast<std::uint32_t>(nHeight));
    block[12] = 1;
    block[14] = static_cast<std::uint8_t>(nBitCount);
    put32(16, static_cast<std::uint32_t>(nCompression));
    put32(20, static_cast<std::uint32_t>(rows.size()));
    if (nBitCount <= 8) {
        // 4 bits give 16 entries of 4 bytes, 64 bytes in all.
        for (std::size_t i = 0; i < (std::size_t{1} << nBitCount); ++i) {
            const std::array<std::uint8_t, 3> bgr
                = i < palette.size() ? palette[i] : std::array<std::uint8_t, 3>{};
            block.insert(block.end(), {bgr[0], bgr[1], bgr[2], 0});
        }
    }
    block.insert(block.end(), rows.begin(), rows.end());
    return PackedDib(std::move(block));
}
