// SPDX-License-Identifier: GPL-3.0-or-later
// The reports of a run in shards as a set: --gallery-from writes the page only from a whole set,
// and says what is missing otherwise.

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineFixtures.h"
#include "converter/ConvertEngine.h"

namespace {

using test_cases::PrintTo;

struct Finished {
    int nExit = -1;
    std::string strErr;
};

// glaro-cli with vecArgs in the current folder, to its end; stdout to /dev/null.
Finished RunCliHere(const std::vector<std::string>& vecArgs)
{
    const std::string strErr = "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int nOut = open("/dev/null", O_WRONLY);
        const int nErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (nOut < 0 || nErr < 0)
            _exit(127);
        dup2(nOut, STDOUT_FILENO);
        dup2(nErr, STDERR_FILENO);
        std::vector<std::string> vecCopy = vecArgs;
        std::vector<char*> vecArgv{const_cast<char*>(GLARO_CLI_PATH)};
        for (std::string& strArg : vecCopy)
            vecArgv.push_back(strArg.data());
        vecArgv.push_back(nullptr);
        execv(GLARO_CLI_PATH, vecArgv.data());
        _exit(127);
    }
    int nStatus = 0;
    Finished finished;
    if (waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus))
        finished.nExit = WEXITSTATUS(nStatus);
    finished.strErr = ReadBytes(strErr);
    return finished;
}

struct SetCase {
    const char* pszName;
    std::vector<int> vecGiven;  // the shards whose reports are given
    int nCutShard;  // -1, or the shard whose report loses its last line
    bool bOtherSettings;  // shard 1 was run with another quality
    bool bRunAgain;  // shard 1 was run a second time, keeping what the first one wrote
    int nExit;
    const char* pszStderr;
};

const SetCase kSets[] = {
    {"Whole", {0, 1, 2}, -1, false, false, 0, "gallery page with 6 pictures from 3 reports"},
    {"OneShardMissing", {0, 2}, -1, false, false, 1, "1 of 3 shards' reports are missing"},
    {"CutAtALineEnd", {0, 1, 2}, 2, false, false, 1, "the report has no end line"},
    {"OtherSettings", {0, 1, 2}, -1, true, false, 1, "another run than"},
    {"ShardRunAgain", {0, 1, 2}, -1, false, true, 0, "gallery page with 6 pictures from 3 reports"},
};

class ReportSetTest : public InOutFolderTest, public testing::WithParamInterface<SetCase> {};

TEST_P(ReportSetTest, PageOnlyFromAWholeSet)
{
    const SetCase& c = GetParam();
    // Two pictures in each of the three shards.
    std::vector<int> vecInShard(3, 0);
    for (int i = 0; i < 200 && (vecInShard[0] < 2 || vecInShard[1] < 2 || vecInShard[2] < 2); ++i) {
        const std::string strName = "p" + std::to_string(i) + ".bmp";
        int& nCount = vecInShard[static_cast<std::size_t>(ShardOf(strName, 3))];
        if (nCount >= 2)
            continue;
        ++nCount;
        ASSERT_TRUE(WritePicture(In(strName), 14, 10, "BMP"));
    }
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    std::vector<std::string> vecPage = {"--html", "1", "-o", "out", "--gallery-from"};
    for (int nShard = 0; nShard < 3; ++nShard) {
        const std::string strReport = "r" + std::to_string(nShard) + ".jsonl";
        std::vector<std::string> vecArgs = {"--existing", "skip", "--shard",
            std::to_string(nShard) + "/3", "--report", strReport, "-o", "out"};
        if (c.bOtherSettings && nShard == 1)
            vecArgs.insert(vecArgs.end(), {"--quality", "90"});
        vecArgs.push_back("in");
        for (int nRun = 0; nRun < (c.bRunAgain && nShard == 1 ? 2 : 1); ++nRun) {
            const Finished shard = RunCliHere(vecArgs);
            ASSERT_EQ(shard.nExit, 0) << shard.strErr;
        }
        if (nShard == c.nCutShard) {
            std::string strText = ReadBytes(strReport);
            strText.pop_back();
            strText.resize(strText.rfind('\n') + 1);
            ASSERT_TRUE(WriteText(strReport, strText));
        }
    }
    for (const int nShard : c.vecGiven)
        vecPage.push_back("r" + std::to_string(nShard) + ".jsonl");
    const Finished page = RunCliHere(vecPage);
    EXPECT_EQ(page.nExit, c.nExit) << page.strErr;
    EXPECT_NE(page.strErr.find(c.pszStderr), std::string::npos) << page.strErr;
    EXPECT_EQ(PathExists(Out("index.htm")), c.nExit == 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, ReportSetTest, testing::ValuesIn(kSets), test_cases::CaseName());

using KeptOnPageTest = InOutFolderTest;

// A run again with the skip choice keeps every picture and writes the page the first run wrote:
// a kept picture whose output is there is on it.
TEST_F(KeptOnPageTest, RunAgainKeepsThePageWhole)
{
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    const std::vector<std::string> vecArgs
        = {"--existing", "skip", "--html", "1", "-o", "out", "in"};
    const Finished first = RunCliHere(vecArgs);
    ASSERT_EQ(first.nExit, 0) << first.strErr;
    const std::string strPage = ReadBytes(Out("index.htm"));
    ASSERT_NE(strPage.find("a.bmp"), std::string::npos) << strPage;
    const Finished again = RunCliHere(vecArgs);
    ASSERT_EQ(again.nExit, 0) << again.strErr;
    EXPECT_EQ(ReadBytes(Out("index.htm")), strPage);
}

}  // namespace
