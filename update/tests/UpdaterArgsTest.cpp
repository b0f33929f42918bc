// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdaterArgs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    const char* pszName;
    std::vector<std::string> vecArgs;
    bool bAccepted;
    std::uint32_t nSize, nFlag, nDelay;
    std::string strParam;
    std::string strVersion = {};
    // The ninth to thirteenth: hash, endorsements, the carried Update's URL, size and hash.
    std::vector<std::string> vecRelease = {"", "", "", "0", ""};
};

void PrintTo(const ArgsCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

class ParseUpdaterArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseUpdaterArgsTest, ReadsFieldsWithDefaults)
{
    const ArgsCase& c = GetParam();
    UpdaterArgs args;
    ASSERT_EQ(ParseUpdaterArgs(c.vecArgs, args), c.bAccepted);
    if (!c.bAccepted)
        return;
    EXPECT_EQ(args.strCaller, c.vecArgs[0]);
    EXPECT_EQ(args.strTarget, c.vecArgs[1]);
    EXPECT_EQ(args.strUrl, c.vecArgs[2]);
    EXPECT_EQ(args.nSize, c.nSize);
    EXPECT_EQ(args.nFlag, c.nFlag);
    EXPECT_EQ(args.nDelay, c.nDelay);
    EXPECT_EQ(args.strParam, c.strParam);
    EXPECT_EQ(args.strVersion, c.strVersion);
    EXPECT_EQ((std::vector<std::string>{args.strSha256, args.strEndorsements, args.strUpdaterUrl,
                  std::to_string(args.nUpdaterSize), args.strUpdaterSha256}),
        c.vecRelease);
}

const ArgsCase kArgsCases[] = {
    {"NoArguments", {}, false, 0, 0, 0, ""},
    {"ThreeArguments", {"/a/glaro", "/a/glaro", "http://h/g"}, false, 0, 0, 0, ""},
    {"FourArguments", {"/a/glaro", "/a/glaro", "http://h/g", "1000"}, true, 1000, 0, 500, ""},
    {"AllSeven", {"/a/c", "/a/t", "http://h/g", "1000", "3", "20", "--x y"}, true, 1000, 3, 20,
        "--x y"},
    {"EighthIsTheVersion", {"c", "t", "u", "1", "2", "3", "p", "001006000"}, true, 1, 2, 3, "p",
        "001006000"},
    {"ThirteenWithTheCarriedUpdate",
        {"c", "t", "u", "1", "2", "3", "p", "001006000", "ab", "k,s;k2,s2", "http://h/Update",
            "4096", "cd", "ignored"},
        true, 1, 2, 3, "p", "001006000", {"ab", "k,s;k2,s2", "http://h/Update", "4096", "cd"}},
    {"CarriedUpdateSizeNoNumber",
        {"c", "t", "u", "1", "2", "3", "p", "v", "ab", "", "http://h/U", "-1", ""}, true, 1, 2, 3,
        "p", "v", {"ab", "", "http://h/U", "0", ""}},
    {"NinthIsTheHash", {"c", "t", "u", "1", "2", "3", "p", "v", "extra"}, true, 1, 2, 3, "p", "v",
        {"extra", "", "", "0", ""}},
    {"EmptyValuesKeepDefaults", {"c", "t", "", "", "", "", ""}, true, 0, 0, 500, ""},
    {"NonNumericKeepsDefaults", {"c", "t", "u", "big", "x1", "soon"}, true, 0, 0, 500, ""},
    {"LeadingDigitsCount", {"c", "t", "u", "12abc", " 2", "+40ms"}, true, 12, 2, 40, ""},
    {"NegativeIsNoNumber", {"c", "t", "u", "-5", "-1", "-100"}, true, 0, 0, 500, ""},
    {"HugeSaturates", {"c", "t", "u", "99999999999", "4294967296"}, true, 4294967295u, 4294967295u,
        500, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseUpdaterArgsTest, testing::ValuesIn(kArgsCases),
    [](const testing::TestParamInfo<ArgsCase>& tpi) { return std::string(tpi.param.pszName); });

// The new program gets exactly the signed words: split at space and tab only, and never an option
// (glaro takes none; every one would be the toolkit's) nor the value that follows one.
TEST(SplitProgramParamTest, SplitsAtAsciiBlanksOnlyAndPassesOnlyPlainWords)
{
    const struct {
        std::string strParam;
        std::vector<std::string> vecExpected;
    } kCases[] = {
        {"", {}},
        {"--fresh", {}},
        {" a\tb  c ", {"a", "b", "c"}},
        // Vertical tab, U+3000 and U+00A0 are not blanks here: one argument each.
        {"a\vb", {"a\vb"}},
        {"a\xe3\x80\x80-platform", {"a\xe3\x80\x80-platform"}},
        {"a\xc2\xa0"
         "b",
            {"a\xc2\xa0"
             "b"}},
        {"\"a b\"", {"\"a", "b\""}},  // quotes group nothing
        {"x -platform offscreen", {"x"}},
        {"-platformpluginpath=/tmp --platform=xcb -plugin evdev -style=fusion -stylesheet=a.qss y",
            {"y"}},
        // Every option of the toolkit, named or not, with its value as the next piece or after '='.
        {"a -display :1 b -reverse -session=1234_5 c -qwindowgeometry 10x10 d",
            {"a", "b", "c", "d"}},
        {"-reverse -display :0", {}},
        {"-name\tglaro2 e", {"e"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(SplitProgramParam(c.strParam), c.vecExpected) << c.strParam;
}

}  // namespace
