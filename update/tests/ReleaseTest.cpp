// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Release.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support/TestFiles.h"

namespace {

using namespace std::string_literals;

// Checks the text side of a release: the statement that gets signed, the version marker searched
// for in a program's bytes, the address of a signature and the nine-digit version form. Bytes
// lends a string's storage as a byte view without copying it, so the string must outlive the span.
// A temporary argument lives until the end of the full expression, which is long enough for the
// calls made here.
std::span<const std::uint8_t> Bytes(const std::string& str)
{
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
}

TEST(ReleaseStatementTest, NamesVersionSizeAndHash)
{
    // SHA-256 of "abc".
    EXPECT_EQ(ReleaseStatement("001006000", Bytes("abc")),
        "glaro release\nVersion=001006000\nSize=3\n"
        "SHA256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    EXPECT_NE(
        ReleaseStatement("001006000", Bytes("abc")), ReleaseStatement("001005000", Bytes("abc")));
}

TEST(InstalledVersionTest, TakesTheFirstCompleteMarker)
{
    const struct {
        // The rows with zero bytes need the s suffix, since a plain literal would end at the first
        // one.
        std::string strFile;
        bool bFound;
        std::string strVersion;
    } kCases[] = {
        {"\x7f"
         "ELF\0\0glaro-installed-version=001005000;\0"s,
            true, "001005000"},
        // The bare prefix (as the search code holds it) comes first in a program file.
        {"glaro-installed-version=\0glaro-installed-version=001006002;"s, true, "001006002"},
        {"glaro-installed-version=00100500;", false, ""},
        {"glaro-installed-version=0010050001;", false, ""},
        {"glaro-installed-version=001005000", false, ""},
        {"", false, ""},
    };
    for (const auto& c : kCases) {
        std::string strVersion;
        // strVersion is new for each row, so the next check also shows that a failed search leaves
        // it empty.
        EXPECT_EQ(FindInstalledVersion(Bytes(c.strFile), strVersion), c.bFound) << c.strFile;
        EXPECT_EQ(strVersion, c.strVersion) << c.strFile;
    }

    CTempDir dir;
    std::string strVersion;
    EXPECT_FALSE(ReadInstalledVersion(dir.File("missing"), strVersion));
    {
        // The temporary stream closes at the semicolon, so the file is complete before it is read.
        std::ofstream(dir.File("glaro"), std::ios::binary)
            << std::string(200000, 'x') << "glaro-installed-version=002000001;";
    }
    EXPECT_TRUE(ReadInstalledVersion(dir.File("glaro"), strVersion));
    EXPECT_EQ(strVersion, "002000001");
}

TEST(SignatureUrlTest, SigGoesAtTheEndOfThePath)
{
    EXPECT_EQ(SignatureUrlOf("http://h/glaro"), "http://h/glaro.sig");
    EXPECT_EQ(SignatureUrlOf("https://h:8/a/version.txt"), "https://h:8/a/version.txt.sig");
    EXPECT_EQ(SignatureUrlOf("http://h/glaro?v=1.6"), "http://h/glaro.sig?v=1.6");
    EXPECT_EQ(SignatureUrlOf("http://h/glaro#top"), "http://h/glaro.sig#top");
    // With both marks present, .sig goes before the first of them.
    EXPECT_EQ(SignatureUrlOf("h/glaro?x#y"), "h/glaro.sig?x#y");
}

TEST(VersionTextTest, NineDigitsExactly)
{
    EXPECT_TRUE(IsVersionText("001005000"));
    EXPECT_FALSE(IsVersionText("1.5.0"));
    EXPECT_FALSE(IsVersionText("00100500"));
    EXPECT_FALSE(IsVersionText("0010050000"));
    EXPECT_FALSE(IsVersionText("00100500a"));
}

}  // namespace
