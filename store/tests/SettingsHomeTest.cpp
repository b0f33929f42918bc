// SPDX-License-Identifier: GPL-3.0-or-later
// Where both front ends keep their settings: the current folder's glaro.ini, else the user's own
// configuration folder, made when missing.

#include "store/SettingsHome.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Sets (or, with nullopt, removes) an environment variable for one test; the old value comes back.
class CEnvValue {
public:
    // Keeps the bare pointer pszName for the destructor, so the name must outlive the object; the
    // tests below pass string literals.
    CEnvValue(const char* pszName, const std::optional<std::string>& value) : m_pszName(pszName)
    {
        // The old value is copied before anything is changed, because setenv or unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* pszOld = std::getenv(pszName); pszOld != nullptr)
            m_old = pszOld;
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    ~CEnvValue()
    {
        // An empty m_old means the variable was not set before. It is then removed rather than set
        // to "", since the cases below treat unset and empty as separate inputs.
        if (m_old)
            setenv(m_pszName, m_old->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    CEnvValue(const CEnvValue&) = delete;
    CEnvValue& operator=(const CEnvValue&) = delete;

private:
    const char* m_pszName;
    std::optional<std::string> m_old;
};

struct HomeCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* pszName;
    bool bCurrentHasIni;
    // Values relative to the test's folder start with '@' (replaced by its path); null: unset.
    const char* pszConfigHome;
    const char* pszHome;
    const char* pszExpected;  // "@cwd" or a folder under the test's folder
    bool bMade;  // the expected folder is made by the call
};

// Keeps null and "" apart: null gives nullopt (unset), "" stays an empty value. With root /tmp/t,
// "@/config" becomes /tmp/t/config, while "config" has no '@' and stays a relative path.
std::optional<std::string> Resolve(const char* pszValue, const std::string& strRoot)
{
    if (pszValue == nullptr)
        return std::nullopt;
    std::string strValue = pszValue;
    if (!strValue.empty() && strValue.front() == '@')
        strValue = strRoot + strValue.substr(1);
    return strValue;
}

class SettingsHomeTest : public testing::TestWithParam<HomeCase> {};

}  // namespace

TEST_P(SettingsHomeTest, FolderFollowsTheCurrentIniAndTheEnvironment)
{
    const HomeCase& c = GetParam();
    CTempDir dir;
    // Paths are compared as strings below, and the system reports the current folder with symbolic
    // links resolved, so the root has to be in that form too.
    const std::string strRoot = fs::canonical(dir.Path()).string();
    const std::string strCwd = strRoot + "/cwd";
    fs::create_directories(strCwd);
    if (c.bCurrentHasIni) {
        ASSERT_TRUE(WriteWholeFile(strCwd + "/glaro.ini", ""));
    }
    // Declared after dir, so it is destroyed before the temporary folder is, as are the two
    // environment values.
    CCurrentDir cwd(strCwd);
    CEnvValue config("XDG_CONFIG_HOME", Resolve(c.pszConfigHome, strRoot));
    CEnvValue home("HOME", Resolve(c.pszHome, strRoot));
    // "@cwd" has to be tested before Resolve is used, which would only strip the '@' and join
    // "cwd" to the root without a slash. The dereference needs a pszExpected that is not null.
    const std::string strExpected
        = std::string(c.pszExpected) == "@cwd" ? strCwd : *Resolve(c.pszExpected, strRoot);

    // Only named: nothing is made.
    const std::string strNamed = SettingsFolder(false);
    EXPECT_EQ(strNamed, strExpected);
    // At this point the expected folder may exist only if it is the current one, which the test
    // made itself.
    EXPECT_EQ(fs::exists(strExpected), strExpected == strCwd);

    EXPECT_EQ(SettingsFolder(true), strExpected);
    ASSERT_TRUE(fs::is_directory(strExpected));
    if (c.bMade) {
        struct stat st {};
        ASSERT_EQ(stat(strExpected.c_str(), &st), 0);
        // The mask drops the file-type bits but keeps the set-id and sticky bits, so exactly
        // owner-only access is required.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Asked again, the same folder.
    EXPECT_EQ(SettingsFolder(true), strExpected);
}

// Rows expecting "@cwd" have bMade false because the test makes that folder. The relative "config"
// and the empty value both fall through to HOME, giving .config/glaro below it; with no usable
// HOME either, the current folder is left.
const HomeCase kHomeCases[] = {
    {"CurrentIniWins", true, "@/config", "@/home", "@cwd", false},
    {"ConfigHome", false, "@/config", "@/home", "@/config/glaro", true},
    {"ConfigHomeWithoutHome", false, "@/config", nullptr, "@/config/glaro", true},
    {"RelativeConfigHomeIsIgnored", false, "config", "@/home", "@/home/.config/glaro", true},
    {"EmptyConfigHomeIsIgnored", false, "", "@/home", "@/home/.config/glaro", true},
    {"HomeAlone", false, nullptr, "@/home", "@/home/.config/glaro", true},
    {"NeitherVariable", false, nullptr, nullptr, "@cwd", false},
    {"EmptyHome", false, "", "", "@cwd", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsHomeTest, testing::ValuesIn(kHomeCases),
    [](const testing::TestParamInfo<HomeCase>& param) { return std::string(param.param.pszName); });

TEST(SettingsHomeExistingTest, AnExistingFolderIsUsedAsItIs)
{
    CTempDir dir;
    const std::string strRoot = fs::canonical(dir.Path()).string();
    fs::create_directories(strRoot + "/config/glaro");
    // Set explicitly, since the mode create_directories gives depends on the umask. 0755 differs
    // from the 0700 of a newly made folder, so a changed mode would show.
    fs::permissions(strRoot + "/config/glaro", fs::perms(0755));
    CCurrentDir cwd(strRoot);
    CEnvValue config("XDG_CONFIG_HOME", strRoot + "/config");
    EXPECT_EQ(SettingsFolder(true), strRoot + "/config/glaro");
    EXPECT_EQ(fs::status(strRoot + "/config/glaro").permissions(), fs::perms(0755));
}

TEST(SettingsHomeExistingTest, AFolderThatCannotBeMadeLeavesTheCurrentOne)
{
    CTempDir dir;
    const std::string strRoot = fs::canonical(dir.Path()).string();
    // A regular file stands where the configuration folder should be, so no folder can be made
    // below it whatever rights the test runs with.
    ASSERT_TRUE(WriteWholeFile(strRoot + "/a-file", "not a folder"));
    CCurrentDir cwd(strRoot);
    CEnvValue config("XDG_CONFIG_HOME", strRoot + "/a-file");
    // Naming alone does not discover the obstacle; only the call that tries to make the folder
    // falls back to the current one.
    EXPECT_EQ(SettingsFolder(false), strRoot + "/a-file/glaro");
    EXPECT_EQ(SettingsFolder(true), strRoot);
}
