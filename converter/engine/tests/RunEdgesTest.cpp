// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <QImage>
#include <QString>

#include "EngineFixtures.h"
#include "FakeHost.h"
#include "PictureJob.h"
#include "converter/ConvertEngine.h"
#include "converter/RunFolders.h"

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

// The output folder above the input folder in a tree run (-o P P/in, with P/in/in): the mirror of
// "in" is the input folder itself, and a source read earlier in the run stays protected there,
// for any number of workers.
TEST_F(RunEdgesTest, SourceStaysProtectedAfterItWasRead)
{
    const std::string strTop = m_tmp / "P";
    const std::string strInput = strTop + "/in";
    ASSERT_TRUE(MakeDir(strTop) && MakeDir(strInput) && MakeDir(strInput + "/in"));
    ASSERT_TRUE(WritePicture(strInput + "/x.bmp", 24, 16, "BMP"));
    ASSERT_TRUE(WritePicture(strInput + "/in/x.bmp", 40, 30, "BMP"));
    const std::string strOriginal = ReadBytes(strInput + "/x.bmp");
    m_settings.strInputFolder = strInput;
    m_settings.strOutputFolder = strTop;
    m_settings.bRecursive = true;
    for (const int nJobs : {1, 4}) {
        m_settings.nJobs = nJobs;
        CFakeHost host;
        EXPECT_EQ(Run(host), 1) << nJobs;
        EXPECT_EQ(ReadBytes(strInput + "/x.bmp"), strOriginal) << nJobs;
        ASSERT_EQ(host.m_vecFailures.size(), 1U) << nJobs;
        EXPECT_EQ(host.m_vecFailures[0].rfind("in/x.bmp: ", 0), 0U) << host.m_vecFailures[0];
    }
}

// A small exFAT disk in user space (a loop device over an image made here, mounted through
// FUSE), or a reason why there is none.
class CExfatDisk {
public:
    explicit CExfatDisk(const std::string& strRoot)
        : m_strImage(strRoot + "/disk.img"), m_strMount(strRoot + "/card")
    {
        if (geteuid() != 0) {
            m_strWhyNot = "needs root for a loop device";
            return;
        }
        if (std::system("command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse "
                        ">/dev/null && test -c /dev/fuse")
            != 0) {
            m_strWhyNot = "needs mkfs.exfat, mount.exfat-fuse and /dev/fuse";
            return;
        }
        if (!MakeDir(m_strMount)
            || std::system(("truncate -s 16M '" + m_strImage + "' && timeout 30 mkfs.exfat '"
                   + m_strImage + "' >/dev/null 2>&1")
                               .c_str())
                != 0) {
            m_strWhyNot = "could not make an exFAT image";
            return;
        }
        FILE* pLoop = popen(("timeout 30 losetup -f --show '" + m_strImage + "'").c_str(), "r");
        char szLoop[64] = {};
        if (pLoop == nullptr || std::fgets(szLoop, sizeof szLoop, pLoop) == nullptr) {
            if (pLoop != nullptr)
                pclose(pLoop);
            m_strWhyNot = "no loop device allowed here";
            return;
        }
        pclose(pLoop);
        m_strLoop = szLoop;
        while (!m_strLoop.empty() && m_strLoop.back() == '\n')
            m_strLoop.pop_back();
        if (std::system(("timeout 30 mount.exfat-fuse '" + m_strLoop + "' '" + m_strMount
                + "' >/dev/null 2>&1")
                            .c_str())
            != 0) {
            m_strWhyNot = "mounting through FUSE is not allowed here";
            return;
        }
        m_bMounted = true;
    }
    ~CExfatDisk()
    {
        if (m_bMounted)
            (void)std::system(("timeout 30 umount '" + m_strMount + "'").c_str());
        if (!m_strLoop.empty())
            (void)std::system(("timeout 30 losetup -d '" + m_strLoop + "'").c_str());
    }
    CExfatDisk(const CExfatDisk&) = delete;
    CExfatDisk& operator=(const CExfatDisk&) = delete;

    [[nodiscard]] const std::string& WhyNot() const { return m_strWhyNot; }
    [[nodiscard]] const std::string& Folder() const { return m_strMount; }

private:
    std::string m_strImage;
    std::string m_strMount;
    std::string m_strLoop;
    std::string m_strWhyNot;
    bool m_bMounted = false;
};

// On a disk that folds case, two names that differ only in case are one file: the second
// picture fails instead of replacing the first one's output, and in place an original is never
// replaced by another picture's output.
TEST_F(RunEdgesTest, NamesThatDifferInCaseOnlyAreOneFileOnAFoldingDisk)
{
    const CExfatDisk disk(m_tmp.Path());
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << disk.WhyNot();
    // An empty folder is probed by a file made there, a folder with entries by its entries.
    EXPECT_EQ(FolderNameCase(disk.Folder(), false), NameCase::Exact);
    EXPECT_EQ(FolderNameCase(disk.Folder(), true), NameCase::Folded);
    EXPECT_EQ(FolderNameCase(Out(), true), NameCase::Exact);
    ASSERT_TRUE(WriteText(disk.Folder() + "/Notes.txt", "x"));
    EXPECT_EQ(FolderNameCase(disk.Folder(), false), NameCase::Folded);
    ASSERT_TRUE(WriteText(Out("Notes.txt"), "x"));
    EXPECT_EQ(FolderNameCase(Out(), false), NameCase::Exact);
    struct CaseCase {
        const char* pszName;
        bool bInPlace;
        const char* pszFirst;  // 24 x 16
        const char* pszSecond;  // 40 x 30, its output wants the first one's name
        const char* pszFailed;
    };
    const CaseCase cases[] = {
        {"to a card", false, "IMG_0001.JPG", "img_0001.png", "img_0001.png"},
        {"in place on a card", true, "photo.JPG", "photo.png", "photo.png"},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strIn = disk.Folder() + "/in";
        const std::string strOut = c.bInPlace ? strIn : disk.Folder() + "/out";
        std::filesystem::remove_all(strIn);
        std::filesystem::remove_all(disk.Folder() + "/out");
        ASSERT_TRUE(MakeDir(strIn) && (c.bInPlace || MakeDir(strOut)));
        ASSERT_TRUE(WritePicture(strIn + "/" + c.pszFirst, 24, 16, "JPEG"));
        ASSERT_TRUE(WritePicture(strIn + "/" + c.pszSecond, 40, 30, "PNG"));
        m_settings.strInputFolder = strIn;
        m_settings.strOutputFolder = strOut;
        m_settings.format = OutputFormat::Of(PictureFormat::Jpeg);
        m_settings.nPercent = 100;
        for (const int nJobs : {1, 4}) {
            m_settings.nJobs = nJobs;
            CFakeHost host;
            EXPECT_EQ(Run(host), 1) << nJobs;
            ASSERT_EQ(host.m_vecFailures.size(), 1U) << nJobs;
            EXPECT_EQ(host.m_vecFailures[0].rfind(std::string(c.pszFailed) + ": ", 0), 0U)
                << host.m_vecFailures[0];
            // The one file at the name is the first picture's (24 x 16, the second is 40 x 30).
            const QImage written(QString::fromStdString(strOut + "/" + c.pszFirst));
            EXPECT_LT(written.width(), 30) << nJobs;
            EXPECT_GT(written.width(), 0) << nJobs;
        }
    }
}

// A dry run plans a failure, not a write, where the run could not write: an output folder or a
// mirrored folder the user may not write to, or the level a missing mirror would be made in.
// Run as "nobody" in a child (the tests run as root, whom no mode stops).
TEST_F(RunEdgesTest, DryRunPlansAFailureWhereTheFolderIsNotWritable)
{
    const passwd* pNobody = getpwnam("nobody");
    if (geteuid() != 0 || pNobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody to run as another user";
    struct FolderCase {
        const char* pszName;
        const char* pszPicture;  // below in
        std::vector<const char*> vecReadOnly;  // below out, made read-only (made if missing)
        bool bFails;
    };
    const FolderCase cases[] = {
        {"writable", "a.bmp", {}, false},
        {"output folder read-only", "a.bmp", {""}, true},
        {"mirrored folder read-only", "sub/a.bmp", {"sub"}, true},
        {"mirror to be made in a read-only folder", "sub/deeper/a.bmp", {"sub"}, true},
    };
    ASSERT_EQ(chmod(m_tmp.Path().c_str(), 0755), 0);
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove_all(In());
        std::filesystem::remove_all(Out());
        ASSERT_TRUE(MakeDir(In()) && MakeDir(Out()));
        AddPictures(In(), {c.pszPicture});
        for (const char* pszFolder : c.vecReadOnly)
            ASSERT_TRUE(MakeDir(Out(pszFolder)) || *pszFolder == '\0');
        (void)std::system(
            ("chmod -R a+rX '" + In() + "' && chmod -R a+rwX '" + Out() + "'").c_str());
        for (const char* pszFolder : c.vecReadOnly)
            ASSERT_EQ(chmod((*pszFolder == '\0' ? Out() : Out(pszFolder)).c_str(), 0555), 0);
        m_settings.bRecursive = true;
        m_settings.bDryRun = true;
        m_settings.nJobs = 1;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgid(pNobody->pw_gid) != 0 || setuid(pNobody->pw_uid) != 0)
                _exit(100);
            CFakeHost host;
            const int nFailed = Run(host);
            const bool bPlannedFail = host.m_vecPlan.size() == 1
                && host.m_vecPlan[0].rfind(std::string("fail: ") + c.pszPicture + ": ", 0) == 0;
            const bool bPlannedWrite = host.m_vecPlan.size() == 1
                && host.m_vecPlan[0].rfind(std::string("write: ") + c.pszPicture + " -> ", 0) == 0;
            _exit(nFailed == 1 && bPlannedFail ? 1 : nFailed == 0 && bPlannedWrite ? 0 : 50);
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), c.bFails ? 1 : 0);
        // Made nothing: the folder that a run would make is not there.
        EXPECT_FALSE(PathExists(Out("sub/deeper")));
    }
}

namespace {

// The number choice in place: the first run writes "name (2).ext" beside each picture; every
// repeat finds those outputs, converts neither them nor their pictures again, and the folder
// stays as the first run left it, for any number of workers.
TEST_F(RunEdgesTest, RepeatedNumberRunInPlaceNeverGrowsTheFolder)
{
    AddPictures(In(), {"a.jpg", "b.bmp", "sub/c.jpg"});
    m_settings.strOutputFolder = In();
    m_settings.nExisting = 2;
    for (const bool bRecursive : {false, true}) {
        SCOPED_TRACE(bRecursive ? "tree" : "folder");
        m_settings.bRecursive = bRecursive;
        CFakeHost first;
        ASSERT_EQ(Run(first), 0);
        const std::vector<std::string> vecAfterFirst = ListNames(In());
        const std::vector<std::string> vecSubAfterFirst = ListNames(In("sub"));
        EXPECT_TRUE(std::find(vecAfterFirst.begin(), vecAfterFirst.end(), "a (2).jpg")
            != vecAfterFirst.end());
        for (const int nJobs : {1, 4}) {
            m_settings.nJobs = nJobs;
            CFakeHost host;
            EXPECT_EQ(Run(host), 0) << nJobs;
            EXPECT_EQ(ListNames(In()), vecAfterFirst) << nJobs;
            EXPECT_EQ(ListNames(In("sub")), vecSubAfterFirst) << nJobs;
        }
    }
}

}  // namespace
