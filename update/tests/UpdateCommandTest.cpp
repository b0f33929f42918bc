// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdateCommand.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestHttpServer.h"
#include "TestSigning.h"
#include "test_support/TestFiles.h"
#include "update/Release.h"
#include "update/UpdateConfig.h"

namespace {

// Runs the whole online update check against a loopback HTTP server, from fetching the signed
// manifest to asking the user and starting the updater. CFakeCommandHost takes the place of the
// window: it gives answers set beforehand and records messages, starts and close requests, which
// the tests read once OnOnlineUpdate has returned. Publisher's key signs what the server hands
// out, and its public half goes into the check's source. Further tests cover the highest version
// seen, folders the user may not write, a carried updater, cancelling, the deadline and where the
// updater is looked for.
class CFakeCommandHost : public IUpdateCommandHost {
public:
    struct Shown {
        Icon icon;
        std::string strText;
        std::string strCaption;
    };
    // Used only for questions; Message returns true for the other icons.
    bool m_bAnswerYes = false;
    bool m_bStartSucceeds = true;
    std::vector<Shown> m_vecShown;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_vecStarted;
    int m_nCloseRequests = 0;

    bool Message(Icon icon, const std::string& strText, const std::string& strCaption) override
    {
        m_vecShown.push_back({icon, strText, strCaption});
        return icon == Icon::Question ? m_bAnswerYes : true;
    }
    bool StartProgram(
        const std::string& strProgram, const std::vector<std::string>& vecArgs) override
    {
        // The attempt is recorded before the result is given, so a test of a failed start can
        // still look at the arguments.
        m_vecStarted.emplace_back(strProgram, vecArgs);
        return m_bStartSucceeds;
    }
    void RequestClose() override { ++m_nCloseRequests; }
    // The work runs on its own thread, as in the window; m_nCancelAfterMs >= 0 presses the cancel
    // button that long after the start.
    void RunWithProgress(const std::string& strText, const std::string& strCaption,
        const std::function<void()>& work, const std::function<void()>& cancel) override
    {
        m_vecProgress.push_back(strText + "|" + strCaption);
        std::atomic<bool> bDone{false};
        // The thread uses this function's locals and parameters by reference, so it must be joined
        // before the function returns.
        std::thread worker([&] {
            work();
            bDone = true;
        });
        // cancel is called from the calling thread while work may still be running on the other,
        // so the two must be able to overlap.
        if (m_nCancelAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nCancelAfterMs));
            cancel();
        }
        worker.join();
    }
    // A negative value means the button is not pressed; 0 would press it right after the start.
    int m_nCancelAfterMs = -1;
    std::vector<std::string> m_vecProgress;
};

const TestKeyPair& Publisher()
{
    // One pair serves the whole process. A new pair per call would make the signatures and the
    // configured key disagree.
    static const TestKeyPair keys = MakeTestKeyPair();
    return keys;
}

// glaro's own program file, in a folder (with a blank in its name) this user may write.
const std::string& OwnFolder()
{
    // dir must be set up before strFolder, whose initialiser uses it. Being static, it keeps the
    // folder in place until the program ends.
    static const CTempDir dir;
    static const std::string strFolder = [] {
        const std::string strBin = dir.File("glaro app/bin");
        std::filesystem::create_directories(strBin);
        std::ofstream(strBin + "/glaro") << "glaro";
        return strBin;
    }();
    return strFolder;
}
// Constants of one source file are initialised from top to bottom, so this one and kHash must stay
// above the manifest texts and the case table built from them. OwnFolder is a function and so can
// be called this early.
const std::string kOwnPath = OwnFolder() + "/glaro";
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kFileLines = "SHA256=" + kHash + "\nPlatform=" + std::string(kPlatform)
    + "\nIssued=1000000000\nExpires=4102444800\n";
// These lines end in CR LF while kFileLines uses LF alone, so a manifest made of both shows that
// either ending is read. Param stands before Delay and Flag here, but the updater's arguments come
// in the order flag, delay, param.
const std::string kFullManifest
    = "Version=001006000\r\nName=glaro\r\nLocation=http://h/glaro-1.6\r\nSize=123456\r\n"
      "Param=--fresh\r\nDelay=800\r\nFlag=1\r\n";

// One row of the table: what the server offers, how the user and the start behave, and what must
// be seen afterwards. The two members with defaults come last, so rows that neither close glaro
// nor show a second message can leave them out.
struct CommandCase {
    const char* pszName;
    std::string strManifest;  // empty: nothing is served (a 404 page)
    bool bSigned;  // the manifest's signature is served
    bool bAnswerYes;
    bool bStartSucceeds;
    bool bUnreachable;
    const char* pszMessage;  // the first message shown
    std::vector<std::string> vecExpectedArgs;  // empty: nothing is started
    bool bCloses = false;
    const char* pszSecondMessage = nullptr;
};

void PrintTo(const CommandCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

constexpr const char* kUpToDate = "最新のバージョンがインストールされています";
constexpr const char* kFailed = "バージョンの確認に失敗しました";
constexpr const char* kPackageManager = "新しいバージョンがあります。アップデートはシステムのパッケ"
                                        "ージマネージャーから行ってください";
constexpr const char* kAsk = "新しいバージョンが見つかりました。今すぐアップデートしますか？";

class OnOnlineUpdateTest : public testing::TestWithParam<CommandCase> {};

TEST_P(OnOnlineUpdateTest, AsksStartsAndCloses)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const CommandCase& c = GetParam();
    CTestHttpServer server;
    // With an empty manifest no address is registered, so both the manifest and its signature are
    // missing.
    if (!c.strManifest.empty()) {
        // Served as a signed manifest: its context line first, the file's hash and platform last.
        const std::string strManifest = "glaro signed manifest\n" + c.strManifest + kFileLines;
        TestResponse response;
        response.strBody = strManifest;
        server.Serve("/glaro/version.txt", response);
        // The signature covers the complete text, context line and file lines included, and lies
        // at the manifest's address with .sig added.
        if (c.bSigned) {
            response.strBody = SignForTest(Publisher(), strManifest);
            server.Serve("/glaro/version.txt.sig", response);
        }
    }
    // An unused port gives a refused connection, a different failure from the 404 page of a
    // running server.
    const std::string strUrl = c.bUnreachable
        ? "http://127.0.0.1:" + std::to_string(CTestHttpServer::UnusedPort()) + "/version.txt"
        : server.Url("/glaro/version.txt");
    CFakeCommandHost host;
    host.m_bAnswerYes = c.bAnswerYes;
    host.m_bStartSucceeds = c.bStartSucceeds;

    // The installed version is 001005000 for all rows, so 001004999 counts as older and 001006000
    // as newer.
    OnOnlineUpdate({strUrl, "001005000", Publisher().strPublicHex}, kOwnPath, host);

    // The check runs under one progress display, and this holds for the failing rows too.
    EXPECT_EQ(host.m_vecProgress,
        std::vector<std::string>{"バージョンを確認しています|バージョンの確認"});
    // This has to be an ASSERT, since the lines below index the vector and would read past its end
    // if a message were missing.
    ASSERT_EQ(host.m_vecShown.size(), c.pszSecondMessage ? 2u : 1u);
    EXPECT_EQ(host.m_vecShown[0].strText, c.pszMessage);
    const auto icon = host.m_vecShown[0].icon;
    // The conversion to std::string makes this a comparison of text; two const char pointers would
    // be compared by address.
    if (std::string(c.pszMessage) == kAsk) {
        EXPECT_EQ(icon, IUpdateCommandHost::Icon::Question);
        EXPECT_EQ(host.m_vecShown[0].strCaption, "新しいバージョンのダウンロード");
    } else {
        // A failed check is shown as an error, while being up to date or being sent to the package
        // manager is plain information.
        EXPECT_EQ(icon,
            std::string(c.pszMessage) == kFailed ? IUpdateCommandHost::Icon::Error
                                                 : IUpdateCommandHost::Icon::Information);
        EXPECT_EQ(host.m_vecShown[0].strCaption, "バージョンの確認");
    }
    if (c.pszSecondMessage) {
        EXPECT_EQ(host.m_vecShown[1].icon, IUpdateCommandHost::Icon::Error);
        EXPECT_EQ(host.m_vecShown[1].strText, c.pszSecondMessage);
    }
    if (c.vecExpectedArgs.empty()) {
        EXPECT_TRUE(host.m_vecStarted.empty());
    } else {
        ASSERT_EQ(host.m_vecStarted.size(), 1u);
        // No Update file exists in this folder, so the path is the one UpdaterPath falls back to.
        // The fake host only records it and runs nothing.
        EXPECT_EQ(host.m_vecStarted[0].first, OwnFolder() + "/Update");
        EXPECT_EQ(host.m_vecStarted[0].second, c.vecExpectedArgs);
    }
    // Closing follows only a successful start: a refused question, a failed check and a failed
    // start all leave glaro open.
    EXPECT_EQ(host.m_nCloseRequests, c.bCloses ? 1 : 0);
}

// Thirteen arguments are expected wherever a start is: the program's path twice, location, size,
// flag, delay, param, version, hash and four empty ones. Their meaning hangs on their place, so a
// value that is empty or missing in the manifest, such as Delay in EmptyValuesStayInTheirPlaces,
// must still be passed as an empty string. Quotes and semicolons arrive unchanged inside a single
// argument.
const CommandCase kCommandCases[] = {
    {"SameVersionIsUpToDate", "Version=001005000\r\nLocation=http://h/x\r\nSize=1\r\n", true, true,
        true, false, kUpToDate, {}},
    {"OlderVersionIsUpToDate", "Version=001004999\r\nSize=1\r\n", true, true, true, false,
        kUpToDate, {}},
    {"NothingServedFails", "", false, true, true, false, kFailed, {}},
    {"UnreachableFails", "", false, true, true, true, kFailed, {}},
    {"UnsignedNewerFails", kFullManifest, false, true, true, false, kFailed, {}},
    {"SignedPageWithoutVersionFails", "<html>Versions</html>", true, true, true, false, kFailed,
        {}},
    {"NewerAndNo", kFullManifest, true, false, true, false, kAsk, {}},
    {"NewerAndYes", kFullManifest, true, true, true, false, kAsk,
        {kOwnPath, kOwnPath, "http://h/glaro-1.6", "123456", "1", "800", "--fresh", "001006000",
            kHash, "", "", "", ""},
        true},
    {"EmptyValuesStayInTheirPlaces",
        "Version=001006000\nLocation=http://h/g\nSize=9\nFlag=\nParam=\n", true, true, true, false,
        kAsk,
        {kOwnPath, kOwnPath, "http://h/g", "9", "", "", "", "001006000", kHash, "", "", "", ""},
        true},
    {"ValuesWithQuotesAndSemicolonsStayOneArgument",
        "Version=001006000\nLocation=\"http://h/g;rm\"\nSize=9\nParam=a\"b\n", true, true, true,
        false, kAsk,
        {kOwnPath, kOwnPath, "\"http://h/g;rm\"", "9", "", "", "a\"b", "001006000", kHash, "", "",
            "", ""},
        true},
    {"FailedStartIsReportedAndGlaroStays", kFullManifest, true, true, false, false, kAsk,
        {kOwnPath, kOwnPath, "http://h/glaro-1.6", "123456", "1", "800", "--fresh", "001006000",
            kHash, "", "", "", ""},
        false, "アップデートプログラムを起動できませんでした"},
};

// The case name is used as the test name, so it may hold only letters, digits and underscores and
// must not occur twice.
INSTANTIATE_TEST_SUITE_P(Cases, OnOnlineUpdateTest, testing::ValuesIn(kCommandCases),
    [](const testing::TestParamInfo<CommandCase>& tpi) { return std::string(tpi.param.pszName); });

// An old manifest, validly signed and not yet expired, served once a newer one has been seen,
// never makes glaro say it is up to date: the highest version seen is kept and a lower one is a
// failed check. Without the file kept the same manifest says "up to date".
TEST(OnOnlineUpdateFreezeTest, NeverCallsALowerVersionThanSeenUpToDate)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTempDir dir;
    const std::string strSeen = dir.File("glaro-seen-version");
    CTestHttpServer server;
    // Manifest and signature are replaced together. With only one of them renewed, a step would
    // fail on its signature and say nothing about the version kept.
    const auto serve = [&](const std::string& strVersion) {
        const std::string strManifest = "glaro signed manifest\nVersion=" + strVersion
            + "\nLocation=http://h/g\nSize=9\n" + kFileLines;
        TestResponse response;
        response.strBody = strManifest;
        server.Serve("/version.txt", response);
        response.strBody = SignForTest(Publisher(), strManifest);
        server.Serve("/version.txt.sig", response);
    };
    // The steps depend on their order, because they share the kept file. Step one writes 001005000
    // and step two raises it to 001007000. From then on 001005000 and 001006000 lie below the kept
    // value and fail, although 001006000 is newer than the installed version. A failed check
    // leaves the file as it was.
    const struct {
        const char* pszServed;
        bool bKeep;
        const char* pszSaid;
        const char* pszKept;  // the file's text afterwards
    } kSteps[] = {
        {"001005000", true, kUpToDate, "001005000\n"},
        {"001007000", true, kAsk, "001007000\n"},  // the user says No
        {"001005000", true, kFailed, "001007000\n"},  // frozen: the 1.5 manifest again
        {"001006000", true, kFailed, "001007000\n"},  // newer than glaro, older than seen
        {"001007000", true, kAsk, "001007000\n"},
        {"001005000", false, kUpToDate, "001007000\n"},  // nothing kept: nothing to hold against
    };
    for (const auto& step : kSteps) {
        serve(step.pszServed);
        CFakeCommandHost host;
        host.m_bAnswerYes = false;
        UpdateCheckSource source{server.Url("/version.txt"), "001005000", Publisher().strPublicHex};
        // Without a file name the check neither compares with the kept version nor changes it, so
        // the last step still finds 001007000 in the file.
        if (step.bKeep)
            source.strSeenVersionFile = strSeen;
        OnOnlineUpdate(source, kOwnPath, host);
        ASSERT_EQ(host.m_vecShown.size(), 1u) << step.pszServed;
        EXPECT_EQ(host.m_vecShown[0].strText, step.pszSaid) << step.pszServed;
        EXPECT_EQ(ReadWholeFile(strSeen), step.pszKept) << step.pszServed;
        EXPECT_TRUE(host.m_vecStarted.empty());
    }
}

// A newer version is offered only to a user who could put it in place; on an installation the
// system owns (a root-owned folder used by a normal user) glaro says that updates come from the
// package manager, and starts nothing. Run as a normal user (nobody, when the test runs as root).
TEST(OnOnlineUpdateInstallTest, OffersOnlyWhatThisUserCouldInstall)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const bool bRoot = geteuid() == 0;
    // Taken before the fork: a child that made the pair itself would get a different key from the
    // one the parent signs with.
    const std::string strPublicHex = Publisher().strPublicHex;  // the children's key too
    struct Case {
        const char* pszName;
        mode_t nFolderMode;
        // Set where the file must belong to somebody other than the user who checks, which only
        // root can arrange.
        bool bRootOnly;
        const char* pszSaid;
    };
    // In a sticky folder everyone may create files, but only the owner of the file, the owner of
    // the folder or root may rename or remove one. The folder looks writable there, yet nobody
    // could not replace root's program file.
    const Case kCases[] = {
        {"a folder the user may write", 0777, false, kAsk},
        {"an installation the user may not write", 0555, false, kPackageManager},
        {"a sticky folder, the file another's", 01777, true, kPackageManager},
    };
    // Each case's child is forked before the server's thread exists: a child forked from a
    // process with threads may find a lock held by one of them and wait for it forever. It
    // reads the server's address from its pipe, checks, and writes what it was told back.
    struct Child {
        // Points into kCases, which is declared earlier and so outlives the children's records.
        const Case* pCase = nullptr;
        CTempDir dir;
        std::string strBin;
        pid_t pid = -1;
        int nToChild = -1;
        int nFromChild = -1;
    };
    std::vector<std::unique_ptr<Child>> vecChildren;
    for (const Case& c : kCases) {
        if (c.bRootOnly && !bRoot)
            continue;  // the file would be the user's own
        auto pChild = std::make_unique<Child>();
        pChild->pCase = &c;
        // Opens the outer folder for passing through; otherwise the user nobody might not reach
        // bin, and the mode of bin would not be what is tested.
        ASSERT_EQ(chmod(pChild->dir.Path().c_str(), 0755), 0);
        pChild->strBin = pChild->dir.File("bin");
        ASSERT_TRUE(std::filesystem::create_directory(pChild->strBin));
        const std::string strProgram = pChild->strBin + "/glaro";
        // The program is written before the folder's mode is set, since a normal user could not
        // create it under 0555.
        std::ofstream(strProgram) << "glaro";
        // chmod sets the exact mode, whereas the mode of a newly made folder is reduced by the
        // umask.
        ASSERT_EQ(chmod(pChild->strBin.c_str(), c.nFolderMode), 0);
        // Two pipes are needed as each carries data one way; index 0 is the reading end and index
        // 1 the writing end.
        int aToChild[2];
        int aFromChild[2];
        ASSERT_EQ(pipe(aToChild), 0);
        ASSERT_EQ(pipe(aFromChild), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(aToChild[1]);
            ::close(aFromChild[0]);
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. Exit code 77 tells the parent that the change was refused, and it turns
            // that into a skip.
            if (bRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(77);
            std::string strUrl;
            char buffer[256];
            // Reads until the end of input, which comes only when the last open copy of the
            // writing end is closed. That is why the child closes its own copy above.
            for (ssize_t n = 0; (n = read(aToChild[0], buffer, sizeof buffer)) > 0;)
                strUrl.append(buffer, static_cast<std::size_t>(n));
            CFakeCommandHost host;
            host.m_bAnswerYes = false;
            OnOnlineUpdate({strUrl, "001005000", strPublicHex}, strProgram, host);
            // Silence or more than one message becomes a question mark, which matches none of the
            // expected texts.
            std::string strSaid = host.m_vecShown.size() == 1 ? host.m_vecShown[0].strText : "?";
            if (!host.m_vecStarted.empty())
                strSaid += " (started)";
            (void)!write(aFromChild[1], strSaid.data(), strSaid.size());
            // _exit leaves without running destructors or exit handlers, so the child neither
            // removes the parent's temporary folders nor goes on with the remaining tests.
            _exit(0);
        }
        ::close(aToChild[0]);
        ::close(aFromChild[1]);
        pChild->pid = pid;
        pChild->nToChild = aToChild[1];
        pChild->nFromChild = aFromChild[0];
        vecChildren.push_back(std::move(pChild));
    }

    CTestHttpServer server;
    const std::string strManifest = "glaro signed manifest\nVersion=001006000\nLocation=http://h/g"
                                    "\nSize=9\n"
        + kFileLines;
    TestResponse response;
    response.strBody = strManifest;
    server.Serve("/version.txt", response);
    response.strBody = SignForTest(Publisher(), strManifest);
    server.Serve("/version.txt.sig", response);
    const std::string strUrl = server.Url("/version.txt");
    for (const auto& pChild : vecChildren) {
        // The close after the write marks the end of the address; without it the child would go on
        // reading and never start its check.
        EXPECT_EQ(write(pChild->nToChild, strUrl.data(), strUrl.size()),
            static_cast<ssize_t>(strUrl.size()));
        ::close(pChild->nToChild);
    }

    // One deadline covers all children together, so several hanging ones cannot add up to several
    // minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool bSkip = false;
    for (const auto& pChild : vecChildren) {
        std::string strSaid;
        char buffer[512];
        for (;;) {
            // The time left is worked out again for each round, because an answer may come in more
            // than one piece.
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                   .count();
            pollfd pfd{pChild->nFromChild, POLLIN, 0};
            // The test for nLeft comes first, since poll takes a negative timeout as waiting
            // without end.
            if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) <= 0) {
                ADD_FAILURE() << pChild->pCase->pszName << ": no answer within 60 s";
                // The killed child is still collected by waitpid below, where it also fails the
                // check for a normal exit.
                kill(pChild->pid, SIGKILL);
                break;
            }
            const ssize_t n = read(pChild->nFromChild, buffer, sizeof buffer);
            // A result of 0 means the child has closed its end, so the answer is complete.
            if (n <= 0)
                break;
            strSaid.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pChild->nFromChild);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pChild->pid, &nStatus, 0), pChild->pid);
        // Gives the owner write permission back, without which a normal user could not empty the
        // 0555 folder when it is removed.
        chmod(pChild->strBin.c_str(), 0755);
        if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 77) {
            // The skip is only noted here, so that the remaining children are still read and
            // collected.
            bSkip = true;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(nStatus)) << pChild->pCase->pszName;
        EXPECT_EQ(strSaid, pChild->pCase->pszSaid) << pChild->pCase->pszName;
    }
    if (bSkip)
        GTEST_SKIP() << "cannot become the user nobody to act as a normal user";
}

// A release that carries Update: glaro puts it in place of the updater beside it before starting
// it, checked as Update checks a file of the release, so even an Update that knows nothing of
// carried files is mended; a carried Update that fails its checks is not written and nothing is
// started.
TEST(OnOnlineUpdateCarriedUpdaterTest, PutsTheCarriedUpdateInPlaceFirst)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    const std::string strNewUpdater = "\x7f"
                                      "ELF the new Update "
        + std::string(3000, 'u');
    const std::span<const std::uint8_t> newBytes(
        reinterpret_cast<const std::uint8_t*>(strNewUpdater.data()), strNewUpdater.size());
    const TestKeyPair stranger = MakeTestKeyPair();
    // pSigner and pszStatementName shape the signature, strServed the downloaded body. A row
    // departs from the genuine one in one of them, so each refusal has a single cause.
    const struct {
        const char* pszName;
        std::string strServed;  // the body at the Updater URL
        const TestKeyPair* pSigner;
        const char* pszStatementName;
        bool bPlaced;
    } kCases[] = {
        {"genuine", strNewUpdater, &Publisher(), "Update", true},
        {"tampered", std::string(strNewUpdater).replace(100, 1, "X"), &Publisher(), "Update",
            false},
        {"signed by a stranger", strNewUpdater, &stranger, "Update", false},
        {"signed as glaro", strNewUpdater, &Publisher(), "glaro", false},
        {"cut short", strNewUpdater.substr(0, 1000), &Publisher(), "Update", false},
    };
    for (const auto& c : kCases) {
        CTempDir dir;
        std::filesystem::create_directories(dir.File("bin"));
        const std::string strProgram = dir.File("bin/glaro");
        const std::string strUpdater = dir.File("bin/Update");
        std::ofstream(strProgram) << "glaro";
        std::ofstream(strUpdater) << "old Update";
        ASSERT_EQ(chmod(strUpdater.c_str(), 0755), 0);
        CTestHttpServer server;
        // The manifest gives the size and hash of the genuine bytes in all rows. The tampered body
        // keeps its length of 3020 bytes and differs in one character, so its hash is wrong; the
        // cut one has only 1000 bytes.
        const std::string strManifest = "glaro signed manifest\nVersion=001006000\nLocation="
            + server.Url("/r/glaro") + "\nSize=9\n" + kFileLines + "Updater="
            + server.Url("/r/Update") + "\nUpdaterSize=" + std::to_string(strNewUpdater.size())
            + "\nUpdaterSHA256=" + Sha256Hex(newBytes) + "\n";
        TestResponse response;
        response.strBody = strManifest;
        server.Serve("/version.txt", response);
        response.strBody = SignForTest(Publisher(), strManifest);
        server.Serve("/version.txt.sig", response);
        response.strBody = c.strServed;
        server.Serve("/r/Update", response);
        // The statement ties together name, platform, version and content. It is made over the
        // genuine bytes even when another body is served, and lies under .file.sig, apart from the
        // manifest's .sig.
        response.strBody = SignForTest(
            *c.pSigner, FileStatement(c.pszStatementName, kPlatform, "001006000", newBytes));
        server.Serve("/r/Update.file.sig", response);

        CFakeCommandHost host;
        // The user has to say yes, as the carried updater is put in place only on the way to a
        // start.
        host.m_bAnswerYes = true;
        OnOnlineUpdate(
            {server.Url("/version.txt"), "001005000", Publisher().strPublicHex}, strProgram, host);

        // After a refusal the old updater must be there with its full text, not emptied or half
        // replaced.
        EXPECT_EQ(ReadWholeFile(strUpdater), c.bPlaced ? strNewUpdater : "old Update") << c.pszName;
        // The question comes first in all rows; a refused updater adds the error message checked
        // below.
        ASSERT_EQ(host.m_vecShown.size(), c.bPlaced ? 1u : 2u) << c.pszName;
        EXPECT_EQ(host.m_vecShown[0].strText, kAsk);
        EXPECT_EQ(host.m_vecStarted.size(), c.bPlaced ? 1u : 0u) << c.pszName;
        if (!c.bPlaced) {
            EXPECT_EQ(host.m_vecShown[1].strText, "アップデートプログラムを更新できませんでした");
        }
    }
}

// The cancel button ends a check the server never answers, without a word and without a start.
TEST(OnOnlineUpdateCancelTest, CancelEndsASilentOrDrippingCheckQuietly)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    // The silent server holds its answer back for 60 s. The dripping one sends one byte every 100
    // ms, so 100000 bytes would take 10000 s, and a limit on the silence between bytes alone would
    // not end it.
    for (const bool bDrip : {false, true}) {
        CTestHttpServer server;
        TestResponse response;
        response.strBody = bDrip ? std::string(100000, 'x') : "Version=001006000\r\n";
        response.nPiece = bDrip ? 1 : 0;
        response.nPieceGapMs = bDrip ? 100 : 0;
        response.nDelayMs = bDrip ? 0 : 60000;
        server.Serve("/version.txt", response);
        CFakeCommandHost host;
        host.m_nCancelAfterMs = 300;
        const auto start = std::chrono::steady_clock::now();
        OnOnlineUpdate(
            {server.Url("/version.txt"), "001005000", Publisher().strPublicHex}, kOwnPath, host);
        // 10 s is far more than the 300 ms before the cancel and far less than either answer
        // needs, so a slow machine passes but waiting for the server does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << bDrip;
        // A cancelled check shows no failure message, unlike one ended by the deadline.
        EXPECT_TRUE(host.m_vecShown.empty()) << bDrip;
        EXPECT_TRUE(host.m_vecStarted.empty()) << bDrip;
    }
}

// Without a cancel, a manifest that never ends or never comes is a failed check within the
// deadline.
TEST(OnOnlineUpdateCancelTest, DeadlineEndsASilentCheckAsFailed)
{
    GLARO_SKIP_WITHOUT_LOOPBACK();
    CTestHttpServer server;
    TestResponse response;
    response.strBody = "Version=001006000\r\n";
    response.nDelayMs = 60000;
    server.Serve("/version.txt", response);
    CFakeCommandHost host;
    UpdateCheckSource source{server.Url("/version.txt"), "001005000", Publisher().strPublicHex};
    // The deadline of 1 s runs out long before the answer due after 60 s, so the check ends as
    // failed without a cancel.
    source.limits.nDeadlineMs = 1000;
    OnOnlineUpdate(source, kOwnPath, host);
    ASSERT_EQ(host.m_vecShown.size(), 1u);
    EXPECT_EQ(host.m_vecShown[0].strText, kFailed);
}

TEST(UpdaterPathTest, LiesBesideTheOwnProgram)
{
    // The last part of the path is replaced. A program in the root folder keeps its single slash,
    // and a name without a slash gives a path in the current folder.
    EXPECT_EQ(UpdaterPathBeside("/usr/lib/glaro/glaro"), "/usr/lib/glaro/Update");
    EXPECT_EQ(UpdaterPathBeside("/glaro"), "/Update");
    EXPECT_EQ(UpdaterPathBeside("glaro"), "./Update");
}

// An installed glaro lives in <prefix>/bin with its updater in <prefix>/libexec/glaro; a copy in
// the build's run folder has the updater beside it, and that one wins.
TEST(UpdaterPathTest, FindsTheInstalledHelperWhenNoneIsBeside)
{
    CTempDir prefix;
    const std::string strBin = prefix.File("bin");
    // bin must exist first: the helper folder's path goes through it and back up, and the system
    // cannot resolve that through a missing folder.
    ASSERT_EQ(::mkdir(strBin.c_str(), 0755), 0);
    // Where the build installs Update, seen from the programs' folder ("../libexec/glaro/").
    const std::string strHelperFolder = strBin + "/" + kUpdaterFromProgramFolder;
    std::error_code error;
    std::filesystem::create_directories(strHelperFolder, error);
    ASSERT_FALSE(error) << error.message();
    const std::string strOwn = strBin + "/glaro";
    // The folder constant ends in a slash, so the name is added directly. The path keeps its ../
    // part, and the comparison below is by text, so UpdaterPath must return it in the same
    // unshortened form.
    const std::string strInstalled = strHelperFolder + "Update";

    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "nothing anywhere: the path beside";

    std::ofstream(strInstalled) << "#!/bin/sh\n";
    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "not executable: not taken";
    // The mode is the only thing that changes between the two checks around this line, so it alone
    // decides whether the installed helper is taken.
    ASSERT_EQ(::chmod(strInstalled.c_str(), 0755), 0);
    EXPECT_EQ(UpdaterPath(strOwn), strInstalled);

    // Both places now hold an executable Update, so the result shows which one is preferred.
    std::ofstream(strBin + "/Update") << "#!/bin/sh\n";
    ASSERT_EQ(::chmod((strBin + "/Update").c_str(), 0755), 0);
    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "the one beside wins";
}

}  // namespace
