// SPDX-License-Identifier: GPL-3.0-or-later
// The shape of a run's pictures: photos turned upright by their orientation tag (or left as
// stored when that is off) and sizes fitted inside a box, through a whole run.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"

namespace {

using test_cases::PrintTo;

// The JPEG file's bytes with an EXIF block giving nOrientation right after its start marker.
std::string WithOrientation(const std::string& strJpeg, int nOrientation)
{
    std::string strExif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    strExif += static_cast<char>(nOrientation);
    strExif.append(7, '\0');  // the value's other bytes and no next directory
    const std::size_t nLength = strExif.size() + 2;
    std::string strSegment("\xFF\xE1", 2);
    strSegment += static_cast<char>(nLength >> 8);
    strSegment += static_cast<char>(nLength & 0xFF);
    return strJpeg.substr(0, 2) + strSegment + strExif + strJpeg.substr(2);
}

struct ShapeCase {
    const char* pszName;
    int nOrientation;  // 0: no tag
    bool bOrient;
    int nSizeMode;
    int nWidth;
    int nHeight;
    bool bNoEnlarge;
    int nExpectW;
    int nExpectH;
};

class PictureShapeTest : public InOutFolderTest, public testing::WithParamInterface<ShapeCase> {};

// A 30 x 20 photo (stored as landscape) through a run with the case's settings.
TEST_P(PictureShapeTest, OutputHasTheUprightFittedSize)
{
    const ShapeCase& c = GetParam();
    ASSERT_TRUE(WritePicture(m_tmp / "plain.jpg", 30, 20, "JPEG"));
    const std::string strPlain = ReadBytes(m_tmp / "plain.jpg");
    ASSERT_TRUE(WriteText(In("photo.jpg"),
        c.nOrientation == 0 ? strPlain : WithOrientation(strPlain, c.nOrientation)));
    ConvertSettings settings;
    settings.strInputFolder = In();
    settings.strOutputFolder = Out();
    settings.vecTemplateFolders.clear();
    settings.bOrient = c.bOrient;
    settings.sizeMode = static_cast<SizeMode>(c.nSizeMode);
    settings.nPercent = 50;
    settings.nWidth = c.nWidth;
    settings.nHeight = c.nHeight;
    settings.bNoEnlarge = c.bNoEnlarge;
    GalleryState gallery;
    CFakeHost host;

    EXPECT_EQ(RunConversion(settings, nullptr, gallery, host), 0);

    LoadOptions asStored;
    asStored.bOrient = false;
    const LoadedPicture output = LoadPicture(Out("photo.jpg").c_str(), asStored);
    ASSERT_EQ(output.type, PictureType::Bitmap);
    EXPECT_EQ(output.pBitmap->Width(), c.nExpectW);
    EXPECT_EQ(output.pBitmap->Height(), c.nExpectH);
}

const ShapeCase kShapeCases[] = {
    {"FitLandscapeIntoSquareBox", 0, true, 2, 12, 12, false, 12, 8},
    {"FitEnlarges", 0, true, 2, 60, 60, false, 60, 40},
    {"FitNeverEnlarged", 0, true, 2, 60, 60, true, 30, 20},
    {"FitNeverEnlargedStillReduces", 0, true, 2, 15, 15, true, 15, 10},
    {"UprightPortraitFitted", 6, true, 2, 12, 12, false, 8, 12},
    {"UprightPortraitByPercent", 8, true, 0, 0, 0, false, 10, 15},
    {"UprightMirrorKeepsTheSize", 2, true, 2, 12, 12, false, 12, 8},
    {"OrientationOffKeepsTheStoredShape", 6, false, 2, 12, 12, false, 12, 8},
    {"ExactSizeStaysExact", 6, true, 1, 12, 8, false, 12, 8},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureShapeTest, testing::ValuesIn(kShapeCases), test_cases::CaseName());

// A tagged photo reduced as it is decoded and turned on the way gives the bytes of the whole
// picture loaded upright, resized and saved, for every orientation, by percent, fitted (both
// reductions) and enlarged.
TEST_F(InOutFolderTest, TurnedPhotosGiveTheBytesOfTheWholePictureTurnedFirst)
{
    ASSERT_TRUE(WritePicture(m_tmp / "plain.jpg", 61, 37, "JPEG"));
    const std::string strPlain = ReadBytes(m_tmp / "plain.jpg");
    struct Size {
        SizeMode mode;  // ConvertSettings::sizeMode, also the resampler's reading of it here
        int nWidth;
        int nHeight;
    };
    const Size kSizes[] = {{SizeMode::ByPercent, 0, 0}, {SizeMode::ToFit, 13, 13},
        {SizeMode::ToSize, 29, 17}, {SizeMode::ToFit, 90, 90}};
    for (int nOrientation = 2; nOrientation <= 8; ++nOrientation) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE("orientation " + std::to_string(nOrientation) + ", size mode "
                + std::to_string(static_cast<int>(size.mode)) + " " + std::to_string(size.nWidth));
            const std::string strSource = In("photo.jpg");
            ASSERT_TRUE(WriteText(strSource, WithOrientation(strPlain, nOrientation)));
            std::remove(Out("photo.jpg").c_str());
            ConvertSettings settings;
            settings.strInputFolder = In();
            settings.strOutputFolder = Out();
            settings.vecTemplateFolders.clear();
            settings.sizeMode = size.mode;
            // The pixels' bytes are what is compared: the photo's EXIF block stays out of the file.
            settings.metadata = MetadataMode::None;
            settings.nPercent = 50;
            settings.nWidth = size.nWidth;
            settings.nHeight = size.nHeight;
            GalleryState gallery;
            CFakeHost host;
            ASSERT_EQ(RunConversion(settings, nullptr, gallery, host), 0);

            const PictureLoad load = LoadPictureFile(strSource.c_str(), PictureLoadOptions{});
            ASSERT_NE(load.pPicture, nullptr);
            const auto pExpected
                = ScalePicture(*load.pPicture, size.nWidth, size.nHeight, size.mode, 50);
            ASSERT_NE(pExpected, nullptr);
            WriteOptions options;
            options.nQuality = settings.nQuality;
            const std::string strExpected = m_tmp / "expected.jpg";
            ASSERT_EQ(SavePicture(*pExpected, PictureFormat::Jpeg, strExpected.c_str(), options),
                FailReason::None);
            const std::string strOutput = ReadBytes(Out("photo.jpg"));
            EXPECT_FALSE(strOutput.empty());
            EXPECT_TRUE(strOutput == ReadBytes(strExpected));
        }
    }
}

// With the defaults, a tag saying "normal" changes no byte of the output.
TEST_F(InOutFolderTest, NormalTagGivesTheBytesOfNoTag)
{
    ASSERT_TRUE(WritePicture(m_tmp / "plain.jpg", 30, 20, "JPEG"));
    const std::string strPlain = ReadBytes(m_tmp / "plain.jpg");
    ASSERT_TRUE(WriteText(In("a.jpg"), strPlain));
    ASSERT_TRUE(WriteText(In("b.jpg"), WithOrientation(strPlain, 1)));
    ConvertSettings settings;
    settings.strInputFolder = In();
    settings.strOutputFolder = Out();
    settings.vecTemplateFolders.clear();
    GalleryState gallery;
    CFakeHost host;

    // The default carries b.jpg's EXIF block (made true of the new file); the pixels are a.jpg's.
    ASSERT_EQ(RunConversion(settings, nullptr, gallery, host), 0);
    const std::string strUntagged = ReadBytes(Out("a.jpg"));
    const auto Pixels = [](const std::string& strPath) {
        const PictureLoad load = LoadPictureFile(strPath.c_str(), PictureLoadOptions());
        std::string strPixels;
        for (int y = 0; load.pPicture && y < load.pPicture->Height(); ++y)
            strPixels.append(reinterpret_cast<const char*>(load.pPicture->Row(y)),
                load.pPicture->Shape().RowBytes());
        return strPixels;
    };
    EXPECT_FALSE(Pixels(Out("b.jpg")).empty());
    EXPECT_EQ(Pixels(Out("b.jpg")), Pixels(Out("a.jpg")));

    // Without metadata the tag leaves no trace, and a picture without metadata gives the same
    // bytes either way.
    settings.metadata = MetadataMode::None;
    ASSERT_EQ(RunConversion(settings, nullptr, gallery, host), 0);
    EXPECT_FALSE(ReadBytes(Out("a.jpg")).empty());
    EXPECT_EQ(ReadBytes(Out("a.jpg")), ReadBytes(Out("b.jpg")));
    EXPECT_EQ(ReadBytes(Out("a.jpg")), strUntagged);
}

}  // namespace
