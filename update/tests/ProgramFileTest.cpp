#include "update/ProgramFile.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { None, MissingFolder, FileSizeLimit, TargetIsFolder };

struct ReplaceCase {
    const char* pszName;
    bool bOldTarget;
    bool bOldBackup;
    Fault fault;
    bool bExpectOk;
    std::map<std::string, std::string> expectedFiles;  // the folder afterwards: name -> content
};

void PrintTo(const ReplaceCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

const std::string kOld = "old program";
const std::string kOlderBackup = "older backup";
const std::string kNew(4000, 'N');

void WriteFile(const std::string& strPath, const std::string& strContent)
{
    std::ofstream(strPath, std::ios::binary) << strContent;
}

std::map<std::string, std::string> FilesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()]
            = entry.is_regular_file() ? ReadWholeFile(entry.path().string()) : "<folder>";
    }
    return files;
}

class ReplaceProgramFileTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceProgramFileTest, NeverLeavesTheTargetIncomplete)
{
    const ReplaceCase& c = GetParam();
    CTempDir dir;
    const std::string strTarget
        = c.fault == Fault::MissingFolder ? dir.File("missing/glaro") : dir.File("glaro");
    if (c.bOldTarget) {
        WriteFile(strTarget, kOld);
        ASSERT_EQ(chmod(strTarget.c_str(), 0750), 0);
    }
    if (c.bOldBackup)
        WriteFile(strTarget + ".bakup", kOlderBackup);
    if (c.fault == Fault::TargetIsFolder)
        fs::create_directory(strTarget);

    std::string strErr;
    bool bOk = false;
    {
        std::optional<CFileSizeLimit> limit;
        if (c.fault == Fault::FileSizeLimit)
            limit.emplace(1024);
        bOk = ReplaceProgramFile(
            strTarget, {reinterpret_cast<const std::uint8_t*>(kNew.data()), kNew.size()}, strErr);
    }

    EXPECT_EQ(bOk, c.bExpectOk) << strErr;
    EXPECT_EQ(strErr.empty(), c.bExpectOk) << strErr;
    EXPECT_EQ(FilesIn(dir.Path()), c.expectedFiles);
    if (c.bExpectOk) {
        struct stat st {};
        ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
        const mode_t umaskNow = umask(0);
        umask(umaskNow);
        EXPECT_EQ(st.st_mode & 07777, c.bOldTarget ? 0750u : (0777u & ~umaskNow));
    }
}

const ReplaceCase kReplaceCases[] = {
    {"NoOldFileMakesNoBackup", false, false, Fault::None, true, {{"glaro", kNew}}},
    {"OldFileBecomesTheBackup", true, false, Fault::None, true,
        {{"glaro", kNew}, {"glaro.bakup", kOld}}},
    {"OlderBackupIsReplaced", true, true, Fault::None, true,
        {{"glaro", kNew}, {"glaro.bakup", kOld}}},
    {"MissingFolderFails", false, false, Fault::MissingFolder, false, {}},
    {"WriteFailureLeavesEverythingAsItWas", true, true, Fault::FileSizeLimit, false,
        {{"glaro", kOld}, {"glaro.bakup", kOlderBackup}}},
    {"TargetThatIsAFolderIsRefused", false, false, Fault::TargetIsFolder, false,
        {{"glaro", "<folder>"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceProgramFileTest, testing::ValuesIn(kReplaceCases),
    [](const testing::TestParamInfo<ReplaceCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
