// The BMP reader: a table of files built here from bytes, each with the pixels it must give (or
// the reason it must be refused for), over every header, depth, mask layout and run-length code,
// and run-length files cut at several points.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Rd1Sink.h"
#include "formats/FormatRows.h"
#include "test_support/TestFiles.h"

// The table names only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds BMP files in memory, feeds them to ReadBmp through the Rd1 helpers and compares the
// outcome and samples with values worked out by hand. A BmpLayout describes a file, MakeBmp
// serialises it, and GoodCases and BadCases pair layouts with the expected pixels or refusal.
// MakeBmp does not check a layout for sense, which is what lets the same code produce malformed
// files. The last tests go beyond the tables: pictures of many rows, run-length data cut short,
// and memory use under a cap.
void Put16(std::vector<std::uint8_t>& bytes, std::uint32_t v)
{
    bytes.push_back(std::uint8_t(v));
    bytes.push_back(std::uint8_t(v >> 8));
}

// Little-endian, low half first. Negative sizes cast to unsigned keep their two's complement form,
// so a height of -2 is stored as FE FF FF FF.
void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t v)
{
    Put16(bytes, v & 0xFFFF);
    Put16(bytes, v >> 16);
}

// The defaults describe an uncompressed 24-bit picture of 3 x 2 pixels. Its rows hold 9 bytes and
// are padded to 12, so a complete pixels vector has 24 bytes. Pixel bytes are written as given:
// row order, padding and run-length codes are up to the case.
struct BmpLayout {
    std::uint32_t nHeaderBytes = 40;
    int nWidth = 3;
    int nHeight = 2;  // negative: top-down
    int nBitCount = 24;
    std::uint32_t nCompression = 0;
    std::uint32_t nColoursUsed = 0;
    std::vector<std::uint32_t> masks;  // in the header from 52 bytes on, else after it
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
    std::vector<std::uint8_t> pixels;  // as stored
    int nPlanes = 1;
    long long nOffsetShift = 0;  // moves the pixel offset the file header gives
};

// Puts the parts in file order: the 14-byte file header, the info header, masks, palette, pixels.
// The info part is built first because the file header needs its length for both the file size and
// the pixel offset.
std::vector<std::uint8_t> MakeBmp(const BmpLayout& layout)
{
    std::vector<std::uint8_t> info;
    // The 12-byte header stores width and height in 16 bits and has no compression, image size or
    // colour count, so those layout fields have no effect here.
    if (layout.nHeaderBytes == 12) {
        Put32(info, 12);
        Put16(info, std::uint32_t(layout.nWidth));
        Put16(info, std::uint32_t(layout.nHeight));
        Put16(info, std::uint32_t(layout.nPlanes));
        Put16(info, std::uint32_t(layout.nBitCount));
    } else {
        Put32(info, layout.nHeaderBytes);
        Put32(info, std::uint32_t(layout.nWidth));
        Put32(info, std::uint32_t(layout.nHeight));
        Put16(info, std::uint32_t(layout.nPlanes));
        Put16(info, std::uint32_t(layout.nBitCount));
        Put32(info, layout.nCompression);
        Put32(info, std::uint32_t(layout.pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, layout.nColoursUsed);
        Put32(info, 0);
        // The 40 bytes written so far end where the masks of a longer header begin, so appending
        // puts them at offset 40. Three masks fill a 52-byte header, four a 56-byte one.
        if (layout.nHeaderBytes >= 52)
            for (const std::uint32_t nMask : layout.masks)
                Put32(info, nMask);
        // Brings the header to the size it claims. A 16-byte header is cut right after the bit
        // count, and a 64-, 108- or 124-byte one is filled with zeros. This must come before the
        // masks of a 40-byte header are added, or it would cut them off again.
        info.resize(layout.nHeaderBytes);
        if (layout.nHeaderBytes == 40)
            for (const std::uint32_t nMask : layout.masks)
                Put32(info, nMask);
    }
    // Entries are stored blue, green, red. The 12-byte header's palette has three bytes per entry;
    // with the other headers a zero fourth byte follows.
    for (const std::uint32_t nColour : layout.palette) {
        info.push_back(std::uint8_t(nColour));
        info.push_back(std::uint8_t(nColour >> 8));
        info.push_back(std::uint8_t(nColour >> 16));
        if (layout.nHeaderBytes != 12)
            info.push_back(0);
    }
    std::vector<std::uint8_t> file = {'B', 'M'};
    Put32(file, std::uint32_t(14 + info.size() + layout.pixels.size()));
    Put32(file, 0);
    // Computed in signed 64 bits so that a negative shift can pull the offset back into the
    // header. With a 40-byte header and no palette it is 54, and a shift of -20 makes it 34.
    Put32(file, std::uint32_t(14 + static_cast<long long>(info.size()) + layout.nOffsetShift));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
    return file;
}

// Refusal cases set just the name, layout and reason; the remaining members are then
// value-initialised, and the test for those cases does not look at them.
struct BmpCase {
    const char* pszName;
    BmpLayout layout;
    FailReason reason;
    Channels channels;
    int nDepth;
    std::vector<unsigned> expected;  // samples, top row first
};

// Palette colours the run-length and palette cases use; index 0 is what skipped pixels show.
constexpr std::uint32_t kC0 = 0x112233;
constexpr std::uint32_t kC1 = 0xA0B0C0;
constexpr std::uint32_t kC2 = 0x405060;
constexpr std::uint32_t kC3 = 0xF01080;
constexpr std::uint32_t kC4 = 0x0A0B0C;
constexpr std::uint32_t kC5 = 0xFEDCBA;

// Splits 0xRRGGBB into samples with red first, the order in which pictures hold them: kC0 gives
// 0x11, 0x22, 0x33. The three bytes of each kC colour differ, so swapped channels show up as a
// mismatch.
std::vector<unsigned> Rgb(std::initializer_list<std::uint32_t> colours)
{
    std::vector<unsigned> samples;
    for (const std::uint32_t c : colours)
        for (const int nShift : {16, 8, 0})
            samples.push_back((c >> nShift) & 0xFF);
    return samples;
}

// Red rises, green falls and blue rises at half speed, so both a wrong index and a swapped channel
// change the result. Entry 128 is 128, 127, 64.
std::vector<std::uint32_t> GreyRamp()
{
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 256; ++i)
        palette.push_back((i << 16) | ((255 - i) << 8) | (i / 2));
    return palette;
}

// Pads after every nPerRow values to a multiple of four bytes: three values take 6 bytes and get 2
// more. Measuring from the start of the vector works because each earlier row already ends on such
// a multiple. A last row with fewer than nPerRow values would get no padding.
std::vector<std::uint8_t> Pixels16(std::initializer_list<std::uint32_t> values, int nPerRow)
{
    std::vector<std::uint8_t> bytes;
    int n = 0;
    for (const std::uint32_t v : values) {
        Put16(bytes, v);
        if (++n % nPerRow == 0)
            while (bytes.size() % 4 != 0)
                bytes.push_back(0);
    }
    return bytes;
}

std::vector<std::uint8_t> Pixels32(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t v : values)
        Put32(bytes, v);
    return bytes;
}

// With a positive height the rows are stored bottom-up, so the first stored row appears last in
// the expected samples. A nColoursUsed left at 0 means the full palette for the bit count.
std::vector<BmpCase> GoodCases()
{
    const FailReason ok = FailReason::None;
    std::vector<BmpCase> cases;
    // Pixels start at the high bit. 0xA0 begins with bits 1, 0, 1 and is the bottom row; 0x60
    // begins with 0, 1, 1 and is the top one.
    cases.push_back(
        {"1-bit", {.nBitCount = 1, .palette = {kC0, kC1}, .pixels = {0xA0, 0, 0, 0, 0x60, 0, 0, 0}},
            ok, Channels::Rgb, 8, Rgb({kC0, kC1, kC1, kC1, kC0, kC1})});
    // 0xE4 holds the indices 3, 2, 1, 0 from the high bits down. The width is 3, so the fourth is
    // filler and must not reach the picture.
    cases.push_back({"2-bit",
        {.nBitCount = 2, .palette = {kC0, kC1, kC2, kC3}, .pixels = {0xE4, 0, 0, 0, 0x18, 0, 0, 0}},
        ok, Channels::Rgb, 8, Rgb({kC0, kC1, kC2, kC3, kC2, kC1})});
    // A palette of three colours: index 5 lies past it and is black.
    cases.push_back({"4-bit short palette",
        {.nBitCount = 4,
            .nColoursUsed = 3,
            .palette = {kC0, kC1, kC2},
            .pixels = {0x21, 0x00, 0, 0, 0x01, 0x50, 0, 0}},
        ok, Channels::Rgb, 8, Rgb({kC0, kC1, 0, kC2, kC1, kC0})});
    // The negative height makes the first stored row the top one, so here the expected samples
    // follow the stored order. Index 7 gives 7, 248, 3.
    cases.push_back({"8-bit top-down, 256 colours",
        {.nHeight = -2,
            .nBitCount = 8,
            .palette = GreyRamp(),
            .pixels = {0, 128, 255, 0, 7, 8, 9, 0}},
        ok, Channels::Rgb, 8,
        {0, 255, 0, 128, 127, 64, 255, 0, 127, 7, 248, 3, 8, 247, 4, 9, 246, 4}});
    // 5-bit channels: 31 is 255 and 16 is 132 (16 * 255 / 31 rounded).
    cases.push_back({"16-bit 555",
        {.nBitCount = 16, .pixels = Pixels16({0x7FFF, 0x001F, 0x4210, 0x7C00, 0x03E0, 0}, 3)}, ok,
        Channels::Rgb, 8, Rgb({0xFF0000, 0x00FF00, 0, 0xFFFFFF, 0x0000FF, 0x848484})});
    // Green has six bits here, so it scales by 63 rather than 31: 0x0400 is green 32, and 32 * 255
    // / 63 rounds to 130, which is 0x82. In 0x0841 red and blue are 1 and green is 2, and all
    // three come out as 8.
    cases.push_back({"16-bit 565 masks after the header",
        {.nBitCount = 16,
            .nCompression = 3,
            .masks = {0xF800, 0x07E0, 0x001F},
            .pixels = Pixels16({0xFFFF, 0xF800, 0x0400, 0x07E0, 0x001F, 0x0841}, 3)},
        ok, Channels::Rgb, 8, Rgb({0x00FF00, 0x0000FF, 0x080808, 0xFFFFFF, 0xFF0000, 0x008200})});
    // The palette's eight bytes lie between header and pixels, so a reader that took the pixels to
    // follow the header directly would be off by them. The zeros after nine bytes are row padding.
    cases.push_back({"24-bit with an unused palette",
        {.nColoursUsed = 2,
            .palette = {kC0, kC1},
            .pixels
            = {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0, 30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0}},
        ok, Channels::Rgb, 8, {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    // The high bytes 0x80 and 0xFF must not turn into alpha: without an alpha mask the picture is
    // plain RGB.
    cases.push_back({"32-bit, the fourth byte unused",
        {.nWidth = 2, .nHeight = 1, .nBitCount = 32, .pixels = Pixels32({0x80010203, 0xFF040506})},
        ok, Channels::Rgb, 8, {1, 2, 3, 4, 5, 6}});
    // 11-11-10 bit fields: wider than 8 bits, so 16-bit samples.
    cases.push_back({"32-bit 11-11-10",
        {.nHeaderBytes = 56,
            .nWidth = 3,
            .nHeight = 1,
            .nBitCount = 32,
            .nCompression = 3,
            .masks = {0xFFE00000, 0x001FFC00, 0x000003FF, 0},
            .pixels = Pixels32({0xFFFFFFFF, 0x80000000, 0x00000200})},
        ok, Channels::Rgb, 16, {65535, 65535, 65535, 32784, 0, 0, 0, 0, 32800}});
    // Colour fields of ten bits call for 16-bit samples, and the two-bit alpha is scaled to them
    // as well. In 0x7FF00000 the top bits are 01, so alpha is 65535 / 3 = 21845, while the red
    // field is full.
    cases.push_back({"32-bit 10-10-10-2 with alpha, V4 header",
        {.nHeaderBytes = 108,
            .nWidth = 3,
            .nHeight = 1,
            .nBitCount = 32,
            .nCompression = 3,
            .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
            .pixels = Pixels32({0xFFFFFFFF, 0x7FF00000, 0})},
        ok, Channels::Rgba, 16, {65535, 65535, 65535, 65535, 65535, 0, 0, 21845, 0, 0, 0, 0}});
    // All four fields are 8 bits wide, so the samples stay at 8 bits. The second pixel has alpha 0
    // and must still keep its colour 1, 2, 3.
    cases.push_back({"32-bit 8-8-8-8 with alpha, V5 header",
        {.nHeaderBytes = 124,
            .nWidth = 2,
            .nHeight = 1,
            .nBitCount = 32,
            .nCompression = 3,
            .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
            .pixels = Pixels32({0x80FF0000, 0x00010203})},
        ok, Channels::Rgba, 8, {255, 0, 0, 128, 1, 2, 3, 0}});
    // Compression 6 puts four masks after a 40-byte header, where compression 3 puts three.
    // Four-bit values scale by 17: in 0x8F00 alpha 8 becomes 136 and red 15 becomes 255.
    cases.push_back({"16-bit 4-4-4-4, alpha masks after the header",
        {.nHeight = 1,
            .nBitCount = 16,
            .nCompression = 6,
            .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
            .pixels = Pixels16({0xF00F, 0x8F00, 0x0000}, 3)},
        ok, Channels::Rgba, 8, {0, 0, 255, 255, 255, 0, 0, 136, 0, 0, 0, 0}});
    // OS/2 1.x: 3-byte palette entries, as many as fit before the pixels (three here).
    cases.push_back({"OS/2 1.x 8-bit",
        {.nHeaderBytes = 12,
            .nBitCount = 8,
            .palette = {kC0, kC1, kC2},
            .pixels = {0, 1, 2, 0, 3, 1, 0, 0}},
        ok, Channels::Rgb, 8, Rgb({0, kC1, kC0, kC0, kC1, kC2})});
    cases.push_back({"OS/2 2.x 64-byte header 24-bit",
        {.nHeaderBytes = 64, .nWidth = 1, .nHeight = 1, .pixels = {3, 2, 1, 0}}, ok, Channels::Rgb,
        8, {1, 2, 3}});
    // This header ends after the bit count, so compression and colour count are absent and must be
    // taken as 0. In 0x40 the first two bits are 0 and 1, giving kC4 and then kC5.
    cases.push_back({"OS/2 2.x 16-byte header 1-bit",
        {.nHeaderBytes = 16,
            .nWidth = 2,
            .nHeight = 1,
            .nBitCount = 1,
            .palette = {kC4, kC5},
            .pixels = {0x40, 0, 0, 0}},
        ok, Channels::Rgb, 8, Rgb({kC4, kC5})});
    // RLE8: a run, an end of line, a delta to the right, a run, an end of line, three indices
    // as they are (padded), the end. Pixels no code reached show index 0.
    cases.push_back({"RLE8 delta and end of line",
        {.nWidth = 4,
            .nHeight = 3,
            .nBitCount = 8,
            .nCompression = 1,
            .palette = {kC0, kC1, kC2, kC3},
            .pixels = {3, 1, 0, 0, 0, 2, 2, 0, 2, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 1}},
        ok, Channels::Rgb, 8, Rgb({kC3, kC1, kC2, kC0, kC0, kC0, kC2, kC2, kC1, kC1, kC1, kC0})});
    // Two pixels of index 3 leave the position at column 2 of the bottom row. The delta 1, 2 moves
    // it one right and two up, so the next pixel lands in the last column of the top row. The
    // skipped middle row shows index 0 throughout.
    cases.push_back({"RLE8 delta across rows",
        {.nWidth = 4,
            .nHeight = 3,
            .nBitCount = 8,
            .nCompression = 1,
            .palette = {kC0, kC1, kC2, kC3},
            .pixels = {2, 3, 0, 2, 1, 2, 1, 1, 0, 1}},
        ok, Channels::Rgb, 8, Rgb({kC0, kC0, kC0, kC1, kC0, kC0, kC0, kC0, kC3, kC3, kC0, kC0})});
    // RLE4: a run of two alternating indices, then indices as they are (three nibbles, and
    // five with a pad byte), and a run that goes past the row's end.
    cases.push_back({"RLE4 runs and indices as they are",
        {.nWidth = 5,
            .nHeight = 3,
            .nBitCount = 4,
            .nCompression = 2,
            .palette = {kC0, kC1, kC2, kC3, kC4, kC5},
            .pixels = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1}},
        ok, Channels::Rgb, 8,
        Rgb({kC1, kC2, kC3, kC4, kC5, kC3, kC4, kC5, kC0, kC0, kC1, kC2, kC1, kC2, kC1})});
    // The run asks for nine pixels in a row of two. The seven beyond the row are dropped, and the
    // file is still accepted.
    cases.push_back({"RLE8 run past the row's end",
        {.nWidth = 2,
            .nHeight = 1,
            .nBitCount = 8,
            .nCompression = 1,
            .palette = {kC0, kC1},
            .pixels = {9, 1, 0, 1}},
        ok, Channels::Rgb, 8, Rgb({kC1, kC1})});
    return cases;
}

// Each case starts from a valid 3 x 2 file and changes what its name says, so that the refusal can
// be traced to that change. Damaged stands for contradictory or incomplete files, Unsupported for
// recognised forms the reader does not decode.
std::vector<BmpCase> BadCases()
{
    const BmpLayout plain{.pixels = std::vector<std::uint8_t>(24, 7)};
    auto with = [&](auto change) {
        BmpLayout layout = plain;
        change(layout);
        return layout;
    };
    const FailReason damaged = FailReason::Damaged;
    const FailReason unsupported = FailReason::Unsupported;
    std::vector<BmpCase> cases;
    cases.push_back({"header size 200", with([](BmpLayout& s) { s.nHeaderBytes = 200; }), damaged});
    cases.push_back({"header size 8", with([](BmpLayout& s) { s.nHeaderBytes = 8; }), damaged});
    cases.push_back({"width 0", with([](BmpLayout& s) { s.nWidth = 0; }), damaged});
    cases.push_back({"height 0", with([](BmpLayout& s) { s.nHeight = 0; }), damaged});
    cases.push_back({"negative width", with([](BmpLayout& s) { s.nWidth = -3; }), damaged});
    cases.push_back({"two planes", with([](BmpLayout& s) { s.nPlanes = 2; }), damaged});
    cases.push_back({"bit count 0", with([](BmpLayout& s) { s.nBitCount = 0; }), damaged});
    cases.push_back({"bit count 3", with([](BmpLayout& s) { s.nBitCount = 3; }), damaged});
    cases.push_back({"bit count 64", with([](BmpLayout& s) { s.nBitCount = 64; }), unsupported});
    cases.push_back({"24-bit with bit fields", with([](BmpLayout& s) {
                         s.nCompression = 3;
                         s.masks = {0xFF0000, 0xFF00, 0xFF};
                     }),
        damaged});
    cases.push_back({"RLE4 at 8 bits", with([](BmpLayout& s) {
                         s.nBitCount = 8;
                         s.nCompression = 2;
                     }),
        damaged});
    cases.push_back(
        {"unknown compression", with([](BmpLayout& s) { s.nCompression = 9; }), damaged});
    // An 8-bit index can address 256 entries, so a count of 300 cannot be right.
    cases.push_back({"palette too large", with([](BmpLayout& s) {
                         s.nBitCount = 8;
                         s.nColoursUsed = 300;
                     }),
        damaged});
    // The offset becomes 54 + 1000 = 1054 in a file of 78 bytes.
    cases.push_back(
        {"pixel offset past the file", with([](BmpLayout& s) { s.nOffsetShift = 1000; }), damaged});
    cases.push_back({"pixel offset inside the header",
        with([](BmpLayout& s) { s.nOffsetShift = -20; }), damaged});
    // Of the 24 bytes two rows need, 20 remain: the first row's 12 and 8 of the 9 that hold pixels
    // in the second.
    cases.push_back({"rows missing", with([](BmpLayout& s) { s.pixels.resize(20); }), damaged});
    // The header asks for 60000 bytes per row over 15000 rows, 900 million in all, while 24 are
    // there.
    cases.push_back({"huge rows missing", with([](BmpLayout& s) {
                         s.nWidth = 20000;
                         s.nHeight = 15000;
                     }),
        damaged});
    // The pixel data is far too short for this width as well, so expecting TooLarge rather than
    // Damaged also fixes that the size limit is judged before the missing rows.
    cases.push_back({"wider than the limit", with([](BmpLayout& s) { s.nWidth = 70000; }),
        FailReason::TooLarge});
    // Red 0xF800 and green 0x0FE0 share bit 11.
    cases.push_back({"overlapping masks", with([](BmpLayout& s) {
                         s.nBitCount = 16;
                         s.nCompression = 3;
                         s.masks = {0xF800, 0x0FE0, 0x001F};
                     }),
        damaged});
    // Red has bits 12 to 15 and bit 0. Blue is narrowed to 0x001E to leave bit 0 free, so the
    // masks do not overlap and the gap alone causes the refusal.
    cases.push_back({"mask with a gap", with([](BmpLayout& s) {
                         s.nBitCount = 16;
                         s.nCompression = 3;
                         s.masks = {0xF001, 0x07E0, 0x001E};
                     }),
        damaged});
    // The red mask covers bits 15 to 19. It has no gap and no overlap, but a 16-bit pixel ends at
    // bit 15.
    cases.push_back({"16-bit mask past 16 bits", with([](BmpLayout& s) {
                         s.nBitCount = 16;
                         s.nCompression = 3;
                         s.masks = {0xF8000, 0x07E0, 0x001F};
                     }),
        damaged});
    // The data is a bare end code, valid by itself, so the refusal comes from pairing run-length
    // coding with a negative height.
    cases.push_back({"top-down run-length", with([](BmpLayout& s) {
                         s.nBitCount = 8;
                         s.nCompression = 1;
                         s.nHeight = -2;
                         s.palette = {kC0};
                         s.pixels = {0, 1};
                     }),
        damaged});
    // A bit count of 0 is Damaged in an uncompressed file, but with compression 4 or 5 the pixels
    // are an embedded file, and the answer must be Unsupported.
    cases.push_back({"a JPEG inside", with([](BmpLayout& s) {
                         s.nBitCount = 0;
                         s.nCompression = 4;
                     }),
        unsupported});
    cases.push_back({"a PNG inside", with([](BmpLayout& s) {
                         s.nBitCount = 0;
                         s.nCompression = 5;
                     }),
        unsupported});
    // The meaning of compression 3 depends on the header: bit fields after a 40-byte one, Huffman
    // coding in the 64-byte one. Reading it as bit fields would give the wrong reason.
    cases.push_back({"OS/2 2.x Huffman", with([](BmpLayout& s) {
                         s.nHeaderBytes = 64;
                         s.nBitCount = 1;
                         s.nCompression = 3;
                     }),
        unsupported});
    return cases;
}

// The index counts samples, not bytes, so at 16 bits it is doubled. The copy reads the sample in
// the machine's byte order without needing an aligned address.
unsigned SampleAt(const Picture& picture, std::size_t i)
{
    if (picture.Depth() == 16) {
        std::uint16_t v = 0;
        std::memcpy(&v, picture.Bytes().data() + 2 * i, 2);
        return v;
    }
    return picture.Bytes()[i];
}

TEST(BmpReader, EveryHeaderDepthAndCodingGivesItsPixels)
{
    for (const BmpCase& bmpCase : GoodCases()) {
        SCOPED_TRACE(bmpCase.pszName);
        const std::vector<std::uint8_t> file = MakeBmp(bmpCase.layout);
        const FormatEntry* pFormat = FormatByContent(file.data(), file.size());
        ASSERT_NE(pFormat, nullptr);
        EXPECT_EQ(pFormat->format, PictureFormat::Bmp);
        // Read twice: skipped pixels have one defined colour, never what memory held.
        for (int nTime = 0; nTime < 2; ++nTime) {
            const Rd1Read read = Rd1ReadBytes(ReadBmp, file);
            ASSERT_EQ(read.outcome.reason, FailReason::None);
            ASSERT_NE(read.pPicture, nullptr);
            EXPECT_EQ(read.pPicture->GetChannels(), bmpCase.channels);
            EXPECT_EQ(read.pPicture->Depth(), bmpCase.nDepth);
            EXPECT_EQ(read.nRows, std::abs(bmpCase.layout.nHeight));
            std::vector<unsigned> samples;
            // The count covers the picture's whole buffer, so the comparison below also requires
            // rows without padding between them; extra bytes would turn up as extra samples.
            const std::size_t nSamples
                = read.pPicture->Bytes().size() / std::size_t(read.pPicture->Depth() / 8);
            for (std::size_t i = 0; i < nSamples; ++i)
                samples.push_back(SampleAt(*read.pPicture, i));
            EXPECT_EQ(samples, bmpCase.expected);
        }
    }
}

// A picture of more rows than the reader takes from the file at once, stored bottom-up and
// top-down: every row in its place.
TEST(BmpReader, RowsBeyondOneReadStayInOrder)
{
    constexpr int kWidth = 301;
    constexpr int kHeight = 700;
    // A row has 301 * 3 = 903 bytes and is stored in 904, so a reader that ignored the padding
    // would drift by one byte per row.
    const std::size_t nStride = (kWidth * 3 + 3) / 4 * 4;
    for (const bool bTopDown : {false, true}) {
        SCOPED_TRACE(bTopDown ? "top-down" : "bottom-up");
        BmpLayout layout{.nWidth = kWidth, .nHeight = bTopDown ? -kHeight : kHeight};
        layout.pixels.assign(nStride * kHeight, 0);
        for (int y = 0; y < kHeight; ++y) {  // y counted from the top
            const std::size_t nRow = std::size_t(bTopDown ? y : kHeight - 1 - y);
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)  // stored as blue, green, red
                    layout.pixels[nRow * nStride + std::size_t(3 * x + 2 - c)]
                        = std::uint8_t(y * 3 + x * 7 + c * 50);
        }
        const Rd1Read read = Rd1ReadBytes(ReadBmp, MakeBmp(layout));
        ASSERT_EQ(read.outcome.reason, FailReason::None);
        ASSERT_NE(read.pPicture, nullptr);
        // Mismatches are counted and checked once, since a check per sample could print up to
        // 632100 failures.
        int nWrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    nWrong
                        += read.pPicture->Row(y)[3 * x + c] != std::uint8_t(y * 3 + x * 7 + c * 50);
        EXPECT_EQ(nWrong, 0);
    }
}

// Besides the reason, nBegins must still be 0: the reader has to judge the file before it starts
// handing a picture to its receiver.
TEST(BmpReader, MalformedFilesAreRefusedBeforeAnyRow)
{
    for (const BmpCase& bmpCase : BadCases()) {
        SCOPED_TRACE(bmpCase.pszName);
        const Rd1Read read = Rd1ReadBytes(ReadBmp, MakeBmp(bmpCase.layout));
        EXPECT_EQ(read.outcome.reason, bmpCase.reason);
        EXPECT_EQ(read.nBegins, 0);
    }
}

// A run-length file cut anywhere before its end code, while rows are still to come, fails and
// gives no row; so does one whose last code is damaged.
TEST(BmpReader, CutRunLengthFilesFail)
{
    for (const BmpCase& bmpCase : GoodCases()) {
        if (bmpCase.layout.nCompression != 1 && bmpCase.layout.nCompression != 2)
            continue;
        // Shorter streams are left out because the cuts below keep up to 5 bytes, and the 4-byte
        // stream of the overlong run has fewer than that.
        if (bmpCase.layout.pixels.size() < 8)
            continue;
        const std::vector<std::uint8_t> file = MakeBmp(bmpCase.layout);
        const std::size_t nPixelsAt = file.size() - bmpCase.layout.pixels.size();
        // Odd lengths cut inside a two-byte code, and the last length removes exactly the closing
        // 0, 1. Nothing at all and half of the data are tried too.
        for (const std::size_t nKeep :
            {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5},
                bmpCase.layout.pixels.size() / 2, bmpCase.layout.pixels.size() - 2}) {
            SCOPED_TRACE(std::string(bmpCase.pszName) + ", " + std::to_string(nKeep) + " bytes");
            const std::vector<std::uint8_t> cut(
                file.begin(), file.begin() + long(nPixelsAt + nKeep));
            const Rd1Read read = Rd1ReadBytes(ReadBmp, cut);
            EXPECT_EQ(read.outcome.reason, FailReason::Damaged);
            EXPECT_EQ(read.nBegins, 0);
        }
    }
    // The last row may lack its filler; a byte of its pixels may not be missing.
    BmpLayout layout{.pixels = std::vector<std::uint8_t>(24, 7)};
    // 21 bytes are the first row's 12 and the last row's 9 without its 3 of padding.
    layout.pixels.resize(21);
    EXPECT_EQ(Rd1ReadBytes(ReadBmp, MakeBmp(layout)).outcome.reason, FailReason::None);
    layout.pixels.resize(20);
    EXPECT_EQ(Rd1ReadBytes(ReadBmp, MakeBmp(layout)).outcome.reason, FailReason::Damaged);
}

// A small run-length file whose header claims a picture of 20000 x 15000 pixels costs only what
// its codes reach before it is refused for its missing end.
TEST(BmpReader, SmallFileClaimingAHugePictureCostsLittle)
{
    BmpLayout layout{.nWidth = 20000,
        .nHeight = 15000,
        .nBitCount = 8,
        .nCompression = 1,
        .palette = {kC0, kC1}};
    // Each round adds a run of 255 pixels of index 1 and an end of line, 800 bytes in total. No
    // end code follows, hence Damaged.
    for (int i = 0; i < 200; ++i)  // runs on 200 rows, then the data ends
        for (const std::uint8_t b : {255, 1, 0, 0})
            layout.pixels.push_back(b);
    const std::vector<std::uint8_t> file = MakeBmp(layout);
    // The input has to be small next to the 64 MiB cap below, or the cap would say little about
    // what the reader itself takes.
    ASSERT_LT(file.size(), 1U << 20);
    EXPECT_EQ(Rd1ReadBytes(ReadBmp, file).outcome.reason, FailReason::Damaged);
    if (kUnderAsan)
        GTEST_SKIP() << "AddressSanitizer reserves address space a cap on it would break";
    // The full picture at three bytes per pixel would need 900 million bytes, far above the cap.
    // Getting Damaged here rather than NoMemory shows that the reader did not reserve it on the
    // header's word.
    EXPECT_EQ(Rd1ReasonWithin(ReadBmp, file, std::size_t{64} << 20), FailReason::Damaged);
}

}  // namespace
