// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora of the format readers' entries (png, gif, bmp, webp): small pictures
// made by the formats' own encoders (libpng, giflib, libwebp with its muxer and animation
// encoder) and BMP files laid out byte by byte, one of each kind the readers tell apart. Run it
// as
//   fuzz_make_reader_seeds SOURCE_ROOT
// the files go to SOURCE_ROOT/fuzz/corpus/<entry>/seed-*.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

// Builds tiny pictures in memory and stores each as one seed file. main sets the root folder
// first, since Write derives its paths from it, then passes the bytes of one encoder call at a
// time to Write. Pixels, palettes and BMP padding come from one arithmetic pattern without
// randomness. The seed structs carry the choices that separate one kind of PNG, GIF or BMP from
// another, while the WebP functions fix size and content themselves.
std::string g_strRoot;
using Bytes = std::vector<std::uint8_t>;

// Replaces an existing seed of the same name. The stream does not create folders, so a missing
// corpus folder makes the open fail and the result false.
bool Write(const std::string& strEntry, const std::string& strName, const Bytes& bytes)
{
    const std::string strPath = g_strRoot + "/fuzz/corpus/" + strEntry + "/seed-" + strName;
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The sum wraps modulo 256: x=15, y=11, c=3 gives 195+77+150+165 = 587, stored as 75. The x*y term
// keeps rows from being mere shifted copies of each other.
std::uint8_t Pattern(int x, int y, int c)
{
    return static_cast<std::uint8_t>(x * 13 + y * 7 + c * 50 + x * y);
}

// ---- PNG through libpng's writer

void PngOut(png_structp png, png_bytep pData, png_size_t nData)
{
    auto* pBytes = static_cast<Bytes*>(png_get_io_ptr(png));
    pBytes->insert(pBytes->end(), pData, pData + nData);
}
// Memory needs no flushing, but a null function would make libpng fall back to its default flush,
// which takes the io pointer for a FILE*.
void PngFlush(png_structp /*png*/) {}

struct PngSeed {
    int nColourType;
    int nBitDepth;
    bool bInterlace;
    // With a palette this writes a table of alphas, otherwise one transparent colour; the colour
    // types with an alpha channel may not have the chunk.
    bool bTrns;
    bool bMetadata;
};

Bytes EncodePng(const PngSeed& seed)
{
    constexpr int kWidth = 16;
    constexpr int kHeight = 12;
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a failure in a later call releases both
    // structs and returns an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, PngOut, PngFlush);
    png_set_IHDR(png, info, kWidth, kHeight, seed.nBitDepth, seed.nColourType,
        seed.bInterlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alpha[8];
    for (int i = 0; i < 16; ++i)
        palette[i] = png_color{Pattern(i, 0, 0), Pattern(i, 1, 1), Pattern(i, 2, 2)};
    for (int i = 0; i < 8; ++i)
        alpha[i] = static_cast<png_byte>(i * 30);
    // The palette array holds 16 entries, exactly the 1 << 4 of a 4-bit seed, so a palette seed
    // must not have a greater depth.
    if (seed.nColourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 1 << seed.nBitDepth);
    if (seed.bTrns) {
        // The fields are index, red, green, blue and grey; libpng writes the three colours for an
        // RGB picture and the grey value for a grey one.
        png_color_16 key{0, 0x1234, 0x5678, 0x9ABC, 0x0003};
        if (seed.nColourType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alpha, 8, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (seed.bMetadata) {
        // The fixed-point form is the gamma times 100000, so this stores 0.45455.
        png_set_gAMA_fixed(png, info, 45455);
        static png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
            0, 6, 0, 0, 0, 0, 0, 0};
        png_set_eXIf_1(png, info, sizeof exif, exif);
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = const_cast<png_charp>("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
        text.itxt_length = 38;
        png_set_text(png, info, &text, 1);
    }
    // Writes the header chunks set so far, so palette, transparency and metadata have to be in
    // place before it and the rows come after.
    png_write_info(png, info);
    const int nChannels = seed.nColourType == PNG_COLOR_TYPE_RGB ? 3
        : seed.nColourType == PNG_COLOR_TYPE_RGB_ALPHA           ? 4
        : seed.nColourType == PNG_COLOR_TYPE_GRAY_ALPHA          ? 2
                                                                 : 1;
    // Rounds up to whole bytes: 1-bit grey needs (16+7)/8 = 2 bytes a row, 16-bit RGBA (1024+7)/8
    // = 128.
    const std::size_t nRowBytes = (std::size_t(kWidth * nChannels * seed.nBitDepth) + 7) / 8;
    std::vector<Bytes> rows;
    for (int y = 0; y < kHeight; ++y) {
        Bytes row(nRowBytes);
        for (std::size_t i = 0; i < nRowBytes; ++i)
            row[i] = Pattern(int(i), y, 0);
        rows.push_back(row);
    }
    // Adam7 takes seven passes. Every pass is given all the full rows, and libpng picks out the
    // pixels that belong to it.
    const int nPasses = seed.bInterlace ? png_set_interlace_handling(png) : 1;
    for (int nPass = 0; nPass < nPasses; ++nPass)
        for (Bytes& row : rows)
            png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// ---- GIF through giflib's encoder

int GifOut(GifFileType* pGif, const GifByteType* pData, int nData)
{
    auto* pBytes = static_cast<Bytes*>(pGif->UserData);
    pBytes->insert(pBytes->end(), pData, pData + nData);
    // giflib compares this with the length it asked for, and a smaller number counts as a write
    // error.
    return nData;
}

struct GifSeed {
    int nLeft;
    int nTop;
    int nWidth;
    int nHeight;
    bool bInterlace;
    // A palette index, or -1, giflib's value for no transparent colour.
    int nTransparent;
    int nFrames;
};

Bytes EncodeGif(const GifSeed& seed)
{
    Bytes bytes;
    int nError = 0;
    GifFileType* pGif = EGifOpen(&bytes, GifOut, &nError);
    // Selects GIF89a, the version that defines the graphics control extension written ahead of
    // each frame.
    EGifSetGifVersion(pGif, true);
    GifColorType colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = GifColorType{Pattern(i, 0, 0), Pattern(i, 1, 1), Pattern(i, 2, 2)};
    ColorMapObject* pMap = GifMakeMapObject(16, colours);
    EGifPutScreenDesc(pGif, 16, 12, 4, 0, pMap);
    for (int f = 0; f < seed.nFrames; ++f) {
        GraphicsControlBlock control{};
        control.TransparentColor = seed.nTransparent;
        GifByteType extension[4];
        // A control block applies to the image that follows it, so it has to precede the
        // descriptor.
        EGifPutExtension(
            pGif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&control, extension)), extension);
        EGifPutImageDesc(
            pGif, seed.nLeft, seed.nTop, seed.nWidth, seed.nHeight, seed.bInterlace, nullptr);
        for (int y = 0; y < seed.nHeight; ++y) {
            std::vector<GifPixelType> line;
            // The remainder keeps indices inside the 16-colour map. The frame number adds 50,
            // which is 2 modulo 16, so every index differs between the two frames.
            for (int x = 0; x < seed.nWidth; ++x)
                line.push_back(GifPixelType(Pattern(x, y, f) % 16));
            EGifPutLine(pGif, line.data(), seed.nWidth);
        }
    }
    EGifCloseFile(pGif, &nError);
    // The screen descriptor took its own copy of the map, which closing the file frees; this one
    // still belongs to the caller.
    GifFreeMapObject(pMap);
    return bytes;
}

// ---- BMP laid out byte by byte

void Put16(Bytes& bytes, std::uint32_t v)
{
    // Low byte first: 0x1234 becomes 34 12, and bits above the sixteenth are dropped.
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& bytes, std::uint32_t v)
{
    Put16(bytes, v & 0xFFFF);
    Put16(bytes, v >> 16);
}

struct BmpSeed {
    std::uint32_t nHeaderBytes;
    int nWidth;
    // Negative for rows stored top to bottom; the pixel data must still be sized with the positive
    // height.
    int nHeight;
    int nBitCount;
    std::uint32_t nCompression;
    std::vector<std::uint32_t> masks;
    int nColours;
    Bytes pixels;
};

Bytes MakeBmp(const BmpSeed& seed)
{
    Bytes info;
    Put32(info, seed.nHeaderBytes);
    // The 12-byte header has 16-bit sizes and no fields for compression, masks or colour count.
    if (seed.nHeaderBytes == 12) {
        Put16(info, std::uint32_t(seed.nWidth));
        Put16(info, std::uint32_t(seed.nHeight));
        Put16(info, 1);
        Put16(info, std::uint32_t(seed.nBitCount));
    } else {
        Put32(info, std::uint32_t(seed.nWidth));
        // The cast keeps the two's complement bits, so -5 is stored as 0xFFFFFFFB.
        Put32(info, std::uint32_t(seed.nHeight));
        Put16(info, 1);
        Put16(info, std::uint32_t(seed.nBitCount));
        Put32(info, seed.nCompression);
        Put32(info, std::uint32_t(seed.pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, std::uint32_t(seed.nColours));
        Put32(info, 0);
        // Exactly 40 bytes are written by now, so the masks land at offset 40 inside the longer
        // headers; four of them fill a 56-byte header.
        if (seed.nHeaderBytes >= 52)
            for (const std::uint32_t nMask : seed.masks)
                Put32(info, nMask);
        // Pads with zeros up to the declared size, for example from 56 to 124 bytes. It must come
        // before the masks of a 40-byte header, which lie outside the header and would be cut off.
        info.resize(seed.nHeaderBytes);
        if (seed.nHeaderBytes == 40)
            for (const std::uint32_t nMask : seed.masks)
                Put32(info, nMask);
    }
    for (int i = 0; i < seed.nColours; ++i) {
        for (int c = 0; c < 3; ++c)
            info.push_back(Pattern(i, c, c));
        // Palette entries take three bytes after a 12-byte header and four after the others.
        if (seed.nHeaderBytes != 12)
            info.push_back(0);
    }
    Bytes file = {'B', 'M'};
    // For the 8-bit seed info is 40 + 256*4 = 1064 bytes and the pixels 60, so the file size is
    // 1138 and the pixel offset below 1078.
    Put32(file, std::uint32_t(14 + info.size() + seed.pixels.size()));
    Put32(file, 0);
    Put32(file, std::uint32_t(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), seed.pixels.begin(), seed.pixels.end());
    return file;
}

Bytes PlainPixels(int nWidth, int nHeight, int nBitCount)
{
    // Rows are padded to multiples of four bytes: 9 pixels of 24 bits are 216 bits, (216+31)/32 =
    // 7 words or 28 bytes.
    const std::size_t nStride = ((std::size_t(nWidth) * std::size_t(nBitCount) + 31) / 32) * 4;
    Bytes pixels(nStride * std::size_t(nHeight));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Pattern(int(i % nStride), int(i / nStride), 0);
    return pixels;
}

// ---- WebP through libwebp

Bytes Rgba(int nFrame)
{
    Bytes rgba;
    // The four left columns are fully transparent and the rest has alpha 200. Adding the frame
    // number to the channel makes frame 1 differ in colour but not in alpha.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
                rgba.push_back(c == 3 ? std::uint8_t(x < 4 ? 0 : 200) : Pattern(x, y, c + nFrame));
    return rgba;
}

Bytes EncodeWebP(bool bLossless, bool bExif)
{
    const Bytes rgba = Rgba(0);
    std::uint8_t* pOut = nullptr;
    // The stride of 64 is 16 pixels of four bytes; the lossy call also takes a quality, here 70.
    const std::size_t nOut = bLossless ? WebPEncodeLosslessRGBA(rgba.data(), 16, 12, 64, &pOut)
                                       : WebPEncodeRGBA(rgba.data(), 16, 12, 64, 70, &pOut);
    Bytes bytes(pOut, pOut + nOut);
    WebPFree(pOut);
    if (!bExif)
        return bytes;
    const WebPData image{bytes.data(), bytes.size()};
    WebPMux* pMux = WebPMuxCreate(&image, 1);
    static const std::uint8_t exif[]
        = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    const WebPData exifData{exif, sizeof exif};
    WebPMuxSetChunk(pMux, "EXIF", &exifData, 1);
    WebPData assembled{};
    WebPMuxAssemble(pMux, &assembled);
    // Copied out first, because clearing the assembled data frees the buffer it points to.
    Bytes muxed(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(pMux);
    return muxed;
}

Bytes EncodeAnimation()
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* pEncoder = WebPAnimEncoderNew(16, 12, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    for (int f = 0; f < 2; ++f) {
        WebPPicture frame;
        WebPPictureInit(&frame);
        // Set before the import, so that the pixels are kept as ARGB instead of being converted to
        // YUV.
        frame.use_argb = 1;
        frame.width = 16;
        frame.height = 12;
        const Bytes rgba = Rgba(f);
        WebPPictureImportRGBA(&frame, rgba.data(), 64);
        WebPAnimEncoderAdd(pEncoder, &frame, f * 100, &config);
        WebPPictureFree(&frame);
    }
    // A null frame ends the animation: frames start at 0 and 100 ms, so an end at 200 gives the
    // second one 100 ms as well.
    WebPAnimEncoderAdd(pEncoder, nullptr, 200, nullptr);
    WebPData assembled{};
    WebPAnimEncoderAssemble(pEncoder, &assembled);
    Bytes bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(pEncoder);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOURCE_ROOT\n", argv[0]);
        return 2;
    }
    g_strRoot = argv[1];
    // Combined with &= rather than &&, so a failed write does not keep the later seeds from being
    // made, yet the exit status still reports it.
    bool bOk = true;
    bOk &= Write("png", "rgb8", EncodePng({PNG_COLOR_TYPE_RGB, 8, false, false, true}));
    bOk &= Write("png", "palette4-trns-interlaced",
        EncodePng({PNG_COLOR_TYPE_PALETTE, 4, true, true, false}));
    bOk &= Write("png", "rgba16", EncodePng({PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false}));
    bOk &= Write("png", "rgb16-trns", EncodePng({PNG_COLOR_TYPE_RGB, 16, true, true, false}));
    bOk &= Write("png", "grey1", EncodePng({PNG_COLOR_TYPE_GRAY, 1, false, false, false}));
    bOk &= Write(
        "png", "grey-alpha8", EncodePng({PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, false}));
    bOk &= Write("gif", "plain", EncodeGif({0, 0, 16, 12, false, -1, 1}));
    bOk &= Write("gif", "interlaced-keyed", EncodeGif({0, 0, 16, 12, true, 3, 1}));
    bOk &= Write("gif", "inset-two-frames", EncodeGif({3, 2, 9, 7, false, 5, 2}));
    bOk &= Write("bmp", "pal8", MakeBmp({40, 9, 5, 8, 0, {}, 256, PlainPixels(9, 5, 8)}));
    bOk &= Write("bmp", "pal1-topdown", MakeBmp({40, 9, -5, 1, 0, {}, 2, PlainPixels(9, 5, 1)}));
    bOk &= Write("bmp", "os2-pal4", MakeBmp({12, 9, 5, 4, 0, {}, 16, PlainPixels(9, 5, 4)}));
    bOk &= Write("bmp", "rgb24", MakeBmp({40, 9, 5, 24, 0, {}, 0, PlainPixels(9, 5, 24)}));
    bOk &= Write("bmp", "rgb565",
        MakeBmp({40, 9, 5, 16, 3, {0xF800, 0x07E0, 0x001F}, 0, PlainPixels(9, 5, 16)}));
    bOk &= Write("bmp", "rgb-11-11-10",
        MakeBmp({56, 9, 5, 32, 3, {0xFFE00000, 0x001FFC00, 0x3FF, 0}, 0, PlainPixels(9, 5, 32)}));
    bOk &= Write("bmp", "rgba-v5",
        MakeBmp(
            {124, 9, 5, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, PlainPixels(9, 5, 32)}));
    // Run-length data is spelled out because its length follows from its codes and not from a row
    // stride; MakeBmp takes the size fields from the vector either way.
    bOk &= Write("bmp", "rle8-delta",
        MakeBmp(
            {40, 6, 4, 8, 1, {}, 4, {3, 1, 0, 0, 0, 2, 2, 1, 2, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 1}}));
    bOk &= Write("bmp", "rle4",
        MakeBmp({40, 7, 3, 4, 2, {}, 16,
            {5, 0x12, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0xAB, 0, 1}}));
    bOk &= Write("webp", "lossy-alpha", EncodeWebP(false, false));
    bOk &= Write("webp", "lossless-exif", EncodeWebP(true, true));
    bOk &= Write("webp", "animated", EncodeAnimation());
    return bOk ? 0 : 1;
}
