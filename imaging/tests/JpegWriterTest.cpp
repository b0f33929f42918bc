// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "DibFixture.h"
#include "imaging/DibFile.h"
#include "test_support/TestFiles.h"

namespace {

// The pattern as a packed picture of the given bit count: 24 (blue, green, red with filler) or 32.
PackedDib PatternDib(int nWidth, int nHeight, int nBitCount)
{
    // Pattern gives tightly packed red, green, blue triples with the top row first, the same bytes
    // WritePpm hands to cjpeg, so both encoders start from one picture.
    const std::vector<std::uint8_t> rgb = Pattern(nWidth, nHeight);
    const std::size_t nPixelBytes = static_cast<std::size_t>(nBitCount / 8);
    // Rows of a packed picture are padded to a multiple of four bytes: 17 pixels at 24 bits take
    // 51, and (51 + 3) & ~3 gives 52. At 32 bits the rounding changes nothing.
    const std::size_t nStride
        = (nPixelBytes * static_cast<std::size_t>(nWidth) + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(nStride * static_cast<std::size_t>(nHeight), 0);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            // The packed picture is stored bottom row first. For 33 x 31, y = 0 reads pattern row
            // 30, which starts at byte 3 * 30 * 33 = 2970.
            const std::uint8_t* pIn
                = &rgb[3 * static_cast<std::size_t>((nHeight - 1 - y) * nWidth + x)];
            std::uint8_t* pOut = &rows[nStride * static_cast<std::size_t>(y)
                + nPixelBytes * static_cast<std::size_t>(x)];
            pOut[0] = pIn[2];
            pOut[1] = pIn[1];
            pOut[2] = pIn[0];
            // The filler is not zero on purpose of the comparison: cjpeg never sees it, so an
            // encoder that let it into a sample would no longer match byte for byte.
            if (nBitCount == 32)
                pOut[3] = 0x5A;
        }
    return MakeDib(nWidth, nHeight, nBitCount, {}, rows);
}

void WritePpm(
    const std::string& strPath, int nWidth, int nHeight, const std::vector<std::uint8_t>& rgb)
{
    // The stream is flushed and closed when it goes out of scope at the return, so the file is
    // complete before the caller starts cjpeg on it.
    std::ofstream out(strPath, std::ios::binary);
    out << "P6\n" << nWidth << ' ' << nHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// ---- the same bytes as the reference encoder ----

struct CjpegCase {
    int nWidth, nHeight, nBitCount, nQuality;
};

class JpegMatchesCjpegTest : public testing::TestWithParam<CjpegCase> {};

TEST_P(JpegMatchesCjpegTest, ByteIdentical)
{
    const CjpegCase& c = GetParam();
    CTempDir dir;
    const std::string strOurs = dir.File("ours.jpg");
    const std::string strPpm = dir.File("in.ppm");
    const std::string strTheirs = dir.File("theirs.jpg");
    // Starting with text shows that a successful save clears the message instead of leaving the
    // old one.
    std::string strError = "stale";
    ASSERT_NE(CDibFile().SaveJpeg(PatternDib(c.nWidth, c.nHeight, c.nBitCount), c.nQuality,
                  strOurs.c_str(), &strError),
        0);
    EXPECT_EQ(strError, "");
    WritePpm(strPpm, c.nWidth, c.nHeight, Pattern(c.nWidth, c.nHeight));
    // Without -baseline, cjpeg may write quantisation values above 255 at low quality. Quality 0
    // counts as 1, which scales the tables by 50, so an entry of 16 becomes 800 and has to be
    // clamped to 255 for the files to agree.
    const std::string strCommand = std::string(GLARO_CJPEG_PATH) + " -quality "
        + std::to_string(c.nQuality) + " -baseline -outfile '" + strTheirs + "' '" + strPpm + "'";
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    const std::vector<std::uint8_t> ours = ReadFileBytes(strOurs);
    // Must stop the test here, since the next two checks index the bytes.
    ASSERT_GE(ours.size(), 4U);
    EXPECT_EQ(ours[0], 0xFF);
    EXPECT_EQ(ours[1], 0xD8);
    // Compared inside EXPECT_TRUE so that a mismatch prints one sentence and not two whole files.
    EXPECT_TRUE(ours == ReadFileBytes(strTheirs)) << "our file differs from cjpeg's";
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegMatchesCjpegTest,
    testing::Values(CjpegCase{1, 1, 24, 0}, CjpegCase{1, 1, 24, 50}, CjpegCase{1, 1, 24, 100},
        CjpegCase{17, 5, 24, 0}, CjpegCase{17, 5, 24, 50}, CjpegCase{17, 5, 24, 100},
        CjpegCase{33, 31, 24, 0}, CjpegCase{33, 31, 24, 50}, CjpegCase{33, 31, 24, 100},
        CjpegCase{64, 48, 24, 75}, CjpegCase{33, 31, 32, 50}),
    [](const testing::TestParamInfo<CjpegCase>& tpi) {
        // The bit count has to be in the name: 33 x 31 at quality 50 runs with both 24 and 32
        // bits, and GoogleTest needs unique names.
        const CjpegCase& c = tpi.param;
        return std::to_string(c.nWidth) + "x" + std::to_string(c.nHeight) + "_"
            + std::to_string(c.nBitCount) + "bit_q" + std::to_string(c.nQuality);
    });

// ---- refusals ----

struct RefusalCase {
    const char* pszName;
    // A function, so that each picture is built when its test runs and not while the table is
    // initialised.
    PackedDib (*make)();
    int nQuality;
    const char* pszFile;  // in the temporary folder; null: no path at all
    const char* pszError;  // null: "Cannot open " and the path
};
void PrintTo(const RefusalCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

// A valid picture, so a case using it can be refused only for its quality or its path.
PackedDib Small()
{
    return PatternDib(3, 2, 24);
}

class SaveJpegRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(SaveJpegRefusalTest, GivesMessageAndNoFile)
{
    const RefusalCase& c = GetParam();
    CTempDir dir;
    // Null and "" are different cases: null passes no path at all, while "" passes whatever the
    // folder object gives for an empty name, which must fail at opening.
    const std::string strPath = c.pszFile == nullptr ? std::string() : dir.File(c.pszFile);
    std::string strError = "stale";
    EXPECT_EQ(CDibFile().SaveJpeg(c.make(), c.nQuality,
                  c.pszFile == nullptr ? nullptr : strPath.c_str(), &strError),
        0);
    EXPECT_EQ(strError, c.pszError == nullptr ? "Cannot open " + strPath : std::string(c.pszError));
    EXPECT_TRUE(dir.Names().empty());
}

// Quality is tried one step outside each end of 0 to 100. The width 65501 is one more than
// libjpeg's largest side, and the text expected there is libjpeg's own.
const RefusalCase kRefusalCases[] = {
    {"QualityBelowZero", Small, -1, "a.jpg", "Invalid input data"},
    {"QualityAbove100", Small, 101, "a.jpg", "Invalid input data"},
    {"NoPicture", [] { return PackedDib(); }, 50, "a.jpg", "Invalid input data"},
    {"NullPath", Small, 50, nullptr, "Invalid input data"},
    {"ZeroWidth", [] { return *CDibFile().CaptureDib(*Bitmap::Create(0, 4), 0); }, 50, "a.jpg",
        "Invalid input data"},
    {"ZeroHeight", [] { return *CDibFile().CaptureDib(*Bitmap::Create(4, 0), 0); }, 50, "a.jpg",
        "Invalid input data"},
    {"BitCountTwo",
        [] {
            // One pixel of 2 bits fits in a single four-byte row, so the bit count is the only
            // thing to refuse.
            return MakeDib(1, 1, 2, {}, {0, 0, 0, 0});
        },
        50, "a.jpg", "Invalid bitmap bit count"},
    {"MissingFolder", Small, 50, "missing/a.jpg", nullptr},
    {"PathIsFolderName", Small, 50, "", nullptr},
    {"TooWideForJpeg", [] { return PatternDib(65501, 1, 24); }, 50, "a.jpg",
        "Maximum supported image dimension is 65500 pixels"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SaveJpegRefusalTest, testing::ValuesIn(kRefusalCases),
    [](const testing::TestParamInfo<RefusalCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(SaveJpeg, EmptyPathAndNoMessageTextWriteNothing)
{
    CTempDir dir;
    std::string strError;
    EXPECT_EQ(CDibFile().SaveJpeg(Small(), 50, "", &strError), 0);
    EXPECT_EQ(strError, "Invalid input data");
    // Picture, quality and path are all valid here: the missing place for the message is itself a
    // reason to refuse.
    EXPECT_EQ(CDibFile().SaveJpeg(Small(), 50, dir.File("a.jpg").c_str(), nullptr), 0);
    EXPECT_TRUE(dir.Names().empty());
}

TEST(SaveJpeg, QualityEndsAreAcceptedAndDiffer)
{
    CTempDir dir;
    std::string strError;
    ASSERT_NE(
        CDibFile().SaveJpeg(PatternDib(16, 16, 24), 0, dir.File("q0.jpg").c_str(), &strError), 0);
    ASSERT_NE(
        CDibFile().SaveJpeg(PatternDib(16, 16, 24), 100, dir.File("q100.jpg").c_str(), &strError),
        0);
    // The sizes show that the quality reaches the encoder and is not just accepted.
    EXPECT_LT(ReadFileBytes(dir.File("q0.jpg")).size(), ReadFileBytes(dir.File("q100.jpg")).size());
}

// Running out of memory inside the compressor fails this picture only. Runs in a child process
// whose address space may grow by only 8 MB more; the exit code tells the result.
int SaveJpegWithoutMemory(const PackedDib& dib, const std::string& strPath)
{
    // The first field of statm is the total size of the address space in pages, the same quantity
    // RLIMIT_AS limits.
    long nPages = 0;
    std::ifstream("/proc/self/statm") >> nPages;
    const rlim_t nLimit = static_cast<rlim_t>(nPages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE))
        + (rlim_t{8} << 20);
    const rlimit limit{nLimit, nLimit};
    // This lowers the hard limit too, which an ordinary process cannot raise again, hence the
    // child process.
    setrlimit(RLIMIT_AS, &limit);
    std::string strError;
    const int nResult = CDibFile().SaveJpeg(dib, 90, strPath.c_str(), &strError);
    // Exit code 0 needs all three: the save failed, it gave a message, and it left no file.
    return nResult == 0 && !strError.empty() && !FileExists(strPath) ? 0 : 1;
}

TEST(SaveJpeg, NoMemoryFailsThePicture)
{
    if (kUnderAsan)
        GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    CTempDir dir;
    const std::string strPath = dir.File("big.jpg");
    // Built before the limit is set, because its own rows take 3000 * 9000 = 27,000,000 bytes and
    // would not fit in the 8 MB.
    const PackedDib dib = PatternDib(3000, 3000, 24);  // the compressor wants 27 MB of samples
    // _Exit ends the child at once, without exit handlers or static destructors running under the
    // tight limit.
    EXPECT_EXIT(std::_Exit(SaveJpegWithoutMemory(dib, strPath)), testing::ExitedWithCode(0), "");
    // The parent looks in the same folder, so a partial file left by the child would show here.
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
