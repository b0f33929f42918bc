// Runs at the edges of the file system and the machine: shards that speak of their own pictures,
// folders named through links and "..", mirrored folders that are links, sources that stay
// protected for the whole run, names that differ only in case, reruns that must not grow a
// folder and dry runs that must see what the run would fail on.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "converter/RunFolders.h"

#include <QImage>
#include <QString>

namespace {

using test_cases::PrintTo;

class RunEdgesTest : public InOutFolderTest {
protected:
    void SetUp() override
    {
        InOutFolderTest::SetUp();
        m_settings.strInputFolder = In();
        m_settings.strOutputFolder = Out();
        m_settings.vecTemplateFolders.clear();
        m_settings.nJobs = 2;
    }

    // Pictures of 24 x 16 in the format their extension names, below strRoot, folders made.
    static void AddPictures(const std::string& strRoot, const std::vector<std::string>& vecPaths)
    {
        for (const std::string& strPath : vecPaths) {
            const std::string strFull = strRoot + "/" + strPath;
            std::filesystem::create_directories(std::filesystem::path(strFull).parent_path());
            const char* pszFormat = strPath.ends_with(".jpg") || strPath.ends_with(".JPG") ? "JPEG"
                : strPath.ends_with(".png")                                                ? "PNG"
                                                                                           : "BMP";
            ASSERT_TRUE(WritePicture(strFull, 24, 16, pszFormat)) << strFull;
        }
    }

    int Run(CFakeHost& host)
    {
        GalleryState gallery;
        return RunConversion(m_settings, nullptr, gallery, host);
    }

    ConvertSettings m_settings;
};

// A shard names, counts and reports its own pictures only; its progress still ends at 100.
TEST_F(RunEdgesTest, ShardSpeaksOfItsOwnPicturesOnly)
{
    std::vector<std::string> vecNames;
    for (int i = 0; i < 12; ++i)
        vecNames.push_back("d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".bmp");
    AddPictures(In(), vecNames);
    m_settings.bRecursive = true;
    m_settings.nShardCount = 3;
    for (int nShard = 0; nShard < 3; ++nShard) {
        m_settings.nShardIndex = nShard;
        CFakeHost host;
        ASSERT_EQ(Run(host), 0);
        std::vector<std::string> vecOwn;
        for (const std::string& strName : vecNames) {
            if (ShardOf(strName, 3) == nShard)
                vecOwn.push_back(strName);
        }
        std::sort(vecOwn.begin(), vecOwn.end());
        std::vector<std::string> vecNamed = host.m_vecFiles;
        std::sort(vecNamed.begin(), vecNamed.end());
        EXPECT_EQ(vecNamed, vecOwn) << "shard " << nShard;
        EXPECT_EQ(host.m_vecPositions.size(), vecOwn.size()) << "shard " << nShard;
        if (!vecOwn.empty()) {
            EXPECT_EQ(host.m_vecPositions.back(), 100) << "shard " << nShard;
        }
    }
}

}  // namespace

// "-o LINK/.." names the link target's parent, as the kernel sees it: the pictures go there, and
// nothing is written in the folder the text alone would name.
TEST_F(RunEdgesTest, OutputFolderWithDotDotAfterALinkIsTheKernelsFolder)
{
    AddPictures(In(), {"a.bmp"});
    ASSERT_TRUE(MakeDir(m_tmp / "real") && MakeDir(m_tmp / "real/sub"));
    const std::string strReal = std::filesystem::canonical(m_tmp / "real").string();
    ASSERT_EQ(symlink((strReal + "/sub").c_str(), (m_tmp / "link").c_str()), 0);
    for (const bool bDryRun : {true, false}) {
        m_settings.bDryRun = bDryRun;
        m_settings.strOutputFolder = m_tmp / "link/..";
        CFakeHost host;
        ASSERT_EQ(Run(host), 0);
        if (bDryRun) {
            ASSERT_EQ(host.m_vecPlan.size(), 1U);
            EXPECT_EQ(host.m_vecPlan[0], "write: a.bmp -> " + strReal + "/a.bmp");
        }
    }
    EXPECT_TRUE(PathExists(strReal + "/a.bmp"));
    EXPECT_FALSE(PathExists(m_tmp / "a.bmp"));
}

// A link at a mirrored folder's name (out/2024 -> ../elsewhere, or a level above it) is not
// followed: the files it leads to stay as they were, and the pictures of that folder fail.
TEST_F(RunEdgesTest, LinkAtAMirroredFolderIsNotFollowed)
{
    struct LinkCase {
        const char* pszName;
        const char* pszLink;  // below out, made a link to ../elsewhere
        const char* pszPicture;  // below in
    };
    const LinkCase cases[] = {
        {"the folder itself", "2024", "2024/a.bmp"},
        {"a level above", "2024", "2024/june/a.bmp"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove_all(In());
        std::filesystem::remove_all(Out());
        std::filesystem::remove_all(m_tmp / "elsewhere");
        ASSERT_TRUE(MakeDir(In()) && MakeDir(Out()) && MakeDir(m_tmp / "elsewhere"));
        ASSERT_TRUE(MakeDir(m_tmp / "elsewhere/june"));
        AddPictures(In(), {c.pszPicture, "top.bmp"});
        ASSERT_TRUE(WriteText(m_tmp / "elsewhere/a.bmp", "keep"));
        ASSERT_TRUE(WriteText(m_tmp / "elsewhere/june/a.bmp", "keep"));
        ASSERT_EQ(symlink("../elsewhere", Out(c.pszLink).c_str()), 0);
        m_settings.bRecursive = true;
        for (const bool bDryRun : {true, false}) {
            m_settings.bDryRun = bDryRun;
            CFakeHost host;
            EXPECT_EQ(Run(host), 1);
        }
        EXPECT_EQ(ReadBytes(m_tmp / "elsewhere/a.bmp"), "keep");
        EXPECT_EQ(ReadBytes(m_tmp / "elsewhere/june/a.bmp"), "keep");
        EXPECT_TRUE(PathExists(Out("top.bmp")));
    }
}

}  // namespace
