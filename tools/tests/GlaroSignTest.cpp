#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "TestFiles.h"
#include "update/Signature.h"

namespace {

struct RunResult {
    int nExit = -1;
    std::string strOut;
};

// Runs glaro-sign with the arguments (each quoted for the shell) and captures its output.
RunResult RunSign(const std::vector<std::string>& vecArgs)
{
    std::string strCommand = std::string("'") + GLARO_SIGN_PROGRAM + "'";
    for (const std::string& strArg : vecArgs)
        strCommand += " '" + strArg + "'";
    strCommand += " 2>/dev/null";
    RunResult result;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
        return result;
    char buffer[256];
    std::size_t nRead = 0;
    while ((nRead = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        result.strOut.append(buffer, nRead);
    const int nStatus = pclose(pPipe);
    result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

std::span<const std::uint8_t> Bytes(const std::string& str)
{
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
}

TEST(GlaroSignTest, KeyGenThenSignGivesWhatTheUpdaterTrusts)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    std::ofstream(strProgram, std::ios::binary) << std::string(5000, '\x7f') << "program";

    const RunResult keygen = RunSign({"keygen", strSecret});
    ASSERT_EQ(keygen.nExit, 0);
    ASSERT_EQ(keygen.strOut.size(), 65u);
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    struct stat st {};
    ASSERT_EQ(stat(strSecret.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(RunSign({"sign", strSecret, strProgram}).nExit, 0);
    const std::string strSignature = ReadWholeFile(strProgram + ".sig");
    EXPECT_EQ(strSignature.size(), 64u);
    EXPECT_TRUE(VerifyDetachedSignature(
        Bytes(ReadWholeFile(strProgram)), Bytes(strSignature), strPublicHex));

    // A second key pair does not verify the first one's signature.
    const RunResult other = RunSign({"keygen", dir.File("other.key")});
    ASSERT_EQ(other.nExit, 0);
    EXPECT_FALSE(VerifyDetachedSignature(
        Bytes(ReadWholeFile(strProgram)), Bytes(strSignature), other.strOut.substr(0, 64)));
}

TEST(GlaroSignTest, RefusesToOverwriteKeysOrSignWithoutAValidKey)
{
    CTempDir dir;
    const std::string strSecret = dir.File("publisher.key");
    const std::string strProgram = dir.File("glaro");
    std::ofstream(strProgram) << "program";
    ASSERT_EQ(RunSign({"keygen", strSecret}).nExit, 0);
    const std::string strKey = ReadWholeFile(strSecret);

    EXPECT_EQ(RunSign({"keygen", strSecret}).nExit, 1);
    EXPECT_EQ(ReadWholeFile(strSecret), strKey);

    const std::string strBadKey = dir.File("bad.key");
    std::ofstream(strBadKey) << "not a key";
    EXPECT_EQ(RunSign({"sign", strBadKey, strProgram}).nExit, 1);
    EXPECT_EQ(RunSign({"sign", dir.File("missing.key"), strProgram}).nExit, 1);
    EXPECT_EQ(RunSign({"sign", strSecret, dir.File("missing")}).nExit, 1);
    struct stat st {};
    EXPECT_NE(stat((strProgram + ".sig").c_str(), &st), 0);

    EXPECT_EQ(RunSign({}).nExit, 2);
    EXPECT_EQ(RunSign({"sign", strSecret}).nExit, 2);
}

}  // namespace
