// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/TextSearch.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// "あ" is E3 81 82 and "い" E3 81 84 in UTF-8.
#define A_JP "\xE3\x81\x82"
// Macros, so that they join with neighbouring literals: "x" A_JP "y" is one string of five bytes.
// The two characters differ only in their last byte.
#define I_JP "\xE3\x81\x84"

struct ContainsCase {
    const char* pszCase;
    const char* pszPattern;
    const char* pszText;
    bool bExpected;
};
void PrintTo(const ContainsCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class ContainsTest : public testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsTest, FindsWholeCharactersOnly)
{
    const ContainsCase& c = GetParam();
    EXPECT_EQ(c.bExpected, CTextSearch().Contains(c.pszPattern, c.pszText));
}

// A match must begin and end at character borders. In E3 81 82 the bytes 81 82 start inside the
// character, and E3 81 ends inside it, so neither is found. A byte that is not valid UTF-8 counts
// as a unit of its own. "\xFF" and "ab" are separate literals because a hex escape would otherwise
// swallow the following a and b.
const ContainsCase kContainsCases[] = {
    {"AtStart", "ab", "abc", true},
    {"AtEnd", "bc", "abc", true},
    {"WholeText", "abc", "abc", true},
    {"LongerThanText", "abcd", "abc", false},
    {"Absent", "x", "abc", false},
    {"EmptyTextHasNothing", "x", "", false},
    {"EmptyPatternIsEverywhere", "", "abc", true},
    {"CaseMatters", "ABC", "abc", false},
    {"MultibytePattern", A_JP, "x" A_JP "y", true},
    {"TailBytesOfACharacterDoNotMatch", "\x81\x82", A_JP, false},
    {"TailBytesAcrossCharacters", "\x82\xE3", A_JP A_JP, false},
    {"TruncatedPatternDoesNotMatchAWholeCharacter", "\xE3\x81", A_JP, false},
    {"DifferentCharacterSameLead", A_JP, I_JP, false},
    {"AfterAnInvalidByte", "ab",
        "\xFF"
        "ab",
        true},
    {"AfterATruncatedSequence", "a",
        "\xE3"
        "a",
        true},
    {"InvalidBytesMatchThemselves", "\xFF", "a\xFF", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, ContainsTest, testing::ValuesIn(kContainsCases),
    [](const testing::TestParamInfo<ContainsCase>& tpi) { return std::string(tpi.param.pszCase); });

// Null is not treated like "": an empty pattern is found everywhere, a null one nowhere.
TEST(ContainsNullTest, NullArgumentsFindNothing)
{
    EXPECT_FALSE(CTextSearch().Contains(nullptr, "abc"));
    EXPECT_FALSE(CTextSearch().Contains("a", nullptr));
}

struct ExtractCase {
    const char* pszCase;
    const char* pszPattern;
    std::string strText;  // the buffer handed over (not terminated when nTextLen is given)
    std::size_t nTextLen;  // 0: the text is NUL-terminated
    // A size n leaves n - 2 bytes for the value, so 256 gives at most 254; sizes 1 and 2 both
    // leave room for the terminator only.
    std::size_t nOutSize;  // 0: unlimited
    // Characters passed over between the pattern and the value, in any order and number; null
    // skips nothing.
    const char* pszSkip;
    // Characters that end the value. A non-null string, even "", also makes a line end stop it;
    // with null the value runs on across line ends.
    const char* pszStop;
    bool bFound;
    std::string strValue;
};
void PrintTo(const ExtractCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class ExtractTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTest, CopiesTheValueAfterThePattern)
{
    const ExtractCase& c = GetParam();
    // The text lies in a buffer without a terminator when its length is given.
    std::vector<char> vecText(c.strText.begin(), c.strText.end());
    // Length 0 tells Extract to look for the terminator, so one is added for those cases only.
    if (c.nTextLen == 0)
        vecText.push_back('\0');
    constexpr char kGuard = '#';
    // 1024 stands in for "unlimited" and must exceed the longest value in the table, which has 300
    // bytes.
    const std::size_t nRoom = c.nOutSize != 0 ? c.nOutSize : 1024;
    // The 16 extra bytes lie behind the size passed to Extract and must still hold the guard
    // afterwards.
    std::vector<char> vecOut(nRoom + 16, kGuard);

    const bool bFound = CTextSearch().Extract(
        c.pszPattern, vecText.data(), c.nTextLen, vecOut.data(), c.nOutSize, c.pszSkip, c.pszStop);
    ASSERT_EQ(c.bFound, bFound);
    if (c.bFound) {
        EXPECT_EQ(c.strValue, vecOut.data());
    } else {
        // The first byte still being the guard shows that not even an empty string was stored.
        EXPECT_EQ(kGuard, vecOut[0]) << "nothing is written when the pattern is missing";
    }
    for (std::size_t i = nRoom; i < vecOut.size(); ++i)
        ASSERT_EQ(kGuard, vecOut[i]) << "written past the output size at " << i;
    // Without an output buffer the call only tests presence.
    EXPECT_EQ(c.bFound,
        CTextSearch().Extract(
            c.pszPattern, vecText.data(), c.nTextLen, nullptr, c.nOutSize, c.pszSkip, c.pszStop));
}

// Must stay above kExtractCases: objects in one source file are initialised in order of
// definition, and the table copies this string. Its 300 bytes exceed the 254 that an output size
// of 256 allows.
const std::string kLongTail(300, 'v');

// In "Version = 1.4.0\r\n" the skip set passes " = " and the '\r' ends the value. Length 9 covers
// just "key=value", and length 3 hides the b of "aaab". An output size of 6 leaves 4 bytes: one
// 3-byte character fits, and the second is dropped whole rather than cut after one byte.
const ExtractCase kExtractCases[] = {
    {"ManifestLine", "Version", "Version = 1.4.0\r\n", 0, 64, "= \t", " \t", true, "1.4.0"},
    {"ManifestTabsAndNoLineEnd", "Size", "Size\t=\t12345", 0, 64, "= \t", " \t", true, "12345"},
    {"StopCharacterEndsValue", "Param", "Param=a b", 0, 64, "=", " ", true, "a"},
    {"LineFeedEndsValueWhenStopsGiven", "k", "k=v\nrest", 0, 64, "=", "", true, "v"},
    {"LineEndsKeptWithoutStops", "k", "k=v\r\nrest", 0, 64, "=", nullptr, true, "v\r\nrest"},
    {"FirstOccurrenceCounts", "k=", "k=1;k=2", 0, 64, nullptr, ";", true, "1"},
    {"RunsToEndLimitedBySizeMinusTwo", "__SP_", "x__SP_" + kLongTail, 0, 256, nullptr, nullptr,
        true, std::string(254, 'v')},
    {"UnlimitedOutput", "__SP_", "__SP_" + kLongTail, 0, 0, nullptr, nullptr, true, kLongTail},
    {"PatternEndsText", "end", "the end", 0, 16, nullptr, nullptr, true, ""},
    {"PatternIsWholeText", "abc", "abc", 0, 16, nullptr, nullptr, true, ""},
    {"SkipRunsToEnd", "k", "k===", 0, 16, "=", nullptr, true, ""},
    {"Missing", "zz", "abc", 0, 16, nullptr, nullptr, false, ""},
    {"OutputSizeOneHoldsOnlyTerminator", "k", "kvalue", 0, 1, nullptr, nullptr, true, ""},
    {"OutputSizeTwoHoldsOnlyTerminator", "k", "kvalue", 0, 2, nullptr, nullptr, true, ""},
    {"GivenLengthBoundsSearch", "key=", "key=valueGARBAGE", 9, 64, nullptr, nullptr, true, "value"},
    {"GivenLengthShorterThanPattern", "key=", "key=value", 3, 64, nullptr, nullptr, false, ""},
    {"GivenLengthHidesLaterMatch", "b", "aaab", 3, 64, nullptr, nullptr, false, ""},
    {"GivenLengthWithEmbeddedNul", "k", std::string("x\0k=v", 5), 5, 64, "=", nullptr, true, "v"},
    {"CutNeverSplitsACharacter", "k", "k" A_JP A_JP, 0, 6, nullptr, nullptr, true, A_JP},
    {"PatternInsideACharacterIsNoMatch", "\x82=", A_JP "=1", 0, 16, nullptr, nullptr, false, ""},
    {"MultibyteValueAfterPattern", "name=", "name=" A_JP I_JP "\n", 0, 64, nullptr, "\t", true,
        A_JP I_JP},
};
INSTANTIATE_TEST_SUITE_P(Cases, ExtractTest, testing::ValuesIn(kExtractCases),
    [](const testing::TestParamInfo<ExtractCase>& tpi) { return std::string(tpi.param.pszCase); });

struct ReplaceCase {
    const char* pszCase;
    const char* pszPattern;
    const char* pszValue;
    const char* pszText;
    bool bResult;
    std::string strExpected;
};
void PrintTo(const ReplaceCase& c, std::ostream* pOs)
{
    *pOs << c.pszCase;
}

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

// Runs each case through the string form and the bounded form, which must agree, then again with a
// buffer one byte too small.
TEST_P(ReplaceTest, ReplacesEveryOccurrenceLeftToRight)
{
    const ReplaceCase& c = GetParam();
    // Old content shows that the output is replaced and not appended to, and that it is emptied
    // when Replace fails.
    std::string strOut = "stale";
    EXPECT_EQ(c.bResult, CTextSearch().Replace(c.pszPattern, c.pszValue, c.pszText, strOut));
    EXPECT_EQ(c.strExpected, strOut);

    // The bounded form gives the same result when it fits exactly, and refuses one byte less.
    const std::size_t nFit = c.strExpected.size() + 1;
    // nFit counts the terminator; the 8 bytes behind it keep the index checks inside the vector.
    std::vector<char> vecOut(nFit + 8, '#');
    EXPECT_EQ(
        c.bResult, CTextSearch().Replace(c.pszPattern, c.pszValue, c.pszText, vecOut.data(), nFit));
    EXPECT_EQ(c.strExpected, vecOut.data());
    // A case that fails anyway, such as the empty pattern, would say nothing about the size check.
    if (c.bResult) {
        // Refilled so that the result of the fitting call cannot pass for output of this one.
        std::fill(vecOut.begin(), vecOut.end(), '#');
        EXPECT_FALSE(
            CTextSearch().Replace(c.pszPattern, c.pszValue, c.pszText, vecOut.data(), nFit - 1));
        // For an empty result nFit - 1 is 0, so there is no room even for a terminator and no
        // string to look at.
        if (nFit > 1) {
            EXPECT_STREQ("", vecOut.data()) << "no partial result";
        }
        // Index nFit - 1 is the first byte behind the shortened buffer.
        EXPECT_EQ('#', vecOut[nFit - 1]) << "nothing written past the buffer";
    }
}

// The text is scanned once from the left, and inserted values are not looked at again. "aabab"
// keeps its first a, then replaces ab twice, giving "axx"; "aaa" uses up two letters for one b and
// keeps the third. In the tail-byte case the 81 82 inside the character stays, while the loose
// pair after it becomes X.
const ReplaceCase kReplaceCases[] = {
    {"EveryOccurrence", "ab", "x", "aabab", true, "axx"},
    {"EmptyValueRemoves", "ab", "", "aabab", true, "a"},
    {"AbsentCopiesUnchanged", "zz", "x", "abc", true, "abc"},
    {"ValueIsNotSearchedAgain", "a", "aa", "aaa", true, "aaaaaa"},
    {"OccurrencesDoNotOverlap", "aa", "b", "aaa", true, "ba"},
    {"LongerValue", "__FILE__", "photo.jpg", "<img src=\"__FILE__\">", true,
        "<img src=\"photo.jpg\">"},
    {"EmptyTextGivesEmpty", "a", "b", "", true, ""},
    {"EmptyPatternFails", "", "x", "abc", false, ""},
    {"MultibytePattern", A_JP, "a", I_JP A_JP I_JP, true, I_JP "a" I_JP},
    {"TailBytesOfACharacterAreNotReplaced", "\x81\x82", "X", A_JP "\x81\x82", true, A_JP "X"},
    {"InvalidBytesCopiedUnchanged", "b", "c",
        "\xFF"
        "b\xE3",
        true,
        "\xFF"
        "c\xE3"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest, testing::ValuesIn(kReplaceCases),
    [](const testing::TestParamInfo<ReplaceCase>& tpi) { return std::string(tpi.param.pszCase); });

}  // namespace
