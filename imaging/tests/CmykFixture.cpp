// SPDX-License-Identifier: GPL-3.0-or-later
#include "CmykFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

namespace {

// The ink model behind CmykProfile's tables.
struct InkModel {
    // Borrowed from CmykProfile, which keeps it open while the tables are filled. It has to take
    // RGB doubles and give Lab doubles, since SampleInk passes it buffers of those types.
    cmsHTRANSFORM pToLab;
    // The share of light that full black ink takes away: at 0.75 and K = 1, each RGB channel keeps
    // a quarter of its value.
    double dBlack;
};

// LittleCMS calls this once per grid node with the node's inks scaled to 0..65535. It turns them
// into an RGB colour and then into encoded Lab; returning TRUE lets the sampling go on.
int SampleInk(const cmsUInt16Number arrIn[], cmsUInt16Number arrOut[], void* pCargo)
{
    const auto* pModel = static_cast<const InkModel*>(pCargo);
    const double c = arrIn[0] / 65535.0;
    const double m = arrIn[1] / 65535.0;
    const double y = arrIn[2] / 65535.0;
    const double k = arrIn[3] / 65535.0 * pModel->dBlack;
    // Each ink mainly dims its own channel and slightly dims others, and black dims all three.
    // Full cyan alone gives R = 0, G = 0.85 and B = 0.8, where a pure ink would leave G and B at
    // 1.
    const double arrRgb[3] = {(1 - c) * (1 - 0.10 * m) * (1 - k),
        (1 - m) * (1 - 0.15 * c) * (1 - 0.05 * y) * (1 - k), (1 - y) * (1 - 0.2 * c) * (1 - k)};
    cmsCIELab lab;
    cmsDoTransform(pModel->pToLab, arrRgb, &lab, 1);
    // Encodes Lab in the 16-bit form of version 4 profiles, which matches the version that
    // CmykProfile sets.
    cmsFloat2LabEncoded(arrOut, &lab);
    return TRUE;
}

// Builds a four-ink to Lab pipeline and stores it under tag. The profile's version has to be set
// beforehand, because LittleCMS chooses the tag's type by it.
void WriteInkTable(cmsHPROFILE pProfile, cmsTagSignature tag, const InkModel& model)
{
    cmsPipeline* pPipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine nodes per ink make 9 * 9 * 9 * 9 = 6561 nodes of three values. The null table leaves
    // them zero until the sampling below fills them.
    cmsStage* pClut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    EXPECT_TRUE(cmsStageSampleCLut16bit(pClut, SampleInk, const_cast<InkModel*>(&model), 0));
    // A lutAtoBType holds A curves, the table and B curves: the curves are identities.
    cmsPipelineInsertStage(pPipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    // The pipeline owns a stage once it is inserted, so cmsPipelineFree releases the table and
    // both curve stages. cmsWriteTag keeps its own copy, which is why the pipeline can go straight
    // after it.
    cmsPipelineInsertStage(pPipeline, cmsAT_END, pClut);
    cmsPipelineInsertStage(pPipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    EXPECT_TRUE(cmsWriteTag(pProfile, tag, pPipeline));
    cmsPipelineFree(pPipeline);
}

}  // namespace

std::vector<std::uint8_t> CmykProfile(bool bPerceptual)
{
    const ProfilePtr pSrgb(cmsCreate_sRGBProfile());
    const ProfilePtr pLab(cmsCreateLab4Profile(nullptr));
    const TransformPtr pToLab(cmsCreateTransform(
        pSrgb.get(), TYPE_RGB_DBL, pLab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    const ProfilePtr pProfile(cmsCreateProfilePlaceholder(nullptr));
    // Version 4 makes LittleCMS write the tables as lutAtoBType, so this comes before the first
    // WriteInkTable.
    cmsSetProfileVersion(pProfile.get(), 4.3);
    cmsSetDeviceClass(pProfile.get(), cmsSigOutputClass);
    cmsSetColorSpace(pProfile.get(), cmsSigCmykData);
    cmsSetPCS(pProfile.get(), cmsSigLabData);
    // Full black leaves 0.1 of the light in this table and 0.25 in the colorimetric one. Without
    // AToB0, cmsIsIntentSupported denies the perceptual intent and the reference transforms fall
    // back to relative colorimetric.
    if (bPerceptual)
        WriteInkTable(pProfile.get(), cmsSigAToB0Tag, {pToLab.get(), 0.9});
    WriteInkTable(pProfile.get(), cmsSigAToB1Tag, {pToLab.get(), 0.75});
    cmsWriteTag(pProfile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* pName = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(pName, "en", "US", "test inks");
    cmsWriteTag(pProfile.get(), cmsSigProfileDescriptionTag, pName);
    cmsMLUfree(pName);
    return SaveProfile(pProfile.get());
}

std::vector<std::uint8_t> CmykJpeg(int nWidth, int nHeight, const std::vector<std::uint8_t>& inks,
    bool bYcck, const std::vector<std::uint8_t>& icc)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // Starting from a null buffer, jpeg_mem_dest allocates and grows the memory itself. Both
    // variables hold the final result only after jpeg_finish_compress, and the buffer is then the
    // caller's to free.
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = static_cast<JDIMENSION>(nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(nHeight);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Comes after jpeg_set_defaults, which would choose the colour space anew. For YCCK it also
    // gives Y and K sampling factors of 2, so the loop that sets every factor to 1 has to follow
    // it.
    jpeg_set_colorspace(&cinfo, bYcck ? JCS_YCCK : JCS_CMYK);
    for (int c = 0; c < 4; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes the profile only between jpeg_start_compress and the first scanline.
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned int>(icc.size()));
    std::vector<JSAMPLE> row(4 * static_cast<std::size_t>(nWidth));
    for (int y = 0; y < nHeight; ++y) {
        // Inverts on the way in: no ink (0) is stored as 255, full ink as 0. inks must hold nWidth
        // * nHeight * 4 bytes.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(255 - inks[static_cast<std::size_t>(y) * row.size() + i]);
        JSAMPROW pRow = row.data();
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

std::vector<std::uint8_t> DecodedInks(const std::vector<std::uint8_t>& jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    (void)jpeg_read_header(&cinfo, TRUE);
    // Output settings count only between reading the header and starting to decompress. Asking for
    // CMYK makes libjpeg turn YCCK back too, so both kinds of file give the same sample order.
    cinfo.out_color_space = JCS_CMYK;
    cinfo.dct_method = JDCT_ISLOW;
    (void)jpeg_start_decompress(&cinfo);
    const std::size_t nRow = std::size_t{cinfo.output_width} * 4;
    std::vector<std::uint8_t> inks(nRow * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Decodes straight into the result; jpeg_read_scanlines advances output_scanline, which
        // moves the target row and ends the loop.
        JSAMPROW pRow = inks.data() + nRow * cinfo.output_scanline;
        (void)jpeg_read_scanlines(&cinfo, &pRow, 1);
    }
    (void)jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    for (std::uint8_t& n : inks)
        n = static_cast<std::uint8_t>(255 - n);
    return inks;
}

namespace {

template <typename Sample>
std::vector<Sample> ReferenceOf(const std::vector<std::uint8_t>& icc, std::span<const Sample> inks)
{
    constexpr bool b16 = sizeof(Sample) == 2;
    const ProfilePtr pSource(cmsOpenProfileFromMem(icc.data(), icc.size()));
    const ProfilePtr pTarget(cmsCreate_sRGBProfile());
    const cmsUInt32Number intent
        = cmsIsIntentSupported(pSource.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
        ? INTENT_PERCEPTUAL
        : INTENT_RELATIVE_COLORIMETRIC;
    const TransformPtr pTransform(
        cmsCreateTransform(pSource.get(), b16 ? TYPE_CMYK_16 : TYPE_CMYK_8, pTarget.get(),
            b16 ? TYPE_RGB_16 : TYPE_RGB_8, intent, 0));
    EXPECT_TRUE(pTransform);
    // Sizes count samples, not bytes: four inks become three colour samples at either depth. If no
    // transform could be made, the result keeps this size and stays all zero, with the failure
    // already recorded.
    std::vector<Sample> rgb(inks.size() / 4 * 3);
    if (pTransform)
        cmsDoTransform(pTransform.get(), inks.data(), rgb.data(),
            static_cast<cmsUInt32Number>(inks.size() / 4));
    return rgb;
}

}  // namespace

std::vector<std::uint8_t> CmykReference(
    const std::vector<std::uint8_t>& icc, std::span<const std::uint8_t> inks)
{
    return ReferenceOf(icc, inks);
}

std::vector<std::uint16_t> CmykReference(
    const std::vector<std::uint8_t>& icc, std::span<const std::uint16_t> inks)
{
    return ReferenceOf(icc, inks);
}

double WorstDeltaE(const std::vector<std::uint8_t>& rgbA, const std::vector<std::uint8_t>& rgbB)
{
    // A real difference is never negative, so -1 stands apart from all of them. Two empty rows
    // give 0.
    if (rgbA.size() != rgbB.size())
        return -1;
    const ProfilePtr pSrgb(cmsCreate_sRGBProfile());
    const ProfilePtr pLab(cmsCreateLab4Profile(nullptr));
    const TransformPtr pToLab(cmsCreateTransform(pSrgb.get(), TYPE_RGB_8, pLab.get(), TYPE_Lab_DBL,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    const std::size_t nPixels = rgbA.size() / 3;
    std::vector<cmsCIELab> labA(nPixels);
    std::vector<cmsCIELab> labB(nPixels);
    cmsDoTransform(pToLab.get(), rgbA.data(), labA.data(), static_cast<cmsUInt32Number>(nPixels));
    cmsDoTransform(pToLab.get(), rgbB.data(), labB.data(), static_cast<cmsUInt32Number>(nPixels));
    double dWorst = 0;
    for (std::size_t i = 0; i < nPixels; ++i)
        dWorst = std::max(dWorst, cmsDeltaE(&labA[i], &labB[i]));
    return dWorst;
}

std::vector<std::uint8_t> SaveProfile(cmsHPROFILE pProfile)
{
    // The first call, without a buffer, reports the size needed; the second fills a buffer of that
    // size.
    cmsUInt32Number nBytes = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(pProfile, nullptr, &nBytes));
    std::vector<std::uint8_t> bytes(nBytes);
    EXPECT_TRUE(cmsSaveProfileToMem(pProfile, bytes.data(), &nBytes));
    return bytes;
}
