// Fuzz entry for the resampler and the packed-picture reader. The first byte picks the target:
// even bytes resize a small picture whose sizes come from the next bytes (a reduction also row by
// row, which must give the same bytes; equal sizes must copy every pixel), odd bytes hand the rest
// to the row converter as a packed picture (a refusal must say why).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "imaging/DibFile.h"
#include "imaging/Resampler.h"

namespace {

int SizeAt(const std::uint8_t* pData, std::size_t nAt, int nModulo)
{
    return (pData[nAt] | (pData[nAt + 1] << 8)) % nModulo;
}

void FuzzResampler(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 9)
        return;
    const int nSrcW = SizeAt(pData, 0, 48);
    const int nSrcH = SizeAt(pData, 2, 48);
    auto source = Bitmap::Create(nSrcW, nSrcH);
    if (!source)
        return;
    const std::span<std::uint8_t> pixels = source->Bytes();
    if (!pixels.empty())
        std::memcpy(pixels.data(), pData + 9, std::min(pixels.size(), nSize - 9));
    // By size: extents up to 96; by percentage: 0-299 %.
    const bool bBySize = (pData[8] & 1) != 0;
    const auto nPercent = static_cast<float>(pData[8] % 150) * 2.0F;
    const auto target = ScaleBitmap(*source, SizeAt(pData, 4, 97), SizeAt(pData, 6, 97),
        bBySize ? SizeMode::ToSize : SizeMode::ByPercent, nPercent);
    if (!target)
        return;
    if (nSrcW > 0 && nSrcH > 0 && target->Width() <= nSrcW && target->Height() <= nSrcH) {
        // A reduction fed row by row, top row first, gives the same bytes.
        auto pShrinker = CRowShrinker::Create(nSrcW, nSrcH, target->Width(), target->Height());
        FUZZ_CHECK(pShrinker != nullptr);
        for (int y = nSrcH - 1; y >= 0; --y) {
            std::memcpy(pShrinker->NextRow(), source->Row(y), 3 * static_cast<std::size_t>(nSrcW));
            pShrinker->RowDone();
        }
        FUZZ_CHECK(pShrinker->Complete());
        const auto rows = pShrinker->Finish();  // top-down rows; none for a target without pixels
        const int nDstW = target->Width();
        const int nDstH = target->Height();
        FUZZ_CHECK((rows != nullptr) == (nDstW > 0 && nDstH > 0));
        for (int y = 0; rows && y < nDstH; ++y)
            FUZZ_CHECK(std::memcmp(rows->Row(nDstH - 1 - y), target->Row(y),
                           3 * static_cast<std::size_t>(nDstW))
                == 0);
    }
    // A picture without pixels (one extent 0) has no rows to compare.
    if (target->Width() != nSrcW || target->Height() != nSrcH || pixels.empty())
        return;
    for (int y = 0; y < nSrcH; ++y)  // equal sizes copy every pixel (not the filler)
        FUZZ_CHECK(
            std::memcmp(target->Row(y), source->Row(y), 3 * static_cast<std::size_t>(nSrcW)) == 0);
}

void FuzzDibRows(const std::uint8_t* pData, std::size_t nSize)
{
    const PackedDib dib(std::vector<std::uint8_t>(pData, pData + nSize));
    const std::int64_t nWidth = dib.Width();
    const std::int64_t nHeight = dib.Height();
    const bool bSmall = nWidth > 0 && nHeight > 0 && nWidth * nHeight <= (1 << 20);
    const std::size_t nRowBytes = bSmall ? static_cast<std::size_t>(3 * nWidth) : 3;
    std::vector<std::uint8_t> samples(bSmall ? nRowBytes * static_cast<std::size_t>(nHeight) : 3);
    std::vector<std::uint8_t*> rows(bSmall ? static_cast<std::size_t>(nHeight) : 1);
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = samples.data() + y * nRowBytes;
    std::string strError;
    const int nDone
        = CDibFile().DibToRgbRows(dib, static_cast<int>(nRowBytes), rows.data(), &strError);
    FUZZ_CHECK(nDone != 0 || !strError.empty());  // a refusal always says why
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize == 0)
        return 0;
    if ((pData[0] & 1) == 0)
        FuzzResampler(pData + 1, nSize - 1);
    else
        FuzzDibRows(pData + 1, nSize - 1);
    return 0;
}
