#include "update/UpdateCommand.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestFiles.h"
#include "TestHttpServer.h"

namespace {

class CFakeCommandHost : public IUpdateCommandHost {
public:
    struct Shown {
        Icon icon;
        std::string strText;
        std::string strCaption;
    };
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
        m_vecStarted.emplace_back(strProgram, vecArgs);
        return m_bStartSucceeds;
    }
    void RequestClose() override { ++m_nCloseRequests; }
};

constexpr const char* kOwnPath = "/opt/glaro app/bin/glaro";
const std::string kFullManifest
    = "Version=001006000\r\nName=glaro\r\nLocation=http://h/glaro-1.6\r\nSize=123456\r\n"
      "Param=--fresh\r\nDelay=800\r\nFlag=1\r\n";

struct CommandCase {
    const char* pszName;
    std::string strManifest;  // empty: nothing is served (a 404 page)
    bool bAnswerYes;
    bool bStartSucceeds;
    bool bUnreachable;
    bool bAsks;  // the manifest names a newer version
    std::vector<std::string> vecExpectedArgs;  // empty: nothing is started and glaro stays open
};

void PrintTo(const CommandCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class OnOnlineUpdateTest : public testing::TestWithParam<CommandCase> {};

TEST_P(OnOnlineUpdateTest, AsksStartsAndCloses)
{
    const CommandCase& c = GetParam();
    CTestHttpServer server;
    if (!c.strManifest.empty()) {
        TestResponse response;
        response.strBody = c.strManifest;
        server.Serve("/glaro/version.txt", response);
    }
    const std::string strUrl = c.bUnreachable
        ? "http://127.0.0.1:" + std::to_string(CTestHttpServer::UnusedPort()) + "/version.txt"
        : server.Url("/glaro/version.txt");
    CFakeCommandHost host;
    host.m_bAnswerYes = c.bAnswerYes;
    host.m_bStartSucceeds = c.bStartSucceeds;

    OnOnlineUpdate(strUrl, "001005000", kOwnPath, host);

    ASSERT_EQ(host.m_vecShown.size(), 1u);
    if (c.bAsks) {
        EXPECT_EQ(host.m_vecShown[0].icon, IUpdateCommandHost::Icon::Question);
        EXPECT_EQ(host.m_vecShown[0].strText,
            "新しいバージョンが見つかりました。今すぐアップデートしますか？");
        EXPECT_EQ(host.m_vecShown[0].strCaption, "新しいバージョンのダウンロード");
    } else {
        EXPECT_EQ(host.m_vecShown[0].icon, IUpdateCommandHost::Icon::Information);
        EXPECT_EQ(host.m_vecShown[0].strText, "最新のバージョンがインストールされています");
        EXPECT_EQ(host.m_vecShown[0].strCaption, "バージョンの確認");
    }
    if (c.vecExpectedArgs.empty()) {
        EXPECT_TRUE(host.m_vecStarted.empty());
        EXPECT_EQ(host.m_nCloseRequests, 0);
    } else {
        ASSERT_EQ(host.m_vecStarted.size(), 1u);
        EXPECT_EQ(host.m_vecStarted[0].first, "/opt/glaro app/bin/Update");
        EXPECT_EQ(host.m_vecStarted[0].second, c.vecExpectedArgs);
        EXPECT_EQ(host.m_nCloseRequests, 1);
    }
}

const CommandCase kCommandCases[] = {
    {"SameVersionIsUpToDate", "Version=001005000\r\nLocation=http://h/x\r\n", true, true, false,
        false, {}},
    {"OlderVersionIsUpToDate", "Version=001004999\r\n", true, true, false, false, {}},
    {"NoVersionIsUpToDate", "", true, true, false, false, {}},
    {"UnreachableIsUpToDate", "", true, true, true, false, {}},
    {"NewerAndNo", kFullManifest, false, true, false, true, {}},
    {"NewerAndYes", kFullManifest, true, true, false, true,
        {kOwnPath, kOwnPath, "http://h/glaro-1.6", "123456", "1", "800", "--fresh"}},
    {"EmptyValuesStayInTheirPlaces", "Version=001006000\nLocation=http://h/g\nFlag=\nParam=\n",
        true, true, false, true, {kOwnPath, kOwnPath, "http://h/g", "", "", "", ""}},
    {"ValuesWithQuotesAndSemicolonsStayOneArgument",
        "Version=001006000\nLocation=\"http://h/g;rm\"\nParam=a\"b\n", true, true, false, true,
        {kOwnPath, kOwnPath, "\"http://h/g;rm\"", "", "", "", "a\"b"}},
    {"FailedStartStillCloses", kFullManifest, true, false, false, true,
        {kOwnPath, kOwnPath, "http://h/glaro-1.6", "123456", "1", "800", "--fresh"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OnOnlineUpdateTest, testing::ValuesIn(kCommandCases),
    [](const testing::TestParamInfo<CommandCase>& tpi) { return std::string(tpi.param.pszName); });

TEST(UpdaterPathTest, LiesBesideTheOwnProgram)
{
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
    const std::string strLibexec = prefix.File("libexec");
    ASSERT_EQ(::mkdir(strBin.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(strLibexec.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((strLibexec + "/glaro").c_str(), 0755), 0);
    const std::string strOwn = strBin + "/glaro";
    const std::string strInstalled = strLibexec + "/glaro/Update";

    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "nothing anywhere: the path beside";

    std::ofstream(strInstalled) << "#!/bin/sh\n";
    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "not executable: not taken";
    ASSERT_EQ(::chmod(strInstalled.c_str(), 0755), 0);
    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/../libexec/glaro/Update");

    std::ofstream(strBin + "/Update") << "#!/bin/sh\n";
    ASSERT_EQ(::chmod((strBin + "/Update").c_str(), 0755), 0);
    EXPECT_EQ(UpdaterPath(strOwn), strBin + "/Update") << "the one beside wins";
}

}  // namespace
