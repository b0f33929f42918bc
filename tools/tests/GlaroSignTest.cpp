// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "test_support/TestFiles.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"
#include "update/UpdateConfig.h"
#include "update/VersionManifest.h"

namespace {

// What one run of the command left behind. The default nExit of -1 survives when the pipe cannot
// be opened, and since the tests expect 0, 1 or 2, such a run fails its check instead of passing
// by accident.
struct RunResult {
    int nExit = -1;
    std::string strOut;
};

// Runs glaro-sign with the arguments (each quoted for the shell) and captures its output.
RunResult RunSign(const std::vector<std::string>& vecArgs)
{
    // Single quotes keep the shell from acting on characters such as the ?, # and blank used in
    // later arguments. An argument must not hold a single quote itself, as that would end the
    // quoting.
    std::string strCommand = std::string("'") + GLARO_SIGN_PROGRAM + "'";
    for (const std::string& strArg : vecArgs)
        strCommand += " '" + strArg + "'";
    // popen captures standard output alone; dropping standard error keeps the messages of expected
    // refusals out of the test run's own output.
    strCommand += " 2>/dev/null";
    RunResult result;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
        return result;
    char buffer[256];
    std::size_t nRead = 0;
    // Reads to the end before pclose, so the command can finish writing. Appending by count rather
    // than as a C string keeps zero bytes.
    while ((nRead = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        result.strOut.append(buffer, nRead);
    const int nStatus = pclose(pPipe);
    // pclose gives a wait status, not the exit code, so it has to be unpacked; an end by signal
    // becomes -1.
    result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

// A view that owns nothing. Passing a temporary, as in Bytes(ReadWholeFile(...)), works because
// the temporary lives until the end of the full expression; keeping such a span in a variable
// would leave it dangling.
std::span<const std::uint8_t> Bytes(const std::string& str)
{
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
}

// Runs the real command for key and signature, then checks the result with the library's
// VerifyDetachedSignature, so the two sides must agree on file format, key text and signature.
TEST(GlaroSignTest, KeyGenThenSignGivesWhatTheUpdaterTrusts)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    std::ofstream(strProgram, std::ios::binary) << std::string(5000, '\x7f') << "program";

    const RunResult keygen = RunSign({"keygen", strSecret});
    ASSERT_EQ(keygen.nExit, 0);
    // 64 hex digits of the public key plus one trailing character, which substr(0, 64) cuts off
    // below.
    ASSERT_EQ(keygen.strOut.size(), 65u);
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    struct stat st {};
    ASSERT_EQ(stat(strSecret.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
    // The mask 0777 strips the file type bits from st_mode, leaving the permissions: read and
    // write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(RunSign({"sign", strSecret, strProgram}).nExit, 0);
    const std::string strSignature = ReadWholeFile(strProgram + ".sig");
    // The signature file holds the 64 raw bytes, not hex text.
    EXPECT_EQ(strSignature.size(), 64u);
    EXPECT_TRUE(VerifyDetachedSignature(
        Bytes(ReadWholeFile(strProgram)), Bytes(strSignature), strPublicHex));

    // A second key pair does not verify the first one's signature.
    const RunResult other = RunSign({"keygen", dir.File("other.key")});
    ASSERT_EQ(other.nExit, 0);
    // Program and signature are the same as in the successful check above, so the key alone
    // accounts for the refusal.
    EXPECT_FALSE(VerifyDetachedSignature(
        Bytes(ReadWholeFile(strProgram)), Bytes(strSignature), other.strOut.substr(0, 64)));
}

// Exit code 1 stands for a well-formed command that is refused, 2 for a command line with parts
// missing.
TEST(GlaroSignTest, RefusesToOverwriteKeysOrSignWithoutAValidKey)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    std::ofstream(strProgram) << "program";
    ASSERT_EQ(RunSign({"keygen", strSecret}).nExit, 0);
    // Kept to compare after the second keygen: the exit code alone would not show that the
    // existing key survived.
    const std::string strKey = ReadWholeFile(strSecret);

    EXPECT_EQ(RunSign({"keygen", strSecret}).nExit, 1);
    EXPECT_EQ(ReadWholeFile(strSecret), strKey);

    const std::string strBadKey = dir.File("bad.key");
    std::ofstream(strBadKey) << "not a key";
    EXPECT_EQ(RunSign({"sign", strBadKey, strProgram}).nExit, 1);
    EXPECT_EQ(RunSign({"sign", dir.File("missing.key"), strProgram}).nExit, 1);
    EXPECT_EQ(RunSign({"sign", strSecret, dir.File("missing")}).nExit, 1);
    struct stat st {};
    // The two runs with an unusable key named strProgram, so a signature made by either would be
    // at this path. This only proves something as long as no successful sign of strProgram comes
    // earlier in the test.
    EXPECT_NE(stat((strProgram + ".sig").c_str(), &st), 0);

    EXPECT_EQ(RunSign({}).nExit, 2);
    EXPECT_EQ(RunSign({"sign", strSecret}).nExit, 2);
}

// publish makes the whole release: a manifest that verifies and reads back as the values given,
// and a program signature that binds the file to its version.
TEST(GlaroSignPublishTest, WritesASignedManifestAndAVersionBoundRelease)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    const RunResult keygen = RunSign({"keygen", strSecret});
    ASSERT_EQ(keygen.nExit, 0);
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    // The key pair must exist before the program is built, because publish compares the embedded
    // key with the signing key and the embedded version with --version. Filler on both sides means
    // the markers have to be found inside other bytes. The length is 3000 + 34 + 82 + 10 = 3126
    // bytes.
    const std::string strBinary = std::string(3000, '\x7f') + "glaro-installed-version=001006000;"
        + "glaro-update-key=" + strPublicHex + ";" + std::string(10, 'z');
    std::ofstream(strProgram, std::ios::binary) << strBinary;

    const std::string strOut = dir.File("release");
    // The test does not create the release folder, so publish has to. The URL names a folder; the
    // program's file name is appended to it for Location.
    ASSERT_EQ(RunSign({"publish", "--key", strSecret, "--version", "001006000", "--url",
                          "https://example.org/glaro/1.6.0/", "--out", strOut, "--param", "fresh",
                          strProgram})
                  .nExit,
        0);

    const std::string strManifest = ReadWholeFile(strOut + "/version.txt");
    EXPECT_TRUE(strManifest.starts_with("glaro signed manifest\n"));
    EXPECT_TRUE(VerifyDetachedSignature(
        Bytes(strManifest), Bytes(ReadWholeFile(strOut + "/version.txt.sig")), strPublicHex));
    VersionManifest manifest;
    // Flag and Delay were not given on the command line, so the values 1 and 500 expected below
    // are the defaults of publish. Size is decimal text, here "3126".
    ReadVersionManifest(Bytes(strManifest), manifest);
    EXPECT_STREQ(manifest.Version, "001006000");
    EXPECT_STREQ(manifest.Location, "https://example.org/glaro/1.6.0/glaro");
    EXPECT_EQ(manifest.Size, std::to_string(strBinary.size()));
    EXPECT_STREQ(manifest.Flag, "1");
    EXPECT_STREQ(manifest.Delay, "500");
    EXPECT_STREQ(manifest.Param, "fresh");
    // Read line by line as glaro reads it, it names the program file's hash and platform too.
    VersionManifest strict;
    // An assertion rather than an expectation, since the fields compared next mean nothing if
    // reading failed.
    ASSERT_TRUE(ReadSignedManifest(Bytes(strManifest), strict));
    EXPECT_STREQ(strict.Location, "https://example.org/glaro/1.6.0/glaro");
    EXPECT_EQ(strict.Sha256, Sha256Hex(Bytes(strBinary)));
    EXPECT_STREQ(strict.Platform, kPlatform);

    EXPECT_EQ(ReadWholeFile(strOut + "/glaro"), strBinary);
    const std::string strSig = ReadWholeFile(strOut + "/glaro.sig");
    // One signature is held against three messages. It fits the statement for 001006000, but
    // neither the same file under 001005000 nor the bare file bytes. The sign command differs
    // here: its .sig covers the file's bytes directly.
    EXPECT_TRUE(VerifyDetachedSignature(
        Bytes(ReleaseStatement("001006000", Bytes(strBinary))), Bytes(strSig), strPublicHex));
    EXPECT_FALSE(VerifyDetachedSignature(
        Bytes(ReleaseStatement("001005000", Bytes(strBinary))), Bytes(strSig), strPublicHex));
    EXPECT_FALSE(VerifyDetachedSignature(Bytes(strBinary), Bytes(strSig), strPublicHex));
    // The statement this release's Update checks names the file and its platform as well.
    const std::string strFileSig = ReadWholeFile(strOut + "/glaro.file.sig");
    EXPECT_TRUE(VerifySignedMessage(SignedKind::File,
        Bytes(FileStatement("glaro", kPlatform, "001006000", Bytes(strBinary))), Bytes(strFileSig),
        strPublicHex));
    // Each pair changes one field of the statement and keeps the other, so name and platform are
    // shown to be bound separately. The second pair relies on kPlatform being something other than
    // windows-arm64.
    for (const auto& [pszName, pszPlatform] :
        {std::pair{"Update", kPlatform}, std::pair{"glaro", "windows-arm64"}}) {
        EXPECT_FALSE(VerifySignedMessage(SignedKind::File,
            Bytes(FileStatement(pszName, pszPlatform, "001006000", Bytes(strBinary))),
            Bytes(strFileSig), strPublicHex))
            << pszName << " " << pszPlatform;
    }
}

// Starts from one good program and key and spoils one thing per case. A refusal must give exit
// code 1 and must not leave a manifest behind.
TEST(GlaroSignPublishTest, RefusesWhatCouldNotBeVerifiedOrWouldBeMisread)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    const RunResult keygen = RunSign({"keygen", strSecret});
    ASSERT_EQ(keygen.nExit, 0);
    const std::string strKeyMarker = "glaro-update-key=" + keygen.strOut.substr(0, 64) + ";";
    std::ofstream(strProgram, std::ios::binary)
        << "bin glaro-installed-version=001006000;" << strKeyMarker;
    // A program that would strand its users: no version, no key, another key.
    const std::string strUnmarked = dir.File("plain");
    // Carries the right key marker, so the version marker is the one thing it lacks; the next two
    // files likewise have a correct version and fail on the key alone.
    std::ofstream(strUnmarked, std::ios::binary) << "a program without its version" << strKeyMarker;
    const std::string strKeyless = dir.File("keyless");
    std::ofstream(strKeyless, std::ios::binary) << "bin glaro-installed-version=001006000;";
    const std::string strOtherKey = dir.File("otherkey");
    std::ofstream(strOtherKey, std::ios::binary)
        << "bin glaro-installed-version=001006000;"
        << "glaro-update-key=" << std::string(64, 'a') << ";";
    // Endorsements that do not end at the signing key, or are no endorsements.
    const std::string strNotEndorsing = dir.File("not-endorsing.txt");
    // Has the lengths of a public key and a signature in hex (64 and 128 digits), so it is not as
    // plainly malformed as the garbage file below.
    std::ofstream(strNotEndorsing) << std::string(64, 'a') << "," << std::string(128, 'b') << "\n";
    const std::string strGarbage = dir.File("garbage.txt");
    std::ofstream(strGarbage) << "Endorse me\n";
    std::filesystem::create_directory(dir.File("other"));
    // Same file name as the program but in another folder: the clash is in the name, not the path.
    const std::string strSameName = dir.File("other/glaro");
    std::ofstream(strSameName) << "an updater";
    // A secret key others may read is refused, though it is the right one.
    const std::string strSharedKey = dir.File("shared.key");
    std::filesystem::copy_file(strSecret, strSharedKey);
    // Set explicitly after the copy, as chmod is not subject to the umask. Compared with the 0600
    // that keygen gives, 0640 adds just the group's read bit.
    ASSERT_EQ(chmod(strSharedKey.c_str(), 0640), 0);
    // One row per refusal. An empty strProgramFile or strKeyFile means the good one, so a row
    // names a file only when that file is what is wrong. The expiry of 3651 is one day more than
    // ten years of 365 days.
    const struct {
        const char* pszWhy;
        std::vector<std::string> vecArgs;
        std::string strProgramFile = {};
        std::string strKeyFile = {};
    } kCases[] = {
        {"query in the URL", {"--url", "https://h/dl?file=", "--version", "001006000"}},
        {"fragment in the URL", {"--url", "https://h/dl#x", "--version", "001006000"}},
        {"no scheme", {"--url", "h/dl", "--version", "001006000"}},
        {"plain http", {"--url", "http://example.org/dl", "--version", "001006000"}},
        {"plain http to a name that merely starts like loopback",
            {"--url", "http://127.example.org/dl", "--version", "001006000"}},
        {"version not nine digits", {"--url", "https://h/dl", "--version", "1.6.0"}},
        {"version other than the program's", {"--url", "https://h/dl", "--version", "001007000"}},
        {"Param with a blank",
            {"--url", "https://h/dl", "--version", "001006000", "--param", "a b"}},
        {"Param an option",
            {"--url", "https://h/dl", "--version", "001006000", "--param", "-platform=xcb"}},
        {"endorsements of another key",
            {"--url", "https://h/dl", "--version", "001006000", "--endorse", strNotEndorsing}},
        {"endorsements that are none",
            {"--url", "https://h/dl", "--version", "001006000", "--endorse", strGarbage}},
        {"the carried Update under the program's own name",
            {"--url", "https://h/dl", "--version", "001006000", "--updater", strSameName}},
        {"no expiry", {"--url", "https://h/dl", "--version", "001006000", "--expires", "0"}},
        {"expiry beyond ten years",
            {"--url", "https://h/dl", "--version", "001006000", "--expires", "3651"}},
        {"Flag not a number", {"--url", "https://h/dl", "--version", "001006000", "--flag", "x"}},
        {"URL holding a key name", {"--url", "https://h/Size=1", "--version", "001006000"}},
        {"program without a version marker", {"--url", "https://h", "--version", "001006000"},
            strUnmarked},
        {"program without the key", {"--url", "https://h", "--version", "001006000"}, strKeyless},
        {"program trusting another key", {"--url", "https://h", "--version", "001006000"},
            strOtherKey},
        {"secret key readable by its group", {"--url", "https://h", "--version", "001006000"}, "",
            strSharedKey},
    };
    // The same command with the good program and key makes a release: each refusal is its own.
    ASSERT_EQ(RunSign({"publish", "--key", strSecret, "--out", dir.File("good"), "--url",
                          "https://h", "--version", "001006000", strProgram})
                  .nExit,
        0);
    // The cases share the folder "out", separate from "good" where the successful run wrote. A
    // manifest let through by one case would therefore also fail the existence check of the cases
    // after it.
    for (const auto& c : kCases) {
        std::vector<std::string> vecArgs = {"publish", "--key",
            c.strKeyFile.empty() ? strSecret : c.strKeyFile, "--out", dir.File("out")};
        vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
        // The program file goes last, after the row's options, as in the successful command above.
        vecArgs.push_back(c.strProgramFile.empty() ? strProgram : c.strProgramFile);
        EXPECT_EQ(RunSign(vecArgs).nExit, 1) << c.pszWhy;
        EXPECT_FALSE(std::filesystem::exists(dir.File("out/version.txt"))) << c.pszWhy;
    }
    EXPECT_EQ(RunSign({"publish", "--key", strSecret, "--version", "001006000", strProgram}).nExit,
        2);  // --url and --out missing
}

// The manifest counts from when it is signed for the days asked; refresh signs the same release
// again with a fresh time and nothing else changed, and only with the key it was signed with.
TEST(GlaroSignRefreshTest, SignsTheSameReleaseFreshly)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const RunResult keygen = RunSign({"keygen", strSecret});
    ASSERT_EQ(keygen.nExit, 0);
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    const std::string strOther = dir.File("other.key");
    ASSERT_EQ(RunSign({"keygen", strOther}).nExit, 0);
    const std::string strProgram = dir.File("glaro");
    std::ofstream(strProgram, std::ios::binary)
        << "bin glaro-installed-version=001006000;glaro-update-key=" << strPublicHex << ";";
    const std::string strOut = dir.File("release");
    const std::string strManifestFile = strOut + "/version.txt";

    // Reads both files anew on each call, so it serves before and after the refresh. The text is
    // loaded once, so the bytes verified are the bytes parsed, and manifest is left untouched when
    // the signature does not verify.
    const auto read = [&](VersionManifest& manifest) {
        const std::string strText = ReadWholeFile(strManifestFile);
        return VerifySignedMessage(SignedKind::Manifest, Bytes(strText),
                   Bytes(ReadWholeFile(strManifestFile + ".sig")), strPublicHex)
            && ReadSignedManifest(Bytes(strText), manifest);
    };
    // Taken before publish so that Issued can be bracketed by two clock readings. The bounds are
    // inclusive because the whole run may fall within one second.
    const std::int64_t nBefore = std::time(nullptr);
    ASSERT_EQ(RunSign({"publish", "--key", strSecret, "--version", "001006000", "--url",
                          "https://h/1.6", "--out", strOut, "--expires", "2", strProgram})
                  .nExit,
        0);
    VersionManifest published;
    ASSERT_TRUE(read(published));
    const std::int64_t nIssued = std::stoll(published.Issued);
    EXPECT_GE(nIssued, nBefore);
    EXPECT_LE(nIssued, std::time(nullptr));
    // Both fields are seconds in decimal text: --expires 2 gives 2 * 86400 = 172800.
    EXPECT_EQ(std::stoll(published.Expires) - nIssued, 2 * 86400);
    const std::string strPublished = ReadWholeFile(strManifestFile);

    // Another key, or a manifest that no longer verifies, is not refreshed.
    EXPECT_EQ(RunSign({"refresh", "--key", strOther, strOut}).nExit, 1);
    EXPECT_EQ(ReadWholeFile(strManifestFile), strPublished);
    std::string strTampered = strPublished;
    // publish ran without --flag, so the line reads Flag=1. The replacement has the same length
    // and changes one digit; were the text absent, replace would throw and fail the test.
    strTampered.replace(strTampered.find("Flag=1"), 6, "Flag=3");
    std::ofstream(strManifestFile, std::ios::binary | std::ios::trunc) << strTampered;
    // Uses the right key, so the refusal comes from the altered manifest no longer matching its
    // signature.
    EXPECT_EQ(RunSign({"refresh", "--key", strSecret, strOut}).nExit, 1);
    // Puts the signed bytes back; without this the refresh below would be refused too. The
    // temporary stream closes at the end of the statement, so the command sees the complete file.
    std::ofstream(strManifestFile, std::ios::binary | std::ios::trunc) << strPublished;

    ASSERT_EQ(RunSign({"refresh", "--key", strSecret, "--expires", "9", strOut}).nExit, 0);
    VersionManifest refreshed;
    ASSERT_TRUE(read(refreshed));
    // Not strictly greater, since publish and refresh can happen in the same second.
    EXPECT_GE(std::stoll(refreshed.Issued), nIssued);
    EXPECT_EQ(std::stoll(refreshed.Expires) - std::stoll(refreshed.Issued), 9 * 86400);
    // Every other line stays as it was.
    const auto withoutTimes = [](const std::string& strText) {
        std::string strKept;
        std::size_t nPos = 0;
        while (nPos < strText.size()) {
            // Takes the line with its newline. If the last line has none, find gives npos and the
            // minimum falls back to the last character: for "a\nb" the ends are 2 and then 3, the
            // size, which stops the loop. size() - 1 cannot wrap, as the loop body never runs on
            // empty text.
            const std::size_t nEnd = std::min(strText.find('\n', nPos), strText.size() - 1) + 1;
            const std::string strLine = strText.substr(nPos, nEnd - nPos);
            if (!strLine.starts_with("Issued=") && !strLine.starts_with("Expires="))
                strKept += strLine;
            nPos = nEnd;
        }
        return strKept;
    };
    EXPECT_EQ(withoutTimes(ReadWholeFile(strManifestFile)), withoutTimes(strPublished));
    // Shows that the filter really removed something; if the time lines had other names, the
    // comparison above would not be testing what it claims.
    EXPECT_NE(withoutTimes(strPublished), strPublished);
}

}  // namespace
