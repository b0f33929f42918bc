// SPDX-License-Identifier: GPL-3.0-or-later
// The gallery page written afterwards from a run's told outcomes (WriteGalleryPage): the page the
// run wrote itself, whatever became of the sources since; and what keeps it from being written.

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"

namespace {

using test_cases::PrintTo;

// Every placeholder, of the written picture and of its source, and both counters, so that the
// order, the numbering and each value show on the page.
constexpr const char* kEveryValue
    = "<a href=\"__IMAGE_NAME__\">__IMAGE_NAMENOEXT__</a> __IMAGE_FILE__ __IMAGE_SIZE__ "
      "__IMAGE_LONG_DATE__ __IMAGE_SHORT_DATE__ | __IMAGE_ORG_NAME__ __IMAGE_ORG_FILE__ "
      "__IMAGE_ORG_NAMENOEXT__ __IMAGE_ORG_SIZE__ __IMAGE_ORG_LONG_DATE__ "
      "__IMAGE_ORG_SHORT_DATE__ __SP_2_<br>__ __SR_1_odd__even__";

class GalleryPageTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 2, kEveryValue));
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.bMakeHtml = true;
        m_settings.nTemplate = 2;
        m_settings.nJobs = 2;
        m_settings.vecTemplateFolders = {m_tmp.Path()};
    }

    ConvertSettings m_settings;
};

struct PageCase {
    const char* pszName;
    std::vector<std::string> vecFiles;  // below "in"; a ".txt" file is no picture
    std::vector<std::string> vecOccupied;  // output names taken by folders: their saves fail
    bool bRecursive = false;
    std::vector<std::string> vecList;  // a list run over these paths, relative to the run's folder
};

class GalleryPageFromOutcomesTest : public GalleryPageTest,
                                    public testing::WithParamInterface<PageCase> {};

// The outcomes a run told give its page again, from another current folder and after every
// source has changed (they carry the source as the page read it), and after the page is gone.
TEST_P(GalleryPageFromOutcomesTest, GivesThePageTheRunWrote)
{
    const PageCase& c = GetParam();
    for (const std::string& strFile : c.vecFiles) {
        std::filesystem::create_directories(std::filesystem::path(In(strFile)).parent_path());
        if (strFile.ends_with(".txt"))
            ASSERT_TRUE(WriteText(In(strFile), "no picture"));
        else
            ASSERT_TRUE(WritePicture(In(strFile), 20, 14, "BMP")) << strFile;
    }
    for (const std::string& strName : c.vecOccupied)
        ASSERT_TRUE(MakeDir(Out(strName)));
    m_settings.bRecursive = c.bRecursive;
    CFakeHost host;
    GalleryState gallery;
    const std::vector<std::string>* pList = c.vecList.empty() ? nullptr : &c.vecList;
    (void)RunConversion(m_settings, pList, gallery, host);
    bool bPageWritten = false;
    const std::string strPage = ReadBytes(Out("index.htm"), &bPageWritten);
    std::filesystem::remove(Out("index.htm"));

    for (const std::string& strFile : c.vecFiles) {
        ASSERT_TRUE(WriteText(In(strFile), "changed since"));
        const utimbuf times{1000000000, 1000000000};
        ASSERT_EQ(utime(In(strFile).c_str(), &times), 0);
    }
    CCurrentDir elsewhere(In());  // holds no template: the one of the run's folder is found
    CFakeHost pageHost;
    GalleryState pageGallery;
    EXPECT_EQ(WriteGalleryPage(m_settings, host.m_vecPictureReports, pageGallery, pageHost), 0);

    bool bRewritten = false;
    EXPECT_EQ(ReadBytes(Out("index.htm"), &bRewritten), strPage);
    EXPECT_EQ(bRewritten, bPageWritten);
    EXPECT_TRUE(pageHost.m_vecMessages.empty());
}

const PageCase kPageCases[] = {
    {"Folder", {"c.bmp", "a.bmp", "notes.txt", "b.bmp", "d.bmp"}, {}, false, {}},
    {"LastSaveFailsPageStaysWithoutTail", {"a.bmp", "b.bmp", "c.bmp"}, {"c.bmp"}, false, {}},
    {"MiddleSaveFailsPageIsFinished", {"a.bmp", "b.bmp", "c.bmp"}, {"b.bmp"}, false, {}},
    {"NothingWrittenNoPage", {"a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"}, false, {}},
    {"FolderOfFolders", {"z.bmp", "sub/b.bmp", "sub/deeper/c.bmp", "a.bmp", "other/d e.bmp"}, {},
        true, {}},
    {"ListWithMissingFileAndNoPicture", {"a.bmp", "b.bmp", "notes.txt"}, {}, false,
        {"in/b.bmp", "in/gone.bmp", "in/notes.txt", "in/a.bmp"}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryPageFromOutcomesTest, testing::ValuesIn(kPageCases), test_cases::CaseName());

// A written picture whose output is not there, or not as told, keeps the page from being written
// at all (a page with a gap would not be the run's); so do a missing folder or template.
TEST_F(GalleryPageTest, OutputsThatAreNotAsToldWriteNoPage)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 20, 14, "BMP"));
    ASSERT_TRUE(WritePicture(In("b.bmp"), 20, 14, "BMP"));
    ASSERT_TRUE(WritePicture(In("c.bmp"), 20, 14, "BMP"));
    ConvertSettings run = m_settings;
    run.bMakeHtml = false;
    CFakeHost host;
    GalleryState gallery;
    ASSERT_EQ(RunConversion(run, nullptr, gallery, host), 0);
    const std::vector<PictureReport> vecTold = host.m_vecPictureReports;
    ASSERT_EQ(vecTold.size(), 3U);
    const std::string strReplaced
        = "a.bmp: 5 bytes, not " + std::to_string(vecTold[0].nBytes) + " as reported";

    struct Case {
        const char* pszName;
        void (*pfnArrange)(const std::string& strOut, ConvertSettings& settings);
        int nResult;
        std::vector<std::string> vecFailures;
    };
    const Case kCases[] = {
        {"OutputGone",
            [](const std::string& strOut, ConvertSettings&) {
                std::filesystem::remove(strOut + "/b.bmp");
            },
            1, {"b.bmp: not found"}},
        {"OutputReplaced",
            [](const std::string& strOut, ConvertSettings&) {
                ASSERT_TRUE(WriteText(strOut + "/a.bmp", "other"));
                std::filesystem::remove(strOut + "/c.bmp");
                ASSERT_TRUE(MakeDir(strOut + "/c.bmp"));
            },
            2, {strReplaced, "c.bmp: not a file"}},
        {"NoOutputFolder",
            [](const std::string& strOut, ConvertSettings& settings) {
                settings.strOutputFolder = strOut + "/missing";
            },
            -1, {}},
        {"NoTemplate",
            [](const std::string&, ConvertSettings& settings) { settings.nTemplate = 3; }, -1, {}},
    };
    for (const Case& c : kCases) {
        const std::string strOut = m_tmp / c.pszName;
        std::filesystem::copy(Out(), strOut);
        ASSERT_TRUE(WriteText(strOut + "/index.htm", "an older page"));
        ConvertSettings settings = m_settings;
        settings.strOutputFolder = strOut;
        c.pfnArrange(strOut, settings);
        CFakeHost pageHost;
        GalleryState pageGallery;

        EXPECT_EQ(WriteGalleryPage(settings, vecTold, pageGallery, pageHost), c.nResult)
            << c.pszName;
        EXPECT_EQ(pageHost.m_vecFailures, c.vecFailures) << c.pszName;
        EXPECT_FALSE(pageHost.m_vecMessages.empty()) << c.pszName;
        EXPECT_EQ(ReadBytes(strOut + "/index.htm"), "an older page") << c.pszName;
    }
}

}  // namespace
