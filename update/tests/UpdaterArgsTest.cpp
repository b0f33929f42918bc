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
}

const ArgsCase kArgsCases[] = {
    {"NoArguments", {}, false, 0, 0, 0, ""},
    {"ThreeArguments", {"/a/glaro", "/a/glaro", "http://h/g"}, false, 0, 0, 0, ""},
    {"FourArguments", {"/a/glaro", "/a/glaro", "http://h/g", "1000"}, true, 1000, 0, 500, ""},
    {"AllSeven", {"/a/c", "/a/t", "http://h/g", "1000", "3", "20", "--x y"}, true, 1000, 3, 20,
        "--x y"},
    {"ExtraArgumentsIgnored", {"c", "t", "u", "1", "2", "3", "p", "extra"}, true, 1, 2, 3, "p"},
    {"EmptyValuesKeepDefaults", {"c", "t", "", "", "", "", ""}, true, 0, 0, 500, ""},
    {"NonNumericKeepsDefaults", {"c", "t", "u", "big", "x1", "soon"}, true, 0, 0, 500, ""},
    {"LeadingDigitsCount", {"c", "t", "u", "12abc", " 2", "+40ms"}, true, 12, 2, 40, ""},
    {"NegativeIsNoNumber", {"c", "t", "u", "-5", "-1", "-100"}, true, 0, 0, 500, ""},
    {"HugeSaturates", {"c", "t", "u", "99999999999", "4294967296"}, true, 4294967295u, 4294967295u,
        500, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseUpdaterArgsTest, testing::ValuesIn(kArgsCases),
    [](const testing::TestParamInfo<ArgsCase>& tpi) { return std::string(tpi.param.pszName); });

}  // namespace
