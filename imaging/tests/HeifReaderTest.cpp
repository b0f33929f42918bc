// The HEIF and AVIF readers on files the library's own encoders make in the test: pixels as the
// library itself decodes them, the depths and alpha, the container's turn applied (and no EXIF
// orientation on top), the metadata and the profile kept, cut files and oversized headers
// refused.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "Rd2Sink.h"
#include "formats/FormatRows.h"

// Under the leak checker: the encoders that make the fixtures (x265 keeps some blocks for the
// life of the process) and libheif itself are the system's, not the readers'.
extern "C" const char* __lsan_default_suppressions()
{
    // Each line is one suppression, matched against the frames of a leak's allocation stack, so a
    // block that leaks with none of these three libraries on its stack is still reported.
    return "leak:libx265.so\nleak:libheif.so\nleak:libaom.so\n";
}

namespace {

// These three deleters let unique_ptr own libheif's C objects, so the early returns in Encode and
// LibraryDecode release whatever was already obtained.
struct ContextFree {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct ImageFree {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
struct HandleFree {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};

// What Encode is asked to make. A test changes just the fields it is about. The tests below spell
// out the default 48 x 32 as plain numbers, so a new default size means changing them too.
struct HeifFixture {
    heif_compression_format format = heif_compression_HEVC;
    int nBits = 8;
    bool bAlpha = false;
    int nWidth = 48;
    int nHeight = 32;
    // Goes into the container as an instruction to turn the picture; the samples handed to the
    // encoder are not turned.
    heif_orientation orientation = heif_orientation_normal;
    std::vector<std::uint8_t> vecExif;  // the TIFF structure to add as the EXIF item
    std::string strXmp;
    std::vector<std::uint8_t> vecIcc;
    bool bGridWrapper = true;  // the encoder's default: the picture as a grid of one tile
};

// Encode and LibraryDecode both take their layout from here, so samples go in and come out in the
// same form: one byte each at 8 bits, two bytes with the low one first at other depths.
heif_chroma ChromaFor(int nBits, bool bAlpha)
{
    if (nBits == 8)
        return bAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    return bAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
}

// A smooth picture, so that the lossy codecs keep it close: each sample a gradient of its own.
unsigned SourceSample(int x, int y, int c, int nMax)
{
    // Alpha depends on x alone, and the + 1 keeps it above zero: at 8 bits column 0 gets 255 * 1 /
    // 64 = 3 and column 47 gets 255 * 48 / 64 = 191.
    if (c == 3)
        return static_cast<unsigned>(nMax * (x + 1) / 64);
    // Each colour has its own slope, so swapped channels or axes show up. For red at x = 10, y = 5
    // the sum is 10 + 3 * 5 = 25, which gives 255 * 25 / 96 = 66. The gradient drops back to 0
    // where the sum reaches 96.
    return static_cast<unsigned>(nMax * ((x * (c + 1) + y * (3 - c)) % 96) / 96);
}

// The callback libheif writes the finished file through. pUser is the vector given to
// heif_context_write, and bytes are appended, so the output may come in several pieces.
heif_error WriteToVector(heif_context*, const void* pData, std::size_t nSize, void* pUser)
{
    auto* pVec = static_cast<std::vector<std::uint8_t>*>(pUser);
    const auto* p = static_cast<const std::uint8_t*>(pData);
    pVec->insert(pVec->end(), p, p + nSize);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Makes one file in memory. A picture, encoder or encoding that fails gives an empty vector, which
// the tests assert against before using the bytes. The order of steps matters: the profile belongs
// to the image and is set before encoding, while EXIF and XMP hang on the handle that encoding
// returns.
std::vector<std::uint8_t> Encode(const HeifFixture& fixture)
{
    std::vector<std::uint8_t> vecFile;
    std::unique_ptr<heif_context, ContextFree> pContext(heif_context_alloc());
    heif_image* pRaw = nullptr;
    if (heif_image_create(fixture.nWidth, fixture.nHeight, heif_colorspace_RGB,
            ChromaFor(fixture.nBits, fixture.bAlpha), &pRaw)
            .code
        != heif_error_Ok)
        return vecFile;
    std::unique_ptr<heif_image, ImageFree> pImage(pRaw);
    heif_image_add_plane(
        pImage.get(), heif_channel_interleaved, fixture.nWidth, fixture.nHeight, fixture.nBits);
    // libheif may pad its rows, so the start of a row is found with this stride and not with width
    // times channels.
    int nStride = 0;
    std::uint8_t* pPlane = heif_image_get_plane(pImage.get(), heif_channel_interleaved, &nStride);
    const int nChannels = fixture.bAlpha ? 4 : 3;
    const int nMax = (1 << fixture.nBits) - 1;
    for (int y = 0; y < fixture.nHeight; ++y)
        for (int x = 0; x < fixture.nWidth; ++x)
            for (int c = 0; c < nChannels; ++c) {
                const unsigned n = SourceSample(x, y, c, nMax);
                // Counts samples, not bytes, within the row. With three channels, x = 2 and c = 1
                // give 7, which is byte 7 at 8 bits and byte 14 in a deep picture.
                const std::size_t i = static_cast<std::size_t>(x) * nChannels + c;
                if (fixture.nBits == 8) {
                    pPlane[static_cast<std::size_t>(nStride) * y + i]
                        = static_cast<std::uint8_t>(n);
                } else {
                    const std::uint16_t n16 = static_cast<std::uint16_t>(n);
                    // Copied as two bytes, so the plane needs no 16-bit alignment. The host's byte
                    // order is written as it is, which matches the _LE layouts on a little-endian
                    // machine.
                    std::memcpy(pPlane + static_cast<std::size_t>(nStride) * y + 2 * i, &n16, 2);
                }
            }
    if (!fixture.vecIcc.empty())
        heif_image_set_raw_color_profile(
            pImage.get(), "prof", fixture.vecIcc.data(), fixture.vecIcc.size());
    heif_encoder* pEncoder = nullptr;
    if (heif_context_get_encoder_for_format(pContext.get(), fixture.format, &pEncoder).code
        != heif_error_Ok)
        return vecFile;
    // High enough that the decoded picture stays within the 4 per cent mean error and the corner
    // tolerance that the tests check.
    heif_encoder_set_lossy_quality(pEncoder, 90);
    if (fixture.format == heif_compression_AV1)
        heif_encoder_set_parameter_string(pEncoder, "chroma", "420");
    heif_encoding_options* pOptions = heif_encoding_options_alloc();
    // Encoding reads both settings from these options, so they have to be filled in before
    // heif_context_encode_image.
    pOptions->image_orientation = fixture.orientation;
    pOptions->macOS_compatibility_workaround = fixture.bGridWrapper ? 1 : 0;
    heif_image_handle* pHandle = nullptr;
    const heif_error error
        = heif_context_encode_image(pContext.get(), pImage.get(), pEncoder, pOptions, &pHandle);
    heif_encoding_options_free(pOptions);
    // Options and encoder have no owning pointer, so they are released here, ahead of the error
    // check, and a failed encoding frees them too.
    heif_encoder_release(pEncoder);
    if (error.code != heif_error_Ok)
        return vecFile;
    std::unique_ptr<heif_image_handle, HandleFree> pOwnedHandle(pHandle);
    if (!fixture.vecExif.empty()) {
        // The item's offset word names where the TIFF header starts after it.
        heif_context_add_exif_metadata(pContext.get(), pHandle, fixture.vecExif.data(),
            static_cast<int>(fixture.vecExif.size()));
    }
    if (!fixture.strXmp.empty())
        heif_context_add_XMP_metadata(pContext.get(), pHandle, fixture.strXmp.data(),
            static_cast<int>(fixture.strXmp.size()));
    // The 1 is the version of the writer structure, which tells libheif which of its fields exist.
    heif_writer writer{1, WriteToVector};
    heif_context_write(pContext.get(), &writer, &vecFile);
    return vecFile;
}

// The library's own decode of the file, with its samples on the 16-bit scale for deep files.
std::vector<unsigned> LibraryDecode(
    const std::vector<std::uint8_t>& vecFile, int nBits, bool bAlpha)
{
    // Stays empty when the file cannot be read or decoded; the size assertions in the tests then
    // stop before any sample is compared.
    std::vector<unsigned> vecSamples;
    std::unique_ptr<heif_context, ContextFree> pContext(heif_context_alloc());
    // The context keeps pointing into vecFile, which therefore has to outlive it. It does here,
    // since the context is gone when this function returns.
    if (heif_context_read_from_memory_without_copy(
            pContext.get(), vecFile.data(), vecFile.size(), nullptr)
            .code
        != heif_error_Ok)
        return vecSamples;
    heif_image_handle* pHandle = nullptr;
    heif_context_get_primary_image_handle(pContext.get(), &pHandle);
    std::unique_ptr<heif_image_handle, HandleFree> pOwnedHandle(pHandle);
    heif_image* pRaw = nullptr;
    if (heif_decode_image(pHandle, &pRaw, heif_colorspace_RGB, ChromaFor(nBits, bAlpha), nullptr)
            .code
        != heif_error_Ok)
        return vecSamples;
    std::unique_ptr<heif_image, ImageFree> pImage(pRaw);
    int nStride = 0;
    const std::uint8_t* pPlane
        = heif_image_get_plane_readonly(pImage.get(), heif_channel_interleaved, &nStride);
    // Taken from the decoded image, so these are the sizes after the container's turn: a stored 48
    // x 32 with a quarter turn gives 32 and 48.
    const int nWidth = heif_image_get_width(pImage.get(), heif_channel_interleaved);
    const int nHeight = heif_image_get_height(pImage.get(), heif_channel_interleaved);
    const int nChannels = bAlpha ? 4 : 3;
    const unsigned nMax = (1u << nBits) - 1;
    for (int y = 0; y < nHeight; ++y)
        for (int i = 0; i < nWidth * nChannels; ++i) {
            if (nBits == 8) {
                vecSamples.push_back(pPlane[static_cast<std::size_t>(nStride) * y + i]);
            } else {
                std::uint16_t n = 0;
                std::memcpy(&n, pPlane + static_cast<std::size_t>(nStride) * y + 2 * i, 2);
                // Scales to 0..65535, rounding to nearest. At 10 bits, 512 becomes (512 * 65535 +
                // 511) / 1023 = 32800. The largest product at 12 bits, 4095 * 65535, still fits 32
                // bits. The depth test compares for equality, so a reader that rounded otherwise
                // would fail it.
                vecSamples.push_back((n * 65535u + nMax / 2) / nMax);
            }
        }
    return vecSamples;
}

// A little-endian TIFF structure holding only an orientation tag.
std::vector<std::uint8_t> ExifWithOrientation(int nOrientation)
{
    // The header points to a directory at byte 8 with one entry: tag 0x0112, type SHORT, count 1.
    // The value sits in the low byte of its field, and four zero bytes say that no directory
    // follows, 26 bytes in all.
    return {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
        static_cast<std::uint8_t>(nOrientation), 0, 0, 0, 0, 0, 0, 0};
}

bool HaveEncoder(heif_compression_format format)
{
    // Both directions are needed, because the tests first encode a file and then have it decoded.
    return heif_have_encoder_for_format(format) != 0 && heif_have_decoder_for_format(format) != 0;
}

// One codec, depth and alpha combination; all other fields of the fixture keep their defaults.
struct DepthCase {
    heif_compression_format format;
    int nBits;
    bool bAlpha;
};

TEST(HeifReaderTest, DecodesDepthsAndAlphaAsTheLibraryDoes)
{
    const DepthCase cases[] = {
        {heif_compression_HEVC, 8, false},
        {heif_compression_HEVC, 8, true},
        {heif_compression_HEVC, 10, false},
        {heif_compression_AV1, 8, false},
        {heif_compression_AV1, 8, true},
        {heif_compression_HEVC, 10, true},
        {heif_compression_HEVC, 12, false},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "AV1 " << (c.format == heif_compression_AV1) << " bits "
                                        << c.nBits << " alpha " << c.bAlpha);
        if (!HaveEncoder(c.format)) {
            // A missing codec fails its own cases and lets the others run, unlike the two HEVC
            // tests below, which skip themselves.
            ADD_FAILURE() << "the library's encoder or decoder for this codec is missing";
            continue;
        }
        HeifFixture fixture;
        fixture.format = c.format;
        fixture.nBits = c.nBits;
        fixture.bAlpha = c.bAlpha;
        const std::vector<std::uint8_t> vecFile = Encode(fixture);
        ASSERT_FALSE(vecFile.empty());
        // The reader is picked by the file's own bytes and then called through the row found, so
        // recognition and reading are tested together.
        const FormatEntry* pRow = FormatByContent(vecFile.data(), vecFile.size());
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(pRow->format,
            c.format == heif_compression_AV1 ? PictureFormat::Avif : PictureFormat::Heif);
        Rd2Read result;
        Rd2ReadBytes(pRow->Read, vecFile, result);
        ASSERT_EQ(result.outcome.reason, FailReason::None);
        const Picture& picture = *result.sink.pPicture;
        // Files deeper than 8 bits are expected as 16-bit pictures, whether they hold 10 or 12
        // bits.
        EXPECT_EQ(picture.Shape(),
            (PictureShape{
                48, 32, c.bAlpha ? Channels::Rgba : Channels::Rgb, c.nBits > 8 ? 16 : 8}));
        EXPECT_EQ(result.sink.nRows, 32);
        const std::vector<unsigned> vecLibrary = LibraryDecode(vecFile, c.nBits, c.bAlpha);
        ASSERT_EQ(vecLibrary.size(), 48u * 32u * (c.bAlpha ? 4 : 3));
        const int nChannels = c.bAlpha ? 4 : 3;
        // Mismatches are counted and checked once after the loops, so a wrong picture gives one
        // failure and not up to 48 * 32 * 4 = 6144 of them.
        std::size_t nDiffer = 0;
        double fSourceError = 0;
        // The source gradient is recomputed at the picture's full scale, not at the file's depth.
        // A 10-bit sample left unscaled would be at most 1023 of 65535, and the mean error would
        // go far past the 4 per cent allowed.
        const unsigned nFull = c.nBits > 8 ? 65535 : 255;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                for (int ch = 0; ch < nChannels; ++ch) {
                    const unsigned n = Rd2Sample(picture, x, y, ch);
                    // Compared exactly although the codecs are lossy, since the other side is a
                    // decode of the same file and so carries the same loss.
                    nDiffer
                        += n != vecLibrary[(static_cast<std::size_t>(y) * 48 + x) * nChannels + ch];
                    fSourceError
                        += std::abs(static_cast<double>(n) - SourceSample(x, y, ch, nFull));
                }
        EXPECT_EQ(nDiffer, 0u);
        // Close to what was encoded, so the whole 16-bit scale is used for deep samples.
        EXPECT_LT(fSourceError / (48.0 * 32 * nChannels), nFull * 0.04);
    }
}

TEST(HeifReaderTest, AppliesTheContainerTurnAndKeepsMetadataAndProfile)
{
    if (!HaveEncoder(heif_compression_HEVC))
        GTEST_SKIP() << "no HEVC encoder in the library";
    HeifFixture fixture;
    fixture.orientation = heif_orientation_rotate_90_cw;
    // Orientation 6 asks for the same quarter turn as the container does, so a reader that obeyed
    // both would turn the picture twice.
    fixture.vecExif = ExifWithOrientation(6);
    fixture.strXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    // The smallest well-formed ICC size: a 128-byte header and a tag count of zero. The signature
    // belongs at byte 36, and the size is big-endian in the first four bytes, so 132 goes into
    // byte 3.
    fixture.vecIcc.assign(132, 0);
    std::memcpy(fixture.vecIcc.data() + 36, "acsp", 4);
    fixture.vecIcc[3] = 132;
    const std::vector<std::uint8_t> vecFile = Encode(fixture);
    ASSERT_FALSE(vecFile.empty());
    Rd2Read result;
    Rd2ReadBytes(ReadHeif, vecFile, result);
    ASSERT_EQ(result.outcome.reason, FailReason::None);
    // Turned a quarter clockwise by the library: the stored 48 x 32 stands 32 x 48, and its stored
    // top-left corner is now the top-right one.
    EXPECT_EQ(result.sink.pPicture->Width(), 32);
    EXPECT_EQ(result.sink.pPicture->Height(), 48);
    // Used just for its size, which shows that libheif's own decode of this file has 32 * 48
    // pixels too.
    const std::vector<unsigned> vecUpright = LibraryDecode(vecFile, 8, false);
    ASSERT_EQ(vecUpright.size(), 32u * 48u * 3u);
    // A clockwise turn sends the stored (0, 0) to (31, 0), where green is 0. A turn the other way
    // would bring the stored (47, 31) there, with 255 * 60 / 96 = 159, far outside the tolerance
    // of 12 that is left for the lossy coding.
    EXPECT_NEAR(Rd2Sample(*result.sink.pPicture, 31, 0, 1), SourceSample(0, 0, 1, 255), 12.0);
    EXPECT_EQ(result.outcome.nOrientation, 1);  // the EXIF block's 6 is not applied again
    // Equal to the bare TIFF structure, so the offset word that leads the stored item must have
    // been stripped.
    EXPECT_EQ(result.outcome.metadata.vecExif, fixture.vecExif);
    EXPECT_EQ(
        std::string(result.outcome.metadata.vecXmp.begin(), result.outcome.metadata.vecXmp.end()),
        fixture.strXmp);
    EXPECT_EQ(result.outcome.profile.vecIcc, fixture.vecIcc);
}

TEST(HeifReaderTest, RefusesCutFilesAndOversizedHeaders)
{
    if (!HaveEncoder(heif_compression_HEVC))
        GTEST_SKIP() << "no HEVC encoder in the library";
    HeifFixture fixture;
    fixture.bGridWrapper = false;  // the picture's size is its size box's
    const std::vector<std::uint8_t> vecFile = Encode(fixture);
    // Keeps the cut lengths below meaningful: 100 bytes and the size less 40 are then both real,
    // different cuts.
    ASSERT_GT(vecFile.size(), 200u);
    // The five cut files go in first and the garbled ones after them. The second loop below relies
    // on that and takes the cut ones by index 0 to 4.
    std::vector<std::vector<std::uint8_t>> vecBroken;
    for (const std::size_t nKeep : {std::size_t{24}, std::size_t{100}, vecFile.size() / 2,
             vecFile.size() - 40, vecFile.size() - 1})
        vecBroken.emplace_back(vecFile.begin(), vecFile.begin() + static_cast<long>(nKeep));
    // The decoder's parameter sets garbled: the HEVC decoder meets broken headers.
    const std::uint8_t kHvcc[] = {'h', 'v', 'c', 'C'};
    const auto itHvcc
        = std::search(vecFile.begin(), vecFile.end(), std::begin(kHvcc), std::end(kHvcc));
    ASSERT_NE(itHvcc, vecFile.end());
    const auto nHvcc = static_cast<std::size_t>(itHvcc - vecFile.begin());
    // Starts 20 bytes past the letters of the box type and makes at most 90 files, fewer if the
    // file ends sooner.
    for (std::size_t i = nHvcc + 20; i < std::min(vecFile.size(), nHvcc + 110); ++i) {
        std::vector<std::uint8_t> vec = vecFile;
        vec[i] ^= 0xFF;  // one byte of the parameter sets at a time
        vecBroken.push_back(std::move(vec));
    }
    for (const std::vector<std::uint8_t>& vec : vecBroken) {
        SCOPED_TRACE(vec.size());
        Rd2Read result;
        // Made before the read, and anew for each file, so that any text it holds comes from the
        // reading of that file.
        CRd2StderrCapture capture;
        Rd2ReadBytes(ReadHeif, vec, result);
        EXPECT_EQ(capture.Text(), "");  // the decoders' complaints stay out of the terminal
        // Cut files pass through here too, but success is tolerated for the garbled ones alone;
        // the next loop rules it out for the cuts.
        if (result.outcome.reason == FailReason::None) {
            // A garbled header may still decode: then every row arrived.
            EXPECT_EQ(result.sink.nRows, 32);
            continue;
        }
        EXPECT_TRUE(result.outcome.reason == FailReason::Damaged
            || result.outcome.reason == FailReason::NotPicture
            || result.outcome.reason == FailReason::Unsupported)
            << FailReasonText(result.outcome.reason);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        // Every cut file fails.
        Rd2Read result;
        Rd2ReadBytes(ReadHeif, vecBroken[i], result);
        EXPECT_NE(result.outcome.reason, FailReason::None) << vecBroken[i].size();
    }

    // The same file whose size box claims 60000 x 60000, and the true size under tight limits:
    // refused before any row is asked for.
    std::vector<std::uint8_t> vecHuge = vecFile;
    const std::uint8_t kIspe[] = {'i', 's', 'p', 'e'};
    // Takes the first size box in the file. Without the grid wrapper that is the one describing
    // the picture itself.
    auto it = std::search(vecHuge.begin(), vecHuge.end(), std::begin(kIspe), std::end(kIspe));
    ASSERT_NE(it, vecHuge.end());
    const std::uint8_t kSize[] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
    // The match points at the four letters of the type; four bytes of version and flags follow, so
    // width and height start at + 8. Both are big-endian, and 0xEA60 is 60000.
    std::copy(std::begin(kSize), std::end(kSize), it + 8);
    ReadLimits tight;
    // One pixel less than the picture's 1536, so the limit is tested right at its edge.
    tight.nMaxPixels = 48 * 32 - 1;
    struct LimitCase {
        const std::vector<std::uint8_t>* pFile;
        ReadLimits limits;
    } cases[] = {{&vecHuge, ReadLimits{}}, {&vecFile, tight}};
    for (const LimitCase& c : cases) {
        Rd2Read result;
        Rd2ReadBytes(ReadHeif, *c.pFile, result, c.limits);
        EXPECT_EQ(result.outcome.reason, FailReason::TooLarge);
        // The sink was never started, so the refusal rests on the header alone.
        EXPECT_FALSE(result.sink.bBegun);
    }
    // The small file with the huge claim is refused before it costs 64 MiB.
    EXPECT_EQ(
        Rd2ReasonWithinBudget(ReadHeif, vecHuge, std::size_t{64} << 20), FailReason::TooLarge);
}

TEST(HeifReaderTest, ContentChecksTellTheBrands)
{
    // A brand counts whether it is the major or a compatible one: "mif1" with "avif" behind it is
    // still AVIF. The last two cases show that a file type box by itself is not enough.
    struct BrandCase {
        const char* pszMajor;
        const char* pszCompatible;
        bool bAvif;
        bool bHeif;
    } cases[] = {
        {"avif", "mif1", true, true},
        {"mif1", "avif", true, true},
        {"heic", "mif1", false, true},
        {"msf1", "hevc", false, true},
        {"crx ", "isom", false, false},
        {"isom", "mp41", false, false},
    };
    for (const BrandCase& c : cases) {
        SCOPED_TRACE(c.pszMajor);
        // The box size of 20 covers size, type, major brand, minor version and one compatible
        // brand, four bytes each.
        std::vector<std::uint8_t> vecHead = {0, 0, 0, 20, 'f', 't', 'y', 'p'};
        vecHead.insert(vecHead.end(), c.pszMajor, c.pszMajor + 4);
        vecHead.insert(vecHead.end(), {0, 0, 0, 0});
        vecHead.insert(vecHead.end(), c.pszCompatible, c.pszCompatible + 4);
        // The AVIF cases answer yes to both checks, so it is the order of the format table, tested
        // below, that decides between the readers.
        EXPECT_EQ(LooksLikeAvif(vecHead.data(), vecHead.size()), c.bAvif);
        EXPECT_EQ(LooksLikeHeif(vecHead.data(), vecHead.size()), c.bHeif);
        // The table tries AVIF first: a file with both brands is read as AVIF.
        const FormatEntry* pRow = FormatByContent(vecHead.data(), vecHead.size());
        if (c.bAvif) {
            ASSERT_NE(pRow, nullptr);
            EXPECT_EQ(pRow->format, PictureFormat::Avif);
        }
    }
}

}  // namespace
