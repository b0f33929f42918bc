// SPDX-License-Identifier: GPL-3.0-or-later
// glaro-cli as a user runs it: exit codes, the files it writes, presets read from glaro.ini,
// argument errors; and its front end (messages, progress lines, Ctrl-C) on its own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliHost.h"
#include "CliOptions.h"
#include "EngineFixtures.h"
#include "ReportReader.h"
#include "imaging/ColourConversion.h"
#include "imaging/FailReason.h"
#include "imaging/PictureLoad.h"
#include "imaging/PictureLoader.h"
#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

namespace {

using test_cases::PrintTo;

// The messages' language for the scope, by LC_ALL, which glaro-cli and its host look at first
// (IsJapaneseLocale); null leaves LC_ALL, LC_MESSAGES and LANG all unset. The programs started
// meanwhile inherit it.
class CLocaleScope {
public:
    explicit CLocaleScope(const char* pszLocale)
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            const char* pszOld = std::getenv(kNames[i]);
            if (pszOld != nullptr)
                m_old[i] = pszOld;
            if (pszLocale == nullptr)
                unsetenv(kNames[i]);
        }
        if (pszLocale != nullptr)
            setenv("LC_ALL", pszLocale, 1);
    }
    ~CLocaleScope()
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (m_old[i])
                setenv(kNames[i], m_old[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_old[3];
};

constexpr const char* kJapanese = "ja_JP.UTF-8";

struct CliResult {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// The folders glaro-cli runs from in these tests: a copy of the program alone in its folder (the
// build's run folder holds the templates) and an empty data folder, so that only the templates a
// test puts in place are found.
struct CliFolders {
    CTempDir tmp;
    std::string strProgram = tmp / "bin/glaro-cli";
    std::string strData = tmp / "data";
    std::string strConfig
        = tmp / "config";  // XDG_CONFIG_HOME: no settings folder unless a test makes one
    CliFolders()
    {
        std::filesystem::create_directories(tmp / "bin");
        std::filesystem::create_directories(strData + "/glaro");
        std::filesystem::copy_file(GLARO_CLI_PATH, strProgram);
    }
};

const CliFolders& Folders()
{
    static const CliFolders folders;
    return folders;
}

// A glaro-cli started in the current directory, stdout and stderr captured in files.
struct CliProcess {
    CTempDir capture;
    std::string strOut = capture / "out";
    std::string strErr = capture / "err";
    pid_t pid = -1;

    // Waits for the program to end and collects what it printed.
    CliResult Finish() const
    {
        CliResult result;
        int nStatus = 0;
        if (pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus))
            result.nExit = WEXITSTATUS(nStatus);
        result.strOut = ReadBytes(strOut);
        result.strErr = ReadBytes(strErr);
        return result;
    }
};

void StartCli(
    CliProcess& process, const std::vector<std::string>& vecArgs, const std::string& strPath = {})
{
    const CliFolders& folders = Folders();
    const std::string& strOut = process.strOut;
    const std::string& strErr = process.strErr;
    const pid_t pid = fork();
    if (pid == 0) {
        const int nOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nIn = open("/dev/null", O_RDONLY);
        if (nOut < 0 || nErr < 0 || nIn < 0)
            _exit(127);
        dup2(nIn, STDIN_FILENO);
        dup2(nOut, STDOUT_FILENO);
        dup2(nErr, STDERR_FILENO);
        if (!strPath.empty())
            setenv("PATH", strPath.c_str(), 1);
        setenv("XDG_DATA_HOME", folders.strData.c_str(), 1);
        setenv("XDG_CONFIG_HOME", folders.strConfig.c_str(), 1);
        std::vector<char*> vecArgv;
        std::string strProgram = folders.strProgram;
        vecArgv.push_back(strProgram.data());
        std::vector<std::string> vecCopy = vecArgs;
        for (std::string& strArg : vecCopy)
            vecArgv.push_back(strArg.data());
        vecArgv.push_back(nullptr);
        execv(strProgram.c_str(), vecArgv.data());
        _exit(127);
    }
    process.pid = pid;
}

// Runs glaro-cli with the arguments in the current directory to its end.
CliResult RunCli(const std::vector<std::string>& vecArgs, const std::string& strPath = {})
{
    CliProcess process;
    StartCli(process, vecArgs, strPath);
    return process.Finish();
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

using GlaroCliTest = InOutFolderTest;

// ---- exit codes and messages ----

struct ExitCase {
    const char* pszName;
    std::vector<std::string> vecPictures;  // in "in"
    std::vector<std::string> vecArgs;  // before the input folder
    int nExit;
    const char* pszStderr;  // a part of stderr; may be empty
    std::vector<std::string> vecOutputs;
    const char* pszOutputFolder;
};

class GlaroCliExitTest : public GlaroCliTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(GlaroCliExitTest, ExitStatusTellsHowTheRunEnded)
{
    const ExitCase& c = GetParam();
    for (const std::string& strName : c.vecPictures)
        ASSERT_TRUE(WritePicture(In(strName), 12, 10, strName.ends_with(".ico") ? "ICO" : "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    std::vector<std::string> vecArgs = c.vecArgs;
    vecArgs.push_back("in");

    const CLocaleScope japanese(kJapanese);  // the seed's messages, as the cases name them
    const CliResult result = RunCli(vecArgs);

    EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, c.pszStderr)) << result.strErr;
    EXPECT_EQ(ListNames(m_tmp / c.pszOutputFolder), c.vecOutputs);
}

const ExitCase kExitCases[] = {
    {"AllConverted", {"a.bmp", "b.bmp"}, {"-o", "out"}, 0, "", {"a.bmp", "b.bmp"}, "out"},
    {"NothingToConvert", {}, {"-o", "out"}, 0, "", {}, "out"},
    {"SomeFailed", {"a.bmp", "b.ico"}, {"-o", "out"}, 1,
        "変換エラー: 1 件の変換に失敗したファイルがあります。", {"a.bmp"}, "out"},
    {"MissingOutputFolderWithoutYesEnds", {"a.bmp"}, {"-o", "new"}, 2,
        "出力先フォルダの確認: 出力先フォルダが見つかりません。新規に作成しますか？",
        {"in", "out", "template1.html"}, "."},
    {"MissingOutputFolderCreatedWithYes", {"a.bmp"}, {"-o", "new", "--yes"}, 0, "", {"a.bmp"},
        "new"},
    {"NestedOutputFolderCreatedWithYes", {"a.bmp"}, {"-o", "new/deeper", "--yes"}, 0, "", {"a.bmp"},
        "new/deeper"},
    {"OutputPathNamingAFile", {"a.bmp"}, {"-o", "template1.html", "--yes"}, 2,
        "出力フォルダの指定: 出力先に同じ名前のファイルがあります。フォルダを指定してください。",
        {"in", "out", "template1.html"}, "."},
    {"TemplateMissing", {"a.bmp"}, {"-o", "out", "--html", "2"}, 2,
        "HTMLの生成: HTMLファイル生成用のテンプレートファイルが見つかりません。", {}, "out"},
    {"GalleryWritten", {"a.bmp"}, {"-o", "out", "--html", "1"}, 0, "", {"a.bmp", "index.htm"},
        "out"},
    {"FolderModeWithoutOutputFolder", {"a.bmp"}, {"--prefix", "s_"}, 2,
        "出力フォルダの指定: 出力フォルダが設定されていません。", {"a.bmp"}, "in"},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, GlaroCliExitTest, testing::ValuesIn(kExitCases), test_cases::CaseName());

class GlaroCliArgumentTest : public GlaroCliTest,
                             public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(GlaroCliArgumentTest, WrongArgumentsEndWithStatusTwoAndWriteNothing)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));

    const CliResult result = RunCli(GetParam());

    EXPECT_EQ(result.nExit, 2);
    EXPECT_TRUE(result.strErr.starts_with("glaro-cli: ")) << result.strErr;
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_FALSE(PathExists("glaro.ini"));
}

const std::vector<std::string> kArgumentCases[] = {
    {},
    {"-o", "out"},
    {"--bogus", "-o", "out", "in"},
    {"--yes=1", "-o", "out", "in"},  // a flag takes no value
    {"-ofoo", "in"},  // one word after one dash is one option name
    {"-o", "out", "in", "-o"},
    {"--quality", "101", "-o", "out", "in"},
    {"--quality", "-1", "-o", "out", "in"},
    {"--percent", "5O", "-o", "out", "in"},
    {"--size", "10", "-o", "out", "in"},
    {"--size", "10x", "-o", "out", "in"},
    {"--format", "gif", "-o", "out", "in"},  // read, never written
    {"--html", "5", "-o", "out", "in"},
    {"--html", "0", "-o", "out", "in"},
    {"--prefix", "a/b", "-o", "out", "in"},
    {"--prefix", "elevenbytes", "-o", "out", "in"},
    {"--name", "{title}", "-o", "out", "in"},
    {"--max-bytes", "0", "-o", "out", "in"},
    {"--max-bytes", "12G", "-o", "out", "in"},
    {"--max-bytes", "K", "-o", "out", "in"},
    {"--name", "{n:0}-{name}", "-o", "out", "in"},
    {"--variant", "percent=0", "-o", "out", "in"},
    {"--variant", "percent=50", "--variant", "width=3", "-o", "out", "in"},
    {"--variant", "fit=10x10,size=5x5", "-o", "out", "in"},
    {"--variant", "folder=../up", "-o", "out", "in"},
    {"--percent", "20", "--size", "10x10", "-o", "out", "in"},
    {"--prefix", "a", "--suffix", "b", "-o", "out", "in"},
    {"--prefix", "a", "--no-rename", "-o", "out", "in"},
    {"--html", "1", "--no-html", "-o", "out", "in"},
    {"--open", "-o", "out", "in"},
    {"--preset", "small", "-o", "out", "in"},
    // Sizes that are not positive or ask for more than any picture can have.
    {"--percent", "-50", "-o", "out", "in"},
    {"--percent", "0", "-o", "out", "in"},
    {"--percent", "20000", "-o", "out", "in"},
    {"--size", "-1x-1", "-o", "out", "in"},
    {"--size", "0x5", "-o", "out", "in"},
    {"--size", "70000x10", "-o", "out", "in"},
    // Pictures at once: 1 to 256.
    {"--jobs", "0", "-o", "out", "in"},
    {"--jobs", "257", "-o", "out", "in"},
    {"--jobs", "two", "-o", "out", "in"},
    // An existing output: overwrite, skip or number; --recursive takes no value.
    {"--existing", "keep", "-o", "out", "in"},
    {"--existing", "Skip", "-o", "out", "in"},
    {"--existing", "", "-o", "out", "in"},
    {"--fit", "10", "-o", "out", "in"},
    {"--fit", "0x5", "-o", "out", "in"},
    {"--fit", "70000x10", "-o", "out", "in"},
    {"--percent", "20", "--fit", "10x10", "-o", "out", "in"},
    {"--size", "20x20", "--fit", "10x10", "-o", "out", "in"},
    {"--no-enlarge", "-o", "out", "in"},  // only a fitted size can keep from enlarging
    {"--size", "20x20", "--no-enlarge", "-o", "out", "in"},
    {"--no-orient=1", "-o", "out", "in"},
    {"-o", "out", "in", "--existing"},
    {"--recursive=yes", "-o", "out", "in"},
    {"--recursive", "-o", "out", "in/a.bmp"},
    {"--recursive", "-o", "out", "in", "in"},
    // Lists, reports and shards.
    {"--files-from", "list", "-o", "out", "in"},  // a list and inputs exclude each other
    {"--files-from", "no/such/list", "-o", "out"},
    {"-0", "-o", "out", "in"},
    {"--report", "no/such/folder/r.jsonl", "-o", "out", "in"},
    {"--report", "r.jsonl", "--dry-run", "-o", "out", "in"},
    {"--shard", "3/3", "-o", "out", "in"},
    {"--shard", "-1/3", "-o", "out", "in"},
    {"--shard", "0/0", "-o", "out", "in"},
    {"--shard", "0/65537", "-o", "out", "in"},
    {"--shard", "1", "-o", "out", "in"},
    {"--shard", "1/2/3", "-o", "out", "in"},
    {"--files-from", "list", "--recursive", "-o", "out"},  // a tree needs one input folder
    {"--shard", "0/2", "--html", "1", "-o", "out", "in"},  // each shard would write the page
    // The page from the shards' reports: with the page's template and folder, and nothing that
    // converts or reports.
    {"--gallery-from", "r.jsonl", "-o", "out"},
    {"--html", "1", "--gallery-from", "r.jsonl"},
    {"--html", "1", "--gallery-from", "r.jsonl", "--shard", "0/2", "-o", "out"},
    {"--html", "1", "--gallery-from", "r.jsonl", "--report", "s.jsonl", "-o", "out"},
    {"--html", "1", "--gallery-from", "r.jsonl", "--dry-run", "-o", "out"},
    {"--html", "1", "--gallery-from", "r.jsonl", "--files-from", "list", "-o", "out"},
    {"--html", "1", "-o", "out", "--gallery-from"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GlaroCliArgumentTest, testing::ValuesIn(kArgumentCases));

TEST_F(GlaroCliTest, TemplateFromTheDataFolderElseFromBesideTheProgram)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    const std::string strBeside = std::filesystem::path(Folders().strProgram).parent_path();
    struct Place {
        std::string strFolder;
        const char* pszTag;
    };
    for (const Place& place :
        {Place{Folders().strData + "/glaro", "data"}, Place{strBeside, "beside"}}) {
        ASSERT_TRUE(
            WriteTemplate(place.strFolder, 3, std::string(place.pszTag) + ":__IMAGE_NAME__"));

        const CliResult result = RunCli({"-o", "out", "--html", "3", "in"});

        std::filesystem::remove(place.strFolder + "/template3.html");
        EXPECT_EQ(result.nExit, 0) << result.strErr;
        EXPECT_TRUE(Contains(ReadBytes(Out("index.htm")), std::string(place.pszTag) + ":a.bmp"))
            << place.pszTag;
    }
}

TEST_F(GlaroCliTest, VersionAnswersOnStdoutAndWritesNothing)
{
    const CliResult result = RunCli({"--version"});
    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(result.strOut, std::string("glaro-cli ") + GLARO_VERSION + "\n");
    EXPECT_EQ(result.strErr, "");
    EXPECT_TRUE(ListNames(m_tmp.Path()).size() <= 2) << "in and out only";
}

TEST_F(GlaroCliTest, HelpListsEveryOption)
{
    const CliResult result = RunCli({"--help"});
    EXPECT_EQ(result.nExit, 0);
    for (const char* pszOption : {"--output", "--percent", "--size", "--fit", "--no-enlarge",
             "--no-orient", "--format", "--quality", "--prefix", "--suffix", "--no-rename",
             "--html", "--no-html", "--open", "--recursive", "--existing", "--dry-run", "--preset",
             "--yes", "--jobs", "--files-from", "--report", "--shard", "--gallery-from", "--quiet",
             "--help", "--version", "--lossless", "--effort", "--chroma", "--depth",
             "--jpeg-progressive", "--jpeg-optimize", "--background", "--colour", "--metadata",
             "--keep-time", "--name", "--max-bytes", "--fast", "--variant"})
        EXPECT_TRUE(Contains(result.strOut, pszOption)) << pszOption;
}

// ---- what gets written ----

struct OutputCase {
    const char* pszName;
    std::vector<std::string> vecArgs;
    const char* pszOutputName;
    int nBySize;
    int nWidth;
    int nHeight;
    int nPercent;
    int nFormat;
    int nQuality;
};

class GlaroCliOutputTest : public GlaroCliTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(GlaroCliOutputTest, WritesWhatADirectResizeAndSaveWrites)
{
    const OutputCase& c = GetParam();
    ASSERT_TRUE(WritePicture(In("photo.jpg"), 30, 20, "JPEG"));
    std::vector<std::string> vecArgs = c.vecArgs;
    vecArgs.insert(vecArgs.end(), {"-o", "out", "in"});

    const CliResult result = RunCli(vecArgs);

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(HoldsOnly(Out(), c.pszOutputName,
        DirectConversion(In("photo.jpg"), c.nWidth, c.nHeight, c.nBySize, c.nPercent, c.nFormat,
            c.nQuality, m_tmp / "direct")));
}

const OutputCase kOutputCases[] = {
    {"Defaults", {}, "photo.jpg", 0, 0, 0, 50, 1, 50},
    {"SizeBmpPrefix", {"--size", "12x8", "--format", "bmp", "--prefix", "s_"}, "s_photo.bmp", 1, 12,
        8, 0, 0, 50},
    {"PercentJpegQualitySuffix",
        {"--percent", "150", "--format", "jpeg", "--quality", "90", "--suffix", "_big"},
        "photo_big.jpg", 0, 0, 0, 150, 1, 90},
    {"AutoFormatKeepsJpeg", {"--format", "auto", "--quality", "0"}, "photo.jpg", 0, 0, 0, 50, 1, 0},
    {"OneWorker", {"--jobs", "1"}, "photo.jpg", 0, 0, 0, 50, 1, 50},
    {"MostWorkers", {"--jobs", "256"}, "photo.jpg", 0, 0, 0, 50, 1, 50},
    {"FitInsideTheBox", {"--fit", "12x12"}, "photo.jpg", 2, 12, 12, 0, 1, 50},
    {"FitEnlarged", {"--fit=90x90"}, "photo.jpg", 2, 90, 90, 0, 1, 50},
    {"FitNeverEnlarged", {"--fit", "90x90", "--no-enlarge"}, "photo.jpg", 3, 90, 90, 0, 1, 50},
    {"NoOrientOnAnUntaggedPhoto", {"--no-orient"}, "photo.jpg", 0, 0, 0, 50, 1, 50},
    {"NamedByPatternInPlaceOfTheSuffix", {"--name", "{n:3}_{name}_{w}x{h}", "--suffix", "_x"},
        "001_photo_15x10.jpg", 0, 0, 0, 50, 1, 50},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, GlaroCliOutputTest, testing::ValuesIn(kOutputCases), test_cases::CaseName());

// ---- what is left out, and the sources' times ----

// A picture whose profile is damaged is converted without it: the run succeeds, stderr names the
// picture and the note, and its report line carries it; --keep-time gives each output its
// source's time.
TEST_F(GlaroCliTest, DamagedProfileIsANoteAndKeepTimeCopiesTheTime)
{
    const std::unique_ptr<Picture> pPicture = Picture::Create({8, 6, Channels::Rgb, 8});
    ASSERT_NE(pPicture, nullptr);
    WriteOptions tagged;
    tagged.profile.vecIcc.assign(300, 0x5A);
    const int nFd = ::open(In("odd.jpg").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(FormatOf(PictureFormat::Jpeg).Write(*pPicture, tagged, nFd), FailReason::None);
    ASSERT_EQ(::close(nFd), 0);
    ASSERT_TRUE(WritePicture(In("plain.bmp"), 8, 6, "BMP"));
    const struct timespec aTimes[2] = {{1000000000, 0}, {1000000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, In("odd.jpg").c_str(), aTimes, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, In("plain.bmp").c_str(), aTimes, 0), 0);

    const CliResult result = RunCli({"--keep-time", "--report", "r.jsonl", "-o", "out", "in"});

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "odd.jpg: colour profile ignored: damaged\n"))
        << result.strErr;
    EXPECT_FALSE(Contains(result.strErr, "plain.bmp:")) << result.strErr;
    const std::vector<std::string> vecLines = Lines(ReadBytes("r.jsonl"));
    ASSERT_EQ(vecLines.size(), 2U);
    const QJsonObject odd
        = QJsonDocument::fromJson(QByteArray::fromStdString(vecLines[0])).object();
    const QJsonObject plain
        = QJsonDocument::fromJson(QByteArray::fromStdString(vecLines[1])).object();
    EXPECT_EQ(odd.value("notes").toString().toStdString(), "colour profile ignored: damaged");
    EXPECT_EQ(odd.value("outcome").toString().toStdString(), "converted");
    EXPECT_EQ(odd.value("format").toString().toStdString(), "jpeg");
    EXPECT_EQ(plain.value("format").toString().toStdString(), "bmp");
    EXPECT_FALSE(plain.contains("notes"));
    for (const char* pszOutput : {"odd.jpg", "plain.bmp"}) {
        struct stat st {};
        ASSERT_EQ(::stat(Out(pszOutput).c_str(), &st), 0) << pszOutput;
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << pszOutput;
        EXPECT_EQ(st.st_mtim.tv_nsec, 250000000) << pszOutput;
    }
    // Without --keep-time the output's time is its writing's.
    ASSERT_EQ(RunCli({"-o", "out", "in"}).nExit, 0);
    struct stat st {};
    ASSERT_EQ(::stat(Out("plain.bmp").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
}

// ---- every output format, end to end ----

// A picture of the given shape written by the table's own writer: every sample different, and
// alpha from opaque to clear.
bool WriteShaped(const std::string& strPath, PictureFormat format, const PictureShape& shape)
{
    const std::unique_ptr<Picture> pPicture = Picture::Create(shape);
    if (!pPicture)
        return false;
    const std::size_t nSamples = shape.RowBytes() / static_cast<std::size_t>(shape.nDepth / 8);
    for (int y = 0; y < shape.nHeight; ++y) {
        std::uint8_t* pRow = pPicture->Row(y);
        for (std::size_t i = 0; i < nSamples; ++i) {
            const auto nValue = static_cast<unsigned>((i * 37 + static_cast<std::size_t>(y) * 11));
            if (shape.nDepth == 16)
                reinterpret_cast<std::uint16_t*>(pRow)[i]
                    = static_cast<std::uint16_t>(nValue * 257);
            else
                pRow[i] = static_cast<std::uint8_t>(nValue);
        }
    }
    const int nFd = ::open(strPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0)
        return false;
    const FailReason reason = FormatOf(format).Write(*pPicture, WriteOptions(), nFd);
    return ::close(nFd) == 0 && reason == FailReason::None;
}

struct FormatRunCase {
    const char* pszName;
    std::vector<std::string> vecArgs;
    // The outputs by source: photo.jpg (8-bit RGB), clear.png (8-bit RGBA), deep.tif (16-bit
    // RGB) and plain.bmp.
    std::map<std::string, std::string> mapOutputs;
    PictureFormat format;  // of every output, unless bSame
    bool bSame = false;
};

class GlaroCliFormatTest : public GlaroCliTest,
                           public testing::WithParamInterface<FormatRunCase> {};

// A folder of mixed pictures converted to each format: every output is that format by its
// content, has the format's usual extension, decodes to half the size, and keeps alpha and deep
// samples where the format has them.
TEST_P(GlaroCliFormatTest, EveryPictureComesBackInTheFormat)
{
    const FormatRunCase& c = GetParam();
    ASSERT_TRUE(WritePicture(In("photo.jpg"), 40, 20, "JPEG"));
    ASSERT_TRUE(WriteShaped(In("clear.png"), PictureFormat::Png, {40, 20, Channels::Rgba, 8}));
    ASSERT_TRUE(WriteShaped(In("deep.tif"), PictureFormat::Tiff, {40, 20, Channels::Rgb, 16}));
    ASSERT_TRUE(WritePicture(In("plain.bmp"), 40, 20, "BMP"));
    std::vector<std::string> vecArgs = c.vecArgs;
    vecArgs.insert(vecArgs.end(), {"--percent", "50", "-o", "out", "in"});

    const CliResult result = RunCli(vecArgs);

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    std::vector<std::string> vecExpected;
    for (const auto& [strSource, strOutput] : c.mapOutputs)
        vecExpected.push_back(strOutput);
    std::sort(vecExpected.begin(), vecExpected.end());
    ASSERT_EQ(ListNames(Out()), vecExpected);
    for (const auto& [strSource, strOutput] : c.mapOutputs) {
        SCOPED_TRACE(strOutput);
        const PictureLoad load = LoadPictureFile(Out(strOutput).c_str(), PictureLoadOptions());
        ASSERT_EQ(load.reason, FailReason::None);
        const PictureFormat expected = c.bSame
            ? FormatByName(strSource.substr(strSource.rfind('.') + 1).c_str())->format
            : c.format;
        ASSERT_NE(load.pFormat, nullptr);
        EXPECT_EQ(load.pFormat->format, expected);
        EXPECT_EQ(load.pPicture->Width(), 20);
        EXPECT_EQ(load.pPicture->Height(), 10);
        const FormatEntry& entry = FormatOf(expected);
        EXPECT_EQ(
            HasAlpha(load.pPicture->GetChannels()), strSource == "clear.png" && entry.bHasAlpha);
        const bool bDeep = strSource == "deep.tif" && entry.nMaxDepth == 16
            && std::find(c.vecArgs.begin(), c.vecArgs.end(), "8") == c.vecArgs.end();
        EXPECT_EQ(load.pPicture->Depth(), bDeep ? 16 : 8);
    }
}

// Each source's output with the extension pszExtension.
std::map<std::string, std::string> Outputs(const char* pszExtension)
{
    std::map<std::string, std::string> mapOutputs;
    for (const char* pszSource : {"photo.jpg", "clear.png", "deep.tif", "plain.bmp"}) {
        const std::string strSource = pszSource;
        mapOutputs[strSource] = strSource.substr(0, strSource.find('.') + 1) + pszExtension;
    }
    return mapOutputs;
}

const FormatRunCase kFormatRunCases[] = {
    {"Bmp", {"--format", "bmp"}, Outputs("bmp"), PictureFormat::Bmp},
    {"Jpeg", {"--format", "jpeg", "--background", "00FF00"}, Outputs("jpg"), PictureFormat::Jpeg},
    {"JpegProgressiveOptimized",
        {"--format", "jpeg", "--jpeg-progressive", "--jpeg-optimize", "--chroma", "444"},
        Outputs("jpg"), PictureFormat::Jpeg},
    {"Png", {"--format", "png"}, Outputs("png"), PictureFormat::Png},
    {"PngDepth8", {"--format", "png", "--depth", "8"}, Outputs("png"), PictureFormat::Png},
    {"WebP", {"--format", "webp", "--quality", "80"}, Outputs("webp"), PictureFormat::WebP},
    {"WebPLossless", {"--format", "webp", "--lossless"}, Outputs("webp"), PictureFormat::WebP},
    {"Avif", {"--format", "avif"}, Outputs("avif"), PictureFormat::Avif},
    {"Heic", {"--format", "heic", "--effort", "0"}, Outputs("heic"), PictureFormat::Heif},
    {"JpegXl", {"--format", "jxl"}, Outputs("jxl"), PictureFormat::JpegXl},
    {"Tiff", {"--format", "tiff"}, Outputs("tif"), PictureFormat::Tiff},
    {"Same", {"--format", "same"},
        {{"photo.jpg", "photo.jpg"}, {"clear.png", "clear.png"}, {"deep.tif", "deep.tif"},
            {"plain.bmp", "plain.bmp"}},
        PictureFormat::Jpeg, true},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, GlaroCliFormatTest, testing::ValuesIn(kFormatRunCases), test_cases::CaseName());

TEST_F(GlaroCliTest, FileListSkipsFoldersAndFallsBackToTheFirstFilesFolder)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(m_tmp / "b.bmp", 12, 10, "BMP"));

    const CliResult result = RunCli({"--prefix", "s_", "in/a.bmp", "out", "b.bmp"});

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(ListNames(In()), (std::vector<std::string>{"a.bmp", "s_a.bmp", "s_b.bmp"}));
    EXPECT_EQ(result.strOut, "") << "stdout carries data only";
    EXPECT_TRUE(result.strErr.starts_with(" 33% a.bmp\n 66%\n100% b.bmp\n")) << result.strErr;

    const CLocaleScope japanese(kJapanese);
    const CliResult noRename = RunCli({"in/a.bmp", "b.bmp"});
    EXPECT_EQ(noRename.nExit, 2);
    EXPECT_TRUE(Contains(noRename.strErr, "出力フォルダが設定されていません。")) << noRename.strErr;
}

// A missing input folder ends the run before anything is made; named files that are missing or
// no pictures are failures, each listed with its reason.
TEST_F(GlaroCliTest, MissingInputsAreNotSuccess)
{
    const CLocaleScope japanese(kJapanese);
    const CliResult folder = RunCli({"-o", "new", "--yes", "no/such/folder"});
    EXPECT_EQ(folder.nExit, 2);
    EXPECT_TRUE(Contains(folder.strErr, "入力フォルダが見つかりません。")) << folder.strErr;
    EXPECT_FALSE(PathExists("new"));

    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    const CliResult files = RunCli({"-o", "out", "in/a.bmp", "in/gone.jpg", "in/notes.txt"});
    EXPECT_EQ(files.nExit, 1);
    EXPECT_TRUE(Contains(files.strErr,
        "変換エラー: 2 件の変換に失敗したファイルがあります。\ngone.jpg: "
        "ファイルが見つかりません\nnotes.txt: 画像ではありません\n"))
        << files.strErr;
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"a.bmp"});
}

// A folder whose files hold no picture converts nothing and says so; the run did all it was
// asked, so the status stays zero. A picture among the files ends the notice.
TEST_F(GlaroCliTest, FolderWithoutPicturesSaysSo)
{
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    const CliResult none = RunCli({"-o", "out", "in"});
    EXPECT_EQ(none.nExit, 0) << none.strErr;
    EXPECT_TRUE(Contains(none.strErr, "glaro-cli: notice: no picture found in the input folder\n"))
        << none.strErr;
    EXPECT_FALSE(Contains(none.strErr, "変換エラー")) << none.strErr;

    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    const CliResult one = RunCli({"-o", "out", "in"});
    EXPECT_EQ(one.nExit, 0) << one.strErr;
    EXPECT_FALSE(Contains(one.strErr, "no picture found")) << one.strErr;
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"a.bmp"});
}

// The reasons (and the answer to a question) follow the locale: Japanese under a Japanese one,
// English under any other.
TEST_F(GlaroCliTest, ReasonsFollowTheLocale)
{
    ASSERT_TRUE(WriteText(In("notes.txt"), "words"));
    ASSERT_TRUE(WriteText(In("cut: short.jpg"), std::string("\xFF\xD8\xFF\xE0", 4)));
    const struct {
        const char* pszLang;
        const char* pszLines;
        const char* pszAnswer;
    } cases[] = {
        {"ja_JP.UTF-8", "cut: short.jpg: 画像が壊れています\nnotes.txt: 画像ではありません\n",
            "glaro-cli: いいえ と答えました。"},
        {"en_US.UTF-8", "cut: short.jpg: damaged picture\nnotes.txt: not a picture\n",
            "glaro-cli: answered no;"},
        {"C", "cut: short.jpg: damaged picture\nnotes.txt: not a picture\n",
            "glaro-cli: answered no;"},
    };
    const char* pszOld = std::getenv("LANG");
    const std::string strOld = pszOld != nullptr ? pszOld : "";
    for (const auto& c : cases) {
        setenv("LANG", c.pszLang, 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        const CliResult files = RunCli({"-o", "out", "in/cut: short.jpg", "in/notes.txt"});
        EXPECT_EQ(files.nExit, 1);
        EXPECT_TRUE(Contains(files.strErr, c.pszLines)) << c.pszLang << "\n" << files.strErr;
        const CliResult asked = RunCli({"-o", "new/level", "in"});
        EXPECT_TRUE(Contains(asked.strErr, c.pszAnswer)) << c.pszLang << "\n" << asked.strErr;
    }
    if (pszOld != nullptr)
        setenv("LANG", strOld.c_str(), 1);
    else
        unsetenv("LANG");
}

// Every message, question, answer and closing line glaro-cli prints follows the locale: the run's
// own Japanese texts under a Japanese locale, their English under any other or none.
struct LocaleCase {
    const char* pszName;
    std::vector<std::string> vecArgs;
    const char* pszJapanese;  // a part of stderr under a Japanese locale
    const char* pszEnglish;  // the same part under any other
};

class GlaroCliLocaleTest : public GlaroCliTest, public testing::WithParamInterface<LocaleCase> {};

TEST_P(GlaroCliLocaleTest, MessagesAreInTheLocalesLanguage)
{
    const LocaleCase& c = GetParam();
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(In("b.ico"), 12, 10, "ICO"));
    ASSERT_TRUE(MakeDir(m_tmp / "words"));
    ASSERT_TRUE(WriteText(m_tmp / "words/notes.txt", "words"));
    ASSERT_TRUE(WriteText(m_tmp / "afile", "a file"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    const struct {
        const char* pszLocale;
        bool bJapanese;
    } locales[] = {{"ja_JP.UTF-8", true}, {"ja", true}, {"en_US.UTF-8", false}, {"C", false},
        {nullptr, false}};
    for (const auto& locale : locales) {
        const CLocaleScope scope(locale.pszLocale);
        const CliResult result = RunCli(c.vecArgs);
        const char* pszExpected = locale.bJapanese ? c.pszJapanese : c.pszEnglish;
        EXPECT_TRUE(Contains(result.strErr, pszExpected))
            << (locale.pszLocale != nullptr ? locale.pszLocale : "(none)") << "\n"
            << result.strErr;
        // The other language's text is not printed beside it.
        EXPECT_FALSE(Contains(result.strErr, locale.bJapanese ? c.pszEnglish : c.pszJapanese))
            << result.strErr;
    }
}

const LocaleCase kLocaleCases[] = {
    {"Failures", {"-o", "out", "in"},
        "変換エラー: 1 件の変換に失敗したファイルがあります。\nb.ico: "
        "アイコンや図形のため変換しません\n",
        "Conversion errors: 1 files could not be converted.\nb.ico: icon or drawing, not "
        "converted\n"},
    {"QuestionAndAnswer", {"-o", "new", "in"},
        "出力先フォルダの確認: 出力先フォルダが見つかりません。新規に作成しますか？\nglaro-cli: "
        "いいえ と答えました。はい と答えるには --yes を付けて実行してください\n",
        "Output folder: The output folder does not exist. Create it?\nglaro-cli: answered no; "
        "run again with --yes to say yes\n"},
    {"FolderNotMade", {"-o", "afile/sub", "--yes", "in"},
        "glaro-cli: はい と答えました (--yes)\n出力先フォルダの確認: "
        "出力先フォルダ「afile」を作成できませんでした。同じ名前のファイルがあります。\n",
        "glaro-cli: answered yes (--yes)\nOutput folder: The output folder \"afile\" could not "
        "be made. A file of that name exists.\n"},
    {"OutputIsAFile", {"-o", "afile", "in"},
        "出力フォルダの指定: 出力先に同じ名前のファイルがあります。フォルダを指定してください。",
        "Output folder: The output folder's name belongs to a file. Choose a folder."},
    {"NoInputFolder", {"-o", "out", "no/such"},
        "入力フォルダの指定: 入力フォルダが見つかりません。",
        "Input folder: The input folder is not there."},
    {"TemplateMissing", {"-o", "out", "--html", "2", "in"},
        "HTMLの生成: HTMLファイル生成用のテンプレートファイルが見つかりません。",
        "HTML page: The template for the HTML page was not found."},
    {"ClosingLine", {"-o", "out", "in/a.bmp"}, "glaro-cli: 変換 1 件、スキップ 0 件、失敗 0 件、",
        "glaro-cli: converted 1, skipped 0, failed 0 in "},
    {"NoPictures", {"-o", "out", "words"}, "glaro-cli: お知らせ: 入力フォルダに画像がありません\n",
        "glaro-cli: notice: no picture found in the input folder\n"},
    {"WrongOption", {"--bogus", "in"}, "\n使い方は 'glaro-cli --help' で確認してください。\n",
        "\nTry 'glaro-cli --help'.\n"},
    {"ReportNotMade", {"--report", "afile/r.jsonl", "-o", "out", "in"},
        "glaro-cli: レポート afile/r.jsonl を作成できません: ",
        "glaro-cli: cannot create the report afile/r.jsonl: "},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, GlaroCliLocaleTest, testing::ValuesIn(kLocaleCases), test_cases::CaseName());

// The report is read by programs: its reasons stay the English vocabulary under a Japanese
// locale, while stderr says them in Japanese.
TEST_F(GlaroCliTest, ReportKeepsItsEnglishReasonsUnderAJapaneseLocale)
{
    ASSERT_TRUE(WritePicture(In("b.ico"), 12, 10, "ICO"));
    const CLocaleScope japanese(kJapanese);
    const CliResult result = RunCli({"--report", "r.jsonl", "-o", "out", "in/b.ico"});
    EXPECT_EQ(result.nExit, 1) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "b.ico: アイコンや図形のため変換しません\n"))
        << result.strErr;
    const std::string strReport = ReadBytes("r.jsonl");
    EXPECT_TRUE(Contains(strReport, "\"icon or drawing, not converted\"")) << strReport;
    EXPECT_FALSE(Contains(strReport, "アイコン")) << strReport;
}

// A picture left alone because its output existed is listed on stderr but is no failure.
TEST_F(GlaroCliTest, SkippedPicturesAreListedAndExitStaysZero)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(In("b.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteText(Out("a.bmp"), "made before"));

    const CLocaleScope japanese(kJapanese);
    const CliResult result = RunCli({"--existing", "skip", "-o", "out", "in"});

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr,
        "既存のファイル: 1 件のファイルは出力先に同じ名前のファイルがあるため、"
        "変換しませんでした。\na.bmp\nglaro-cli: 変換 1 件、スキップ 1 件、失敗 0 件、"))
        << result.strErr;
    EXPECT_EQ(ReadBytes(Out("a.bmp")), "made before");
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"a.bmp", "b.bmp"}));

    // With a failure as well, the failure alone decides the status.
    ASSERT_TRUE(WriteText(In("c.bmp"), "BM but no picture"));
    const CliResult failed = RunCli({"-o", "out", "--existing", "skip", "in/a.bmp", "in/c.bmp"});
    EXPECT_EQ(failed.nExit, 1) << failed.strErr;
    EXPECT_TRUE(Contains(failed.strErr, "1 件の変換に失敗したファイルがあります。"))
        << failed.strErr;
}

// A dry run prints its plan on stdout, in run order and without progress lines, ends as the run
// would, and leaves every file and folder as it was.
TEST_F(GlaroCliTest, DryRunPrintsThePlanAndWritesNothing)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(MakeDir(In("sub")));
    ASSERT_TRUE(WritePicture(In("sub/b.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(In("thin.bmp"), 1, 10, "BMP"));
    ASSERT_TRUE(WriteText(Out("a.bmp"), "made before"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    const auto Listing = [&] {
        std::vector<std::string> vecEntries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tmp.Path())) {
            struct stat st {};
            EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
            vecEntries.push_back(entry.path().string() + " " + std::to_string(st.st_size) + " "
                + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
        }
        std::sort(vecEntries.begin(), vecEntries.end());
        return vecEntries;
    };
    const std::vector<std::string> vecBefore = Listing();

    struct Plan {
        std::vector<std::string> vecArgs;
        std::string strOut;
    };
    const std::string strOut = m_tmp / "out/";
    for (const Plan& plan : {
             Plan{{}, "overwrite: a.bmp -> " + strOut + "a.bmp (bmp)\nfail: thin.bmp: too small\n"},
             Plan{{"--existing", "skip", "--recursive"},
                 "skip: a.bmp -> " + strOut
                     + "a.bmp (bmp)\nfail: thin.bmp: too small\n"
                       "write: sub/b.bmp -> "
                     + strOut + "sub/b.bmp (bmp)\n"},
             Plan{{"--existing", "number", "-o", "new", "--html", "1", "--open"},
                 "write: a.bmp -> " + m_tmp / "new/a.bmp (bmp)\nfail: thin.bmp: too small\n"},
             Plan{{"--format", "webp", "--existing", "number", "-o", "new"},
                 "write: a.bmp -> " + m_tmp / "new/a.webp (webp)\nfail: thin.bmp: too small\n"},
         }) {
        std::vector<std::string> vecArgs{"--dry-run", "-o", "out"};
        vecArgs.insert(vecArgs.end(), plan.vecArgs.begin(), plan.vecArgs.end());
        vecArgs.push_back("in");

        const CliResult result = RunCli(vecArgs);

        EXPECT_EQ(result.nExit, 1) << result.strErr;
        EXPECT_EQ(result.strOut, plan.strOut);
        EXPECT_EQ(result.strErr, "");
        EXPECT_EQ(Listing(), vecBefore);
    }
}

// Names go to the terminal with their control characters shown, never acted upon.
TEST_F(GlaroCliTest, ControlCharactersInNamesAreShownEscaped)
{
    const std::string strName = "t\x1b]0;owned\x07\nx.txt";
    ASSERT_TRUE(WriteText(In(strName), "no picture"));
    const CliResult result = RunCli({"-o", "out", "in/" + strName});
    EXPECT_EQ(result.nExit, 1);
    for (const std::string* pText : {&result.strOut, &result.strErr}) {
        EXPECT_EQ(pText->find('\x1b'), std::string::npos) << *pText;
        EXPECT_EQ(pText->find('\x07'), std::string::npos) << *pText;
    }
    EXPECT_TRUE(Contains(result.strErr, "t\\x1b]0;owned\\x07\\x0ax.txt\n")) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "t\\x1b]0;owned\\x07\\x0ax.txt: not a picture\n"))
        << result.strErr;
}

TEST_F(GlaroCliTest, OpensThePageWithoutAShell)
{
    // A stand-in for the desktop's opener that records its arguments one per line.
    const std::string strBin = m_tmp / "bin";
    ASSERT_TRUE(MakeDir(strBin));
    const std::string strRecord = m_tmp / "opened";
    ASSERT_TRUE(WriteText(strBin + "/xdg-open",
        "#!/bin/sh\n{ printf 'tunables: %s\\n' \"${GLIBC_TUNABLES-unset}\"; for a in \"$@\"; do "
        "printf "
        "'%s\\n' \"$a\"; done; } > '"
            + strRecord + ".tmp'\nmv '" + strRecord + ".tmp' '" + strRecord + "'\n"));
    std::filesystem::permissions(strBin + "/xdg-open", std::filesystem::perms::owner_all);
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    const std::string strFolder = "out dir; $(touch pwned)";

    const CliResult result = RunCli(
        {"--html", "1", "--open", "--yes", "-o", strFolder, "in"}, strBin + ":/usr/bin:/bin");

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    // The opener runs on its own; wait for its record (it renames it into place when complete).
    for (int nTry = 0; nTry < 200 && !PathExists(strRecord); ++nTry)
        usleep(50'000);
    // The allocator's tunable that glaro-cli started itself with is its own: the programs it
    // starts get the environment the user gave it.
    const char* pszTunables = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(ReadBytes(strRecord),
        "tunables: " + std::string(pszTunables != nullptr ? pszTunables : "unset") + "\n"
            + strFolder + "/index.htm\n");
    EXPECT_FALSE(PathExists("pwned"));
}

// The size of the one picture in "out", as stored.
std::pair<int, int> OutputSize(const std::string& strPath)
{
    LoadOptions asStored;
    asStored.bOrient = false;
    const LoadedPicture loaded = LoadPicture(strPath.c_str(), asStored);
    if (loaded.type != PictureType::Bitmap)
        return {0, 0};
    return {loaded.pBitmap->Width(), loaded.pBitmap->Height()};
}

// A 30 x 20 JPEG photo in "in" whose EXIF block says to turn it a quarter clockwise.
void WriteTaggedPhoto(const std::string& strPath, const std::string& strScratch)
{
    ASSERT_TRUE(WritePicture(strScratch, 30, 20, "JPEG"));
    const std::string strJpeg = ReadBytes(strScratch);
    std::string strExif("\xFF\xE1\0\x22"
                        "Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06",
        29);
    strExif.append(7, '\0');
    ASSERT_TRUE(WriteText(strPath, strJpeg.substr(0, 2) + strExif + strJpeg.substr(2)));
}

TEST_F(GlaroCliTest, PhotosStandUprightUnlessTurnedOff)
{
    WriteTaggedPhoto(In("photo.jpg"), m_tmp / "plain.jpg");

    const CliResult upright = RunCli({"--fit", "12x12", "-o", "out", "in"});
    ASSERT_EQ(upright.nExit, 0) << upright.strErr;
    EXPECT_EQ(OutputSize(Out("photo.jpg")), std::make_pair(8, 12));

    const CliResult stored = RunCli({"--fit", "12x12", "--no-orient", "-o", "out", "in"});
    ASSERT_EQ(stored.nExit, 0) << stored.strErr;
    EXPECT_EQ(OutputSize(Out("photo.jpg")), std::make_pair(12, 8));
}

// The options of the coming folder-tree and existing-file work reach the run's settings.
TEST(CliOptionsTest, SubfoldersAndTheExistingFileChoiceReachTheSettings)
{
    struct Case {
        std::vector<std::string> vecArgs;
        bool bRecursive;
        int nExisting;
    };
    const Case aCases[] = {
        {{"-o", "out", "in"}, false, 0},
        {{"--recursive", "-o", "out", "in"}, true, 0},
        {{"--existing", "overwrite", "-o", "out", "in"}, false, 0},
        {{"--existing=skip", "-o", "out", "in"}, false, 1},
        {{"--existing", "number", "--recursive", "-o", "out", "in"}, true, 2},
        {{"--existing", "skip", "--existing", "number", "-o", "out", "in"}, false, 2},
    };
    for (const Case& c : aCases) {
        CliOptions options;
        std::string strError;
        ASSERT_TRUE(ParseCliOptions(c.vecArgs, options, strError)) << strError;
        EXPECT_EQ(options.settings.bRecursive, c.bRecursive) << c.vecArgs[0];
        EXPECT_EQ(options.settings.nExisting, c.nExisting) << c.vecArgs[0];
        EXPECT_TRUE(options.settings.bOrient);
        EXPECT_FALSE(options.settings.bFast) << "the exact road unless asked";
    }
    CliOptions fast;
    std::string strError;
    ASSERT_TRUE(ParseCliOptions({"--fast", "-o", "out", "in"}, fast, strError)) << strError;
    EXPECT_TRUE(fast.settings.bFast);
}

// ---- presets ----

class GlaroCliPresetTest : public GlaroCliTest {
protected:
    void SetUp() override
    {
        GlaroCliTest::SetUp();
        ASSERT_TRUE(WritePicture(In("photo.jpg"), 30, 20, "JPEG"));
        WritePreset(0, "big", 200);
        CSettingsFile free;  // slot 1 stays a free record of defaults
        ASSERT_TRUE(free.WriteRecord(1));
        WritePreset(2, "small", 25);
        m_strIni = ReadBytes("glaro.ini");
        ASSERT_EQ(m_strIni.size(), 3 * kSettingsRecordSize);
    }

    static void WritePreset(int nSlot, const std::string& strName, int nPercent,
        void (*pDamage)(SettingsRecord&) = nullptr)
    {
        CSettingsFile file;
        SettingsRecord& rec = file.Record();
        rec.percent = nPercent;
        rec.format = 0;
        rec.quality = 80;
        rec.makeHtml = 0;
        rec.rename = 1;
        std::snprintf(rec.addedText, sizeof rec.addedText, "%s", "t_");
        rec.addedTextPosition = 1;
        std::snprintf(rec.outputFolder, sizeof rec.outputFolder, "%s", "out");
        rec.preset[0] = 1;
        std::snprintf(
            reinterpret_cast<char*>(rec.preset + 1), kPresetNameMax + 1, "%s", strName.c_str());
        if (pDamage != nullptr)
            pDamage(rec);
        ASSERT_TRUE(file.WriteRecord(nSlot));
    }

    std::string m_strIni;
};

TEST_F(GlaroCliPresetTest, PresetGivesTheSettingsAndOptionsOverrideThem)
{
    const CliResult fromPreset = RunCli({"--preset", "small", "in"});
    ASSERT_EQ(fromPreset.nExit, 0) << fromPreset.strErr;
    EXPECT_TRUE(HoldsOnly(Out(), "photot_.bmp",
        DirectConversion(In("photo.jpg"), 0, 0, 0, 25.0F, 0, 80, m_tmp / "d")));

    const CliResult overridden = RunCli({"--preset", "small", "--format", "jpeg", "--quality", "30",
        "--no-rename", "--yes", "-o", "out2", "in"});
    ASSERT_EQ(overridden.nExit, 0) << overridden.strErr;
    EXPECT_TRUE(HoldsOnly(m_tmp / "out2", "photo.jpg",
        DirectConversion(In("photo.jpg"), 0, 0, 0, 25.0F, 1, 30, m_tmp / "d")));

    EXPECT_EQ(ReadBytes("glaro.ini"), m_strIni) << "glaro.ini is only read";
}

// Without a glaro.ini of its own, the current folder gives way to the settings folder
// ($XDG_CONFIG_HOME/glaro), where the window keeps its presets.
TEST_F(GlaroCliPresetTest, PresetComesFromTheCurrentIniElseTheSettingsFolder)
{
    const std::string strSettings = Folders().strConfig + "/glaro";
    std::filesystem::create_directories(strSettings);
    struct RemoveAfter {
        std::string strFolder;
        ~RemoveAfter() { std::filesystem::remove_all(strFolder); }
    } removeAfter{strSettings};
    {
        CCurrentDir inSettings(strSettings);
        WritePreset(0, "small", 50);
    }
    const std::string strSettingsIni = ReadBytes(strSettings + "/glaro.ini");

    // The current folder's own glaro.ini is used when there is one.
    const CliResult fromCurrent = RunCli({"--preset", "small", "in"});
    ASSERT_EQ(fromCurrent.nExit, 0) << fromCurrent.strErr;
    EXPECT_TRUE(HoldsOnly(Out(), "photot_.bmp",
        DirectConversion(In("photo.jpg"), 0, 0, 0, 25.0F, 0, 80, m_tmp / "d")));

    ASSERT_TRUE(std::filesystem::remove("glaro.ini"));
    ASSERT_TRUE(std::filesystem::remove(Out("photot_.bmp")));
    const CliResult fromSettings = RunCli({"--preset", "small", "in"});
    ASSERT_EQ(fromSettings.nExit, 0) << fromSettings.strErr;
    EXPECT_EQ(OutputSize(Out("photot_.bmp")), std::make_pair(15, 10));
    EXPECT_FALSE(std::filesystem::exists("glaro.ini")) << "no glaro.ini is made here";
    EXPECT_EQ(ReadBytes(strSettings + "/glaro.ini"), strSettingsIni) << "glaro.ini is only read";

    // A preset in neither place is not found.
    const CliResult missing = RunCli({"--preset", "big", "in"});
    EXPECT_EQ(missing.nExit, 2);
    EXPECT_TRUE(Contains(missing.strErr, "no preset named \"big\"")) << missing.strErr;
}

// A preset's settings from the second file come along: fitting, never enlarging, orientation,
// subfolders and the existing-file choice; a slot stored there for another name gives the
// defaults.
TEST_F(GlaroCliPresetTest, PresetBringsItsSettingsFromTheSecondFile)
{
    CSettingsFile file;
    SettingsRecord& rec = file.Record();
    rec.resizeMode = 1;
    rec.width = 12;
    rec.height = 12;
    rec.format = 1;
    rec.makeHtml = 0;
    rec.rename = 0;
    std::snprintf(rec.outputFolder, sizeof rec.outputFolder, "%s", "out");
    rec.preset[0] = 1;
    std::snprintf(reinterpret_cast<char*>(rec.preset + 1), kPresetNameMax + 1, "%s", "upright");
    ASSERT_TRUE(file.WriteRecord(3));
    WriteTaggedPhoto(In("photo.jpg"), m_tmp / "plain.jpg");

    struct Case {
        const char* pszName;
        ExtraSettings extra;
        const char* pszStoredFor;  // the name the second file holds for the slot
        std::pair<int, int> size;
    };
    ExtraSettings fit;
    fit.bFit = true;
    ExtraSettings fitAsStored = fit;
    fitAsStored.bOrient = false;
    const Case aCases[] = {
        {"FitUpright", fit, "upright", {8, 12}},
        {"FitAsStored", fitAsStored, "upright", {12, 8}},
        {"StoredForAnotherName", fitAsStored, "other", {12, 12}},
    };
    for (const Case& c : aCases) {
        ASSERT_TRUE(WriteExtraSettings(3, c.pszStoredFor, c.extra));
        const std::string strExtra = ReadBytes(kExtraSettingsName);

        const CliResult result = RunCli({"--preset", "upright", "in"});

        ASSERT_EQ(result.nExit, 0) << c.pszName << ": " << result.strErr;
        EXPECT_EQ(OutputSize(Out("photo.jpg")), c.size) << c.pszName;
        EXPECT_EQ(ReadBytes(kExtraSettingsName), strExtra) << "the second file is only read";
    }

    ExtraSettings all = fit;
    all.bNoEnlarge = true;
    all.bRecursive = true;
    all.existing = ExistingFile::Skip;
    ASSERT_TRUE(WriteExtraSettings(3, "upright", all));
    CliOptions options;
    std::string strError;
    ASSERT_TRUE(ParseCliOptions({"--preset", "upright", "in"}, options, strError)) << strError;
    EXPECT_EQ(static_cast<int>(options.settings.sizeMode), 2);
    EXPECT_TRUE(options.settings.bNoEnlarge && options.settings.bRecursive);
    EXPECT_TRUE(options.settings.bOrient);
    EXPECT_EQ(options.settings.nExisting, 1);
    // The preset fits, so --no-enlarge may be given alone; --size overrides the fitting.
    ASSERT_TRUE(ParseCliOptions({"--preset", "upright", "--no-enlarge", "in"}, options, strError))
        << strError;
    ASSERT_TRUE(ParseCliOptions({"--preset", "upright", "--size", "5x5", "in"}, options, strError))
        << strError;
    EXPECT_EQ(static_cast<int>(options.settings.sizeMode), 1);
}

TEST_F(GlaroCliPresetTest, UnknownOrCaseDifferingNameIsAnArgumentError)
{
    for (const char* pszName : {"Small", "medium", "", "sma"}) {
        const CliResult result = RunCli({"--preset", pszName, "-o", "out", "in"});
        EXPECT_EQ(result.nExit, 2) << pszName;
        EXPECT_TRUE(Contains(result.strErr, "no preset named")) << result.strErr;
    }
    EXPECT_TRUE(ListNames(Out()).empty());
    EXPECT_EQ(ReadBytes("glaro.ini"), m_strIni);
}

TEST_F(GlaroCliPresetTest, PresetNamingNoFormatOrTemplateIsRefusedUnlessOverridden)
{
    struct Case {
        const char* pszName;
        void (*pDamage)(SettingsRecord&);
        const char* pszReason;
        std::vector<std::string> vecFix;  // options that make the preset usable
    };
    const Case cases[] = {
        {"format7", [](SettingsRecord& rec) { rec.format = 7; }, "the format must be",
            {"--format", "bmp"}},
        {"format-1", [](SettingsRecord& rec) { rec.format = -1; }, "the format must be",
            {"--format=auto"}},
        {"template9",
            [](SettingsRecord& rec) {
                rec.makeHtml = 1;
                rec.templateType = 9;
            },
            "the gallery template must be", {"--no-html"}},
        {"template-2",
            [](SettingsRecord& rec) {
                rec.makeHtml = 1;
                rec.templateType = -2;
            },
            "the gallery template must be", {"--html", "1"}},
    };
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WritePreset(3, c.pszName, 25, c.pDamage);
        const CliResult refused = RunCli({"--preset", c.pszName, "-o", "out", "in"});
        EXPECT_EQ(refused.nExit, 2);
        EXPECT_TRUE(Contains(refused.strErr, c.pszReason)) << refused.strErr;
        EXPECT_TRUE(ListNames(Out()).empty());

        std::vector<std::string> vecArgs{"--preset", c.pszName};
        vecArgs.insert(vecArgs.end(), c.vecFix.begin(), c.vecFix.end());
        vecArgs.insert(vecArgs.end(), {"--yes", "-o", std::string("fixed-") + c.pszName, "in"});
        const CliResult fixed = RunCli(vecArgs);
        EXPECT_EQ(fixed.nExit, 0) << fixed.strErr;
    }
}

// ---- the front end on its own ----

struct CapturedStream {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile{std::tmpfile(), &std::fclose};
    std::string Text()
    {
        std::fflush(pFile.get());
        std::rewind(pFile.get());
        std::string strText;
        for (int ch = std::fgetc(pFile.get()); ch != EOF; ch = std::fgetc(pFile.get()))
            strText += static_cast<char>(ch);
        return strText;
    }
};

CliStreams Streams(CapturedStream& progress, CapturedStream& messages, bool bTerminal = false,
    int (*nColumns)() = nullptr)
{
    CliStreams streams;
    streams.pProgress = progress.pFile.get();
    streams.pMessages = messages.pFile.get();
    streams.pPlan = progress.pFile.get();
    streams.bTerminal = bTerminal;
    streams.nColumns = nColumns;
    return streams;
}

TEST(CliHostTest, QuestionsAreAnsweredByYesOnly)
{
    for (const bool bYes : {false, true}) {
        CapturedStream progress;
        CapturedStream messages;
        CCliHost host(bYes, Streams(progress, messages));
        EXPECT_EQ(host.Message(IConvertHost::Icon::Question, "作成しますか？", "確認"), bYes);
        EXPECT_FALSE(host.Message(IConvertHost::Icon::Error, "失敗", "エラー"));
        const std::string strText = messages.Text();
        EXPECT_TRUE(strText.starts_with("確認: 作成しますか？\n")) << strText;
        EXPECT_TRUE(strText.ends_with("エラー: 失敗\n")) << strText;
    }
}

TEST(CliHostTest, TerminalGetsOneRedrawnLineEndedBeforeAMessage)
{
    CapturedStream progress;
    CapturedStream messages;
    CCliHost host(false, Streams(progress, messages, true));
    host.BeginProgress();
    host.SetCurrentFile("a.jpg");
    host.SetProgress(50);
    host.SetCurrentFile("b.jpg");
    host.SetProgress(100);
    (void)host.Message(IConvertHost::Icon::Error, "x", "y");
    host.EndProgress();

    const std::string strBar50 = "[" + std::string(15, '#') + std::string(15, ' ') + "]";
    const std::string strBar100 = "[" + std::string(30, '#') + "]";
    EXPECT_EQ(progress.Text(),
        "\r[" + std::string(30, ' ') + "]   0% a.jpg\x1b[K" + "\r" + strBar50 + "  50% a.jpg\x1b[K"
            + "\r" + strBar50 + "  50% b.jpg\x1b[K" + "\r" + strBar100 + " 100% b.jpg\x1b[K\n");
}

// A narrow terminal gets a narrower bar and the end of the name, never a line that wraps (a
// wrapped line is not covered by the next redraw, so the terminal fills with stale bars).
TEST(CliHostTest, TheBarFitsTheTerminalsWidth)
{
    struct Case {
        int nColumns;
        std::string strName;
        std::string strExpected;  // the one line drawn
    };
    const std::string strLong = "folder/写真-2024-08-15-long-name.jpg";
    const Case cases[] = {
        {0, "a.jpg", "[" + std::string(30, ' ') + "]   0% a.jpg"},  // unknown: 80 columns
        {120, strLong, "[" + std::string(30, ' ') + "]   0% " + strLong},
        {40, "a.jpg", "[" + std::string(26, ' ') + "]   0% a.jpg"},
        {30, strLong, "[" + std::string(10, ' ') + "]   0% ...name.jpg"},
        {12, strLong, "[" + std::string(10, ' ') + "]   0% "},
    };
    for (const Case& c : cases) {
        static int s_nColumns = 0;
        s_nColumns = c.nColumns;
        CapturedStream progress;
        CapturedStream messages;
        CCliHost host(false, Streams(progress, messages, true, [] { return s_nColumns; }));
        host.SetCurrentFile(c.strName);
        host.EndProgress();
        const std::string strText = progress.Text();
        EXPECT_EQ(strText, "\r" + c.strExpected + "\x1b[K\n") << c.nColumns;
        // Down to the bar's least width, the line leaves the last column free.
        const int nColumns = c.nColumns == 0 ? 80 : c.nColumns;
        EXPECT_LT(c.strExpected.size(), static_cast<std::size_t>(std::max(nColumns, 20)))
            << c.nColumns;
    }
}

TEST(CliHostTest, QuietShowsNeitherProgressNorTheClosingLine)
{
    const CLocaleScope japanese(kJapanese);
    for (const bool bTerminal : {false, true}) {
        CapturedStream progress;
        CapturedStream messages;
        CliStreams streams = Streams(progress, messages, bTerminal);
        streams.bQuiet = true;
        CCliHost host(false, streams);
        host.SetCurrentFile("a.jpg");
        host.SetProgress(100);
        host.ReportFailures("1 件", "変換エラー", {"a.jpg: damaged picture"});
        host.PrintSummary(1.0);
        EXPECT_EQ(progress.Text(), "");
        EXPECT_EQ(messages.Text(), "変換エラー: 1 件\na.jpg: 画像が壊れています\n");
    }
}

// The notes of a converted picture, as the engine makes them, in Japanese; several joined by "; "
// each on its own, a note without a Japanese text as it is.
TEST(CliHostTest, NotesHaveTheirJapaneseTexts)
{
    const std::string strDamaged = ColourOutcomeText(ColourOutcome::IgnoredDamaged);
    const std::string strMismatch = ColourOutcomeText(ColourOutcome::IgnoredMismatch);
    const struct {
        std::string strNotes;
        std::string strJapanese;
    } cases[] = {
        {strDamaged, "カラープロファイルが壊れているため使いませんでした"},
        {ColourOutcomeText(ColourOutcome::IgnoredUnsupported),
            "対応していないカラープロファイルのため使いませんでした"},
        {ColourOutcomeText(ColourOutcome::NoMemory),
            "メモリが足りないためカラープロファイルを使いませんでした"},
        {strMismatch + "; metadata ignored: damaged",
            "画像に合わないカラープロファイルのため使いませんでした; "
            "メタデータが壊れているため使いませんでした"},
        {"metadata ignored: out of memory", "メモリが足りないためメタデータを使いませんでした"},
        {"something new; " + strDamaged,
            "something new; カラープロファイルが壊れているため使いませんでした"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesTextJa(c.strNotes), c.strJapanese) << c.strNotes;
}

TEST(CliHostTest, ControlCharactersAreEscaped)
{
    EXPECT_EQ(TerminalSafe("写真 1.jpg"), "写真 1.jpg");
    EXPECT_EQ(TerminalSafe("a\x1b[2Jb\r\n\x7f"), "a\\x1b[2Jb\\x0d\\x0a\\x7f");
    const std::string strC1 = std::string("c\xc2\x9b") + "1m\\";  // C1 CSI, a backslash
    EXPECT_EQ(TerminalSafe(strC1), "c\\x9b1m\\\\");
}

// Ctrl-C as a user presses it in the middle of a run on several workers: the pictures being
// converted are finished, the rest is left, and the status says the run was stopped after as many
// pictures as were written.
TEST_F(GlaroCliTest, InterruptStopsTheRunWithStatus130)
{
    constexpr int kPictures = 150;
    for (int i = 0; i < kPictures; ++i)
        ASSERT_TRUE(WritePicture(In("p" + std::to_string(1000 + i) + ".bmp"), 400, 300, "BMP"));
    CliProcess process;
    StartCli(process, {"-o", "out", "--format", "jpeg", "--jobs", "4", "in"});
    ASSERT_GT(process.pid, 0);

    // The first output shows that the run is under way; then the interrupt comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto OutputCount = [&] {
        return std::distance(
            std::filesystem::directory_iterator(Out()), std::filesystem::directory_iterator());
    };
    while (OutputCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kill(process.pid, SIGINT), 0);
    const CliResult result = process.Finish();

    EXPECT_EQ(result.nExit, 130) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "glaro-cli: stopped after ")) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, " of " + std::to_string(kPictures))) << result.strErr;
    const auto nWritten = OutputCount();
    EXPECT_GE(nWritten, 1);
    EXPECT_LT(nWritten, kPictures) << "the run went on after the interrupt";
    EXPECT_TRUE(Contains(result.strErr,
        "glaro-cli: stopped after " + std::to_string(nWritten) + " of "
            + std::to_string(kPictures)))
        << result.strErr;
    for (const auto& entry : std::filesystem::directory_iterator(Out()))
        EXPECT_TRUE(entry.path().filename().string().ends_with(".jpg"))
            << "no scratch file is left: " << entry.path();
}

TEST(CliHostTest, StopAndFailuresAreReportedOnStderr)
{
    const CLocaleScope japanese(kJapanese);
    CapturedStream progress;
    CapturedStream messages;
    CCliHost host(false, Streams(progress, messages));
    EXPECT_FALSE(host.WasStopped());
    host.Stopped(1, 3);
    host.ReportFailures("1 件", "変換エラー", {"a.jpg: damaged picture"});
    EXPECT_TRUE(host.WasStopped());
    EXPECT_EQ(messages.Text(),
        "glaro-cli: 3 件中 1 件で中止しました\n変換エラー: 1 件\na.jpg: 画像が壊れています\n");
}

TEST(CliHostTest, InterruptIsOneStopRequestAndASecondOneEndsTheProgram)
{
    const pid_t pid = fork();
    if (pid == 0) {
        InstallInterruptHandler();
        CCliHost host(false, CliStreams{});
        const bool bBefore = host.PumpMessages();
        raise(SIGINT);
        const bool bFirst = host.PumpMessages();
        const bool bSecond = host.PumpMessages();
        if (bBefore || !bFirst || bSecond)
            _exit(1);
        raise(SIGINT);  // back to the default action
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "exit status " << WEXITSTATUS(nStatus);
    EXPECT_EQ(WTERMSIG(nStatus), SIGINT);
}

}  // namespace

// ---- lists, reports and shards ----

// The lines of a report file, each parsed as one JSON object; a line that is not one fails.
std::vector<QJsonObject> ReportObjects(const std::string& strPath)
{
    std::vector<QJsonObject> vecObjects;
    const std::string strText = ReadBytes(strPath);
    std::size_t nStart = 0;
    while (nStart < strText.size()) {
        const std::size_t nEnd = strText.find('\n', nStart);
        EXPECT_NE(nEnd, std::string::npos) << "the last line has no line end";
        const std::string strLine
            = strText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray(strLine.data(), static_cast<qsizetype>(strLine.size())), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << strLine;
        EXPECT_TRUE(doc.isObject()) << strLine;
        vecObjects.push_back(doc.object());
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return vecObjects;
}

std::string Field(const QJsonObject& object, const char* pszKey)
{
    const QJsonValue value = object.value(QLatin1String(pszKey));
    return value.isNull() ? std::string("null") : value.toVariant().toString().toStdString();
}

// Standard output carries data only: with "--report -" it is the report, which a JSON reader at
// the other end of a pipe takes line by line; the progress and the closing line are on stderr.
TEST_F(GlaroCliTest, ReportOnStandardOutputGoesThroughAPipe)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed: no JSON reader for the other end of the pipe";
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 12, 10, "BMP"));
    const std::string strCommand = "'" + Folders().strProgram
        + "' --report - -o out in 2>err | python3 -c 'import json,sys\n"
          "rows=[json.loads(line) for line in sys.stdin]\n"
          "print(len(rows), sorted(r[\"outcome\"] for r in rows))' >parsed";
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << ReadBytes("err");
    EXPECT_EQ(ReadBytes("parsed"), "3 ['converted', 'converted', 'converted']\n")
        << ReadBytes("err");
    EXPECT_TRUE(Contains(ReadBytes("err"), "glaro-cli: converted 3, skipped 0, failed 0"));

    std::filesystem::create_directory("out2");
    const CliResult quiet = RunCli({"--quiet", "--report", "-", "-o", "out2", "in"});
    EXPECT_EQ(quiet.nExit, 0) << quiet.strErr;
    EXPECT_EQ(quiet.strErr, "");
    EXPECT_EQ(std::count(quiet.strOut.begin(), quiet.strOut.end(), '\n'), 3) << quiet.strOut;
    EXPECT_FALSE(std::filesystem::exists("-")) << "the report went to a file named -";
}

// Every file below strRoot by its relative path, with its bytes.
std::map<std::string, std::string> TreeBytes(const std::string& strRoot)
{
    std::map<std::string, std::string> mapFiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot)) {
        if (entry.is_regular_file())
            mapFiles[std::filesystem::relative(entry.path(), strRoot).string()]
                = ReadBytes(entry.path().string());
    }
    return mapFiles;
}

// A list names its files one per line, or separated by NUL bytes; empty lines are no entries, a
// listed file that is missing fails as a named file does, and the report has one line per entry.
TEST_F(GlaroCliTest, FileListsFromAFileOrStandardInput)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(In("b c.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteText("lines", "in/a.bmp\n\nin/b c.bmp\nin/gone.bmp"));

    const CliResult lines = RunCli({"--files-from", "lines", "--report", "r.jsonl", "-o", "out"});
    EXPECT_EQ(lines.nExit, 1) << lines.strErr;
    EXPECT_TRUE(Contains(lines.strErr, "gone.bmp: not found\n")) << lines.strErr;
    EXPECT_TRUE(Contains(lines.strErr, "glaro-cli: converted 2, skipped 0, failed 1 in "))
        << lines.strErr;
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"a.bmp", "b c.bmp"}));
    const std::vector<QJsonObject> vecReport = ReportObjects("r.jsonl");
    ASSERT_EQ(vecReport.size(), 3U);
    EXPECT_EQ(Field(vecReport[0], "source"), "in/a.bmp");
    EXPECT_EQ(Field(vecReport[0], "output"), Out("a.bmp"));
    EXPECT_EQ(Field(vecReport[0], "outcome"), "converted");
    EXPECT_EQ(Field(vecReport[0], "reason"), "null");
    EXPECT_EQ(Field(vecReport[0], "bytes"), std::to_string(ReadBytes(Out("a.bmp")).size()));
    EXPECT_EQ(Field(vecReport[1], "source"), "in/b c.bmp");
    EXPECT_EQ(Field(vecReport[2], "outcome"), "failed");
    EXPECT_EQ(Field(vecReport[2], "reason"), "not found");
    EXPECT_EQ(Field(vecReport[2], "output"), "null");

    // NUL-separated: a line end is part of a name there.
    std::filesystem::remove_all(Out());
    ASSERT_TRUE(MakeDir(Out()));
    ASSERT_TRUE(WritePicture(In("n\nl.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WriteText("nul", std::string("in/b c.bmp\0\0in/n\nl.bmp\0in/a.bmp", 31)));
    const CliResult nul = RunCli({"--files-from", "nul", "-0", "-o", "out"});
    EXPECT_EQ(nul.nExit, 0) << nul.strErr;
    EXPECT_EQ(ListNames(Out()), (std::vector<std::string>{"a.bmp", "b c.bmp", "n\nl.bmp"}));

    // "-" is standard input (here empty): nothing to convert.
    const CliResult none = RunCli({"--files-from", "-", "-o", "out"});
    EXPECT_EQ(none.nExit, 0) << none.strErr;
    EXPECT_TRUE(Contains(none.strErr, "glaro-cli: converted 0, skipped 0, failed 0 in "))
        << none.strErr;
}

// A re-run with the skip choice reports the pictures whose outputs are there as skipped, naming
// those outputs, and converts the one whose output went missing.
TEST_F(GlaroCliTest, RerunWithSkipReportsKeptAndConvertedPictures)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    ASSERT_TRUE(WritePicture(In("b.jpg"), 12, 10, "JPEG"));
    ASSERT_TRUE(WritePicture(In("c.bmp"), 12, 10, "BMP"));
    const CliResult first = RunCli({"--existing", "skip", "-o", "out", "in"});
    ASSERT_EQ(first.nExit, 0) << first.strErr;
    const std::string strKept = ReadBytes(Out("a.bmp"));
    const std::string strConverted = ReadBytes(Out("c.bmp"));
    ASSERT_TRUE(std::filesystem::remove(Out("c.bmp")));

    const CliResult rerun
        = RunCli({"--existing", "skip", "--report", "r.jsonl", "-o", "out", "in"});

    EXPECT_EQ(rerun.nExit, 0) << rerun.strErr;
    EXPECT_TRUE(Contains(rerun.strErr, "glaro-cli: converted 1, skipped 2, failed 0 in "))
        << rerun.strErr;
    const std::vector<QJsonObject> vecReport = ReportObjects("r.jsonl");
    ASSERT_EQ(vecReport.size(), 3U);
    const std::pair<const char*, const char*> kExpected[]
        = {{"a.bmp", "skipped"}, {"b.jpg", "skipped"}, {"c.bmp", "converted"}};
    for (std::size_t i = 0; i < vecReport.size(); ++i) {
        const auto [pszName, pszOutcome] = kExpected[i];
        EXPECT_EQ(Field(vecReport[i], "source"), std::string("in/") + pszName);
        EXPECT_EQ(Field(vecReport[i], "outcome"), pszOutcome) << pszName;
        EXPECT_EQ(Field(vecReport[i], "output"), Out(pszName));
        EXPECT_EQ(Field(vecReport[i], "reason"), "null");
    }
    EXPECT_EQ(Field(vecReport[2], "bytes"), std::to_string(strConverted.size()));
    EXPECT_EQ(ReadBytes(Out("a.bmp")), strKept);
    EXPECT_EQ(ReadBytes(Out("c.bmp")), strConverted);
}

// Report strings are JSON whatever bytes the names hold: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
TEST(CliReportTest, StringsAreValidJsonForAnyBytes)
{
    struct Case {
        std::string strIn;
        std::string strJson;
    };
    const Case kCases[] = {
        {"plain.jpg", "\"plain.jpg\""}, {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"l\nt\tc\x01\x7f", "\"l\\nt\\tc\\u0001\\u007f\""},
        {"\xc2\x85", "\"\\u0085\""},  // a C1 control
        {"写真.jpg", "\"写真.jpg\""}, {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xe5\x86", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // a character cut short
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // an overlong '/'
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(JsonString(c.strIn), c.strJson) << c.strIn;
        PictureReport report;
        report.outcome = PictureReport::Outcome::Failed;
        report.strSource = c.strIn;
        report.strReason = c.strIn;
        const std::string strLine = ReportLine(report);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray(strLine.data(), static_cast<qsizetype>(strLine.size())), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << strLine;
        EXPECT_TRUE(doc.isObject()) << strLine;
    }
}

// Shards of a folder, and of a folder of folders, together write exactly what one run writes,
// each picture once; a shard count larger than the pictures leaves most shards empty.
TEST_F(GlaroCliTest, ShardsTogetherWriteWhatOneRunWrites)
{
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp", "d.jpg", "e.bmp", "f.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP"));
    ASSERT_TRUE(MakeDir(In("sub")) && MakeDir(In("sub/deeper")));
    for (const char* pszName : {"sub/a.bmp", "sub/g.bmp", "sub/deeper/h.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP"));
    ASSERT_TRUE(WriteText(In("notes.txt"), "not a picture"));

    for (const bool bRecursive : {false, true}) {
        std::vector<std::string> vecCommon = {"--prefix", "s_", "--yes"};
        if (bRecursive)
            vecCommon.push_back("--recursive");
        const auto run = [&](const std::string& strOut, const std::vector<std::string>& vecMore) {
            std::vector<std::string> vecArgs = vecCommon;
            vecArgs.insert(vecArgs.end(), vecMore.begin(), vecMore.end());
            vecArgs.insert(vecArgs.end(), {"-o", strOut, "in"});
            return RunCli(vecArgs);
        };
        const std::string strSingle = m_tmp / (bRecursive ? "single-tree" : "single");
        const CliResult single = run(strSingle, {"--report", "single.jsonl"});
        ASSERT_EQ(single.nExit, 0) << single.strErr;
        const std::map<std::string, std::string> mapSingle = TreeBytes(strSingle);
        ASSERT_EQ(mapSingle.size(), bRecursive ? 9U : 6U);
        const std::size_t nReported = ReportObjects("single.jsonl").size();
        EXPECT_EQ(nReported, mapSingle.size());

        for (const int nCount : {3, 40}) {
            const std::string strShards
                = m_tmp / ("shards" + std::to_string(nCount) + (bRecursive ? "-tree" : ""));
            std::size_t nShardReported = 0;
            for (int nIndex = 0; nIndex < nCount; ++nIndex) {
                const std::string strReport = "shard" + std::to_string(nIndex) + ".jsonl";
                const CliResult shard = run(strShards,
                    {"--shard", std::to_string(nIndex) + "/" + std::to_string(nCount), "--report",
                        strReport});
                ASSERT_EQ(shard.nExit, 0) << nIndex << "/" << nCount << shard.strErr;
                const std::vector<QJsonObject> vecReport = ReportObjects(strReport);
                for (const QJsonObject& object : vecReport)
                    EXPECT_EQ(Field(object, "outcome"), "converted") << Field(object, "source");
                nShardReported += vecReport.size();
            }
            EXPECT_EQ(nShardReported, nReported) << nCount;
            EXPECT_EQ(TreeBytes(strShards), mapSingle) << nCount;
        }
    }
}

// Two pictures that want one output name: whichever shards they fall in, the later one fails as
// "taken by" the earlier one, as in one run; and when the earlier one is no picture it claims
// nothing, so the later one is written, as in one run.
TEST_F(GlaroCliTest, CollisionsAcrossShardsEndAsInOneRun)
{
    // Two folders whose x.bmp fall in different shards of two.
    std::string strFirst;
    std::string strSecond;
    for (char ch = 'a'; ch <= 'z' && strSecond.empty(); ++ch) {
        const std::string strPath = std::string("in/") + ch + "/x.bmp";
        if (strFirst.empty())
            strFirst = strPath;
        else if (ShardOf(strPath, 2) != ShardOf(strFirst, 2))
            strSecond = strPath;
    }
    ASSERT_FALSE(strSecond.empty());
    for (const bool bFirstLoads : {true, false}) {
        std::filesystem::remove_all(In());
        ASSERT_TRUE(MakeDir(In()));
        ASSERT_TRUE(MakeDir(strFirst.substr(0, 4)) && MakeDir(strSecond.substr(0, 4)));
        if (bFirstLoads)
            ASSERT_TRUE(WritePicture(strFirst, 14, 10, "BMP"));
        else
            ASSERT_TRUE(WriteText(strFirst, "BM broken"));
        ASSERT_TRUE(WritePicture(strSecond, 10, 14, "BMP"));

        const std::string strSingle = m_tmp / "single";
        std::filesystem::remove_all(strSingle);
        const CliResult single = RunCli({"--yes", "-o", strSingle, strFirst, strSecond});
        const std::string strShards = m_tmp / "shards";
        std::filesystem::remove_all(strShards);
        std::string strShardErr;
        for (const char* pszShard : {"0/2", "1/2"}) {
            const CliResult shard
                = RunCli({"--yes", "--shard", pszShard, "-o", strShards, strFirst, strSecond});
            strShardErr += shard.strErr;
        }
        EXPECT_EQ(TreeBytes(strShards), TreeBytes(strSingle)) << bFirstLoads;
        EXPECT_EQ(TreeBytes(strSingle).size(), 1U);
        const std::string strTaken = "x.bmp: output name taken by x.bmp";
        EXPECT_EQ(Contains(single.strErr, strTaken), bFirstLoads) << single.strErr;
        EXPECT_EQ(Contains(strShardErr, strTaken), bFirstLoads) << strShardErr;
    }
}

// The report is the user's file: a run whose report cannot be written to its end says so and
// ends with status 1, its pictures written.
TEST_F(GlaroCliTest, ReportThatCannotBeWrittenIsAFailure)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    const CliResult result = RunCli({"--report", "/dev/full", "-o", "out", "in"});
    EXPECT_EQ(result.nExit, 1) << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "the report /dev/full could not be written"))
        << result.strErr;
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{"a.bmp"});
}

// ---- the gallery page of a run in shards ----

namespace {

// Every value of a source and of its written picture but the written picture's dates (they are
// those of each run's own writing), and both counters, so that order and numbering show.
constexpr const char* kPageItem
    = "<a href=\"__IMAGE_NAME__\">__IMAGE_NAMENOEXT__</a> __IMAGE_FILE__ __IMAGE_SIZE__ | "
      "__IMAGE_ORG_NAME__ __IMAGE_ORG_FILE__ __IMAGE_ORG_NAMENOEXT__ __IMAGE_ORG_SIZE__ "
      "__IMAGE_ORG_LONG_DATE__ __IMAGE_ORG_SHORT_DATE__ __SP_2_<br>__ __SR_1_odd__even__";

struct ShardPageCase {
    const char* pszName;
    std::vector<std::string> vecRunArgs;  // before "-o out"; the input after it
    std::vector<std::string> vecInput;
    std::size_t nOnPage;  // pictures on the page
};

class GlaroCliShardPageTest : public GlaroCliTest,
                              public testing::WithParamInterface<ShardPageCase> {};

}  // namespace

// The shards' reports give the page one run gives, byte for byte: every shard count (more shards
// than pictures too), a folder, a folder of folders and a list with a missing file and a
// non-picture; names that are no UTF-8 too. Reports may be given after --gallery-from again and
// as arguments.
TEST_P(GlaroCliShardPageTest, ReportsOfTheShardsGiveThePageOfOneRun)
{
    const ShardPageCase& c = GetParam();
    for (const char* pszName :
        {"b.bmp", "a.bmp", "e f.bmp", "sub/c.bmp", "sub/deeper/d.bmp", "z/g.bmp"}) {
        std::filesystem::create_directories(std::filesystem::path(In(pszName)).parent_path());
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP")) << pszName;
    }
    // The picture writer takes UTF-8 names only.
    ASSERT_TRUE(WritePicture(In("ff.bmp"), 12, 10, "BMP"));
    std::filesystem::rename(In("ff.bmp"), In("\xff.bmp"));
    ASSERT_TRUE(WriteText(In("notes.txt"), "no picture"));
    ASSERT_TRUE(WriteText("list", "in/b.bmp\nin/gone.bmp\nin/\xff.bmp\nin/notes.txt\nin/a.bmp\n"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1, kPageItem));
    std::filesystem::remove_all(Out());
    const auto run = [&](const std::vector<std::string>& vecMore) {
        std::vector<std::string> vecArgs = {"--prefix", "s_", "--yes"};
        vecArgs.insert(vecArgs.end(), c.vecRunArgs.begin(), c.vecRunArgs.end());
        vecArgs.insert(vecArgs.end(), vecMore.begin(), vecMore.end());
        vecArgs.insert(vecArgs.end(), {"-o", "out"});
        vecArgs.insert(vecArgs.end(), c.vecInput.begin(), c.vecInput.end());
        return RunCli(vecArgs);
    };
    (void)run({"--html", "1"});
    bool bRead = false;
    const std::string strSinglePage = ReadBytes(Out("index.htm"), &bRead);
    ASSERT_TRUE(bRead);

    for (const int nCount : {3, 12}) {
        std::filesystem::remove_all(Out());
        std::vector<std::string> vecPage = {"--html", "1", "-o", "out"};
        for (int nIndex = 0; nIndex < nCount; ++nIndex) {
            const std::string strReport = "r" + std::to_string(nIndex) + ".jsonl";
            (void)run({"--shard", std::to_string(nIndex) + "/" + std::to_string(nCount), "--report",
                strReport});
            if (nIndex < 2)
                vecPage.push_back("--gallery-from");
            vecPage.push_back(strReport);
        }
        ASSERT_FALSE(PathExists(Out("index.htm")));

        const CliResult page = RunCli(vecPage);
        EXPECT_EQ(page.nExit, 0) << nCount << page.strErr;
        EXPECT_EQ(ReadBytes(Out("index.htm")), strSinglePage) << nCount;
        EXPECT_TRUE(Contains(page.strErr,
            "glaro-cli: gallery page with " + std::to_string(c.nOnPage) + " pictures from "
                + std::to_string(nCount) + " reports\n"))
            << page.strErr;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GlaroCliShardPageTest,
    testing::Values(ShardPageCase{"Folder", {}, {"in"}, 4},
        ShardPageCase{"FolderOfFolders", {"--recursive"}, {"in"}, 7},
        ShardPageCase{"ListWithMissingFile", {"--files-from", "list"}, {}, 3}),
    test_cases::CaseName());

namespace {

// The text of strPath changed by fnChange.
template <typename TChange> void ChangeFile(const std::string& strPath, TChange fnChange)
{
    std::string strText = ReadBytes(strPath);
    fnChange(strText);
    ASSERT_TRUE(WriteText(strPath, strText));
}

struct DamagedReportCase {
    const char* pszName;
    void (*pfnArrange)(std::vector<std::string>& vecReports);  // the report r.jsonl, given first
    int nExit;
    const char* pszStderr;
    bool bPageWritten;  // else the older page stays
};

class GlaroCliDamagedReportTest : public GlaroCliTest,
                                  public testing::WithParamInterface<DamagedReportCase> {};

// ---- several outputs of each picture ----

// A refused SPEC ends glaro-cli before the run with the reason the spec's reader gives.
TEST_F(GlaroCliTest, VariantRefusedBeforeTheRunWithItsReason)
{
    ASSERT_TRUE(WritePicture(In("a.bmp"), 12, 10, "BMP"));
    const CliResult result = RunCli({"--variant", "fit=10x10,no-enlarge", "--variant",
        "percent=50,quality=101", "-o", "out", "in"});
    EXPECT_EQ(result.nExit, 2);
    EXPECT_TRUE(Contains(result.strErr, "--variant percent=50,quality=101: quality"))
        << result.strErr;
    EXPECT_TRUE(ListNames(Out()).empty());
}

struct CliVariantCase {
    const char* pszName;
    std::vector<std::string> vecArgs;  // the variants and what else the run is given
    int nExit;
    // Per output below "out": its bytes are those of a run with these arguments alone, there
    // below its own output folder.
    std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> vecOutputs;
    std::vector<std::string> vecStdErr;  // parts of stderr
    std::string strStdOut;  // a dry run's plan, with "OUT/" for the output folder
};

class GlaroCliVariantTest : public GlaroCliTest,
                            public testing::WithParamInterface<CliVariantCase> {};

TEST_P(GlaroCliVariantTest, EachOutputIsTheSingleRunsFile)
{
    const CliVariantCase& c = GetParam();
    ASSERT_TRUE(WritePicture(In("a.jpg"), 40, 30, "JPEG"));
    ASSERT_TRUE(WritePicture(In("b.png"), 33, 21, "PNG"));
    std::vector<std::string> vecArgs = c.vecArgs;
    vecArgs.insert(vecArgs.end(), {"--report", "r.jsonl", "-o", "out", "in"});
    if (!c.strStdOut.empty())
        vecArgs.erase(vecArgs.end() - 5, vecArgs.end() - 3);  // a dry run has no report

    const CliResult result = RunCli(vecArgs);

    EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
    for (const std::string& strPart : c.vecStdErr)
        EXPECT_TRUE(Contains(result.strErr, strPart)) << strPart << " in " << result.strErr;
    if (!c.strStdOut.empty()) {
        std::string strPlan = result.strOut;
        const std::string strOut = m_tmp / "out/";
        for (std::size_t n; (n = strPlan.find(strOut)) != std::string::npos;)
            strPlan.replace(n, strOut.size(), "OUT/");
        EXPECT_EQ(strPlan, c.strStdOut);
        EXPECT_TRUE(TreeBytes(Out()).empty());
        return;
    }
    std::size_t nSingle = 0;
    std::map<std::string, std::string> mapExpected;
    for (const auto& [strOutput, vecSingleArgs, strSingleOutput] : c.vecOutputs) {
        const std::string strSingle = m_tmp / ("single" + std::to_string(nSingle++));
        std::vector<std::string> vecSingle = vecSingleArgs;
        vecSingle.insert(vecSingle.end(), {"--yes", "-o", strSingle, "in"});
        const CliResult single = RunCli(vecSingle);
        ASSERT_EQ(single.nExit, 0) << single.strErr;
        const std::string strBytes = ReadBytes(strSingle + "/" + strSingleOutput);
        ASSERT_FALSE(strBytes.empty()) << strSingleOutput;
        mapExpected[strOutput] = strBytes;
    }
    EXPECT_EQ(TreeBytes(Out()), mapExpected);
    // One report line per output, each with its variant.
    std::size_t nConverted = 0;
    for (const QJsonObject& object : ReportObjects("r.jsonl")) {
        EXPECT_TRUE(object.contains(QLatin1String("variant"))) << Field(object, "output");
        nConverted += Field(object, "outcome") == "converted" ? 1 : 0;
    }
    EXPECT_EQ(nConverted, mapExpected.size());
}

using VariantOutputs = std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>;

const CliVariantCase kCliVariantCases[] = {
    {"SizesFormatsSuffixesAndFolders",
        {"--format", "png", "--variant", "percent=50,suffix=-half", "--variant",
            "fit=16x16,format=webp,quality=30,folder=t", "--variant", "size=9x9,format=jpeg"},
        0,
        VariantOutputs{{"a-half.png", {"--format", "png", "--percent", "50"}, "a.png"},
            {"b-half.png", {"--format", "png", "--percent", "50"}, "b.png"},
            {"t/a.webp", {"--format", "webp", "--quality", "30", "--fit", "16x16"}, "a.webp"},
            {"t/b.webp", {"--format", "webp", "--quality", "30", "--fit", "16x16"}, "b.webp"},
            {"a.jpg", {"--format", "jpeg", "--size", "9x9"}, "a.jpg"},
            {"b.jpg", {"--format", "jpeg", "--size", "9x9"}, "b.jpg"}},
        {"converted 2 pictures (6 outputs), skipped 0, failed 0"}, ""},
    {"CollisionBetweenVariantsFailsThePicture",
        {"--format", "png", "--variant", "percent=50", "--variant", "percent=20"}, 1,
        VariantOutputs{{"a.png", {"--format", "png", "--percent", "50"}, "a.png"},
            {"b.png", {"--format", "png", "--percent", "50"}, "b.png"}},
        {"a.jpg [percent=20]: output name taken by a.jpg",
            "converted 0 pictures (2 outputs), skipped 0, failed 2"},
        ""},
    {"DryRunPlansEveryOutput",
        {"--dry-run", "--format", "png", "--variant", "percent=50,folder=m", "--variant",
            "percent=20,format=webp"},
        0, {}, {},
        "write: a.jpg -> OUT/m/a.png (png)\nwrite: a.jpg -> OUT/a.webp (webp)\n"
        "write: b.png -> OUT/m/b.png (png)\nwrite: b.png -> OUT/b.webp (webp)\n"},
};
INSTANTIATE_TEST_SUITE_P(
    Cases, GlaroCliVariantTest, testing::ValuesIn(kCliVariantCases), test_cases::CaseName());

// The shards of a run of variants write together what the whole run writes.
TEST_F(GlaroCliTest, ShardsOfVariantsWriteWhatOneRunWrites)
{
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP"));
    const std::vector<std::string> vecVariants
        = {"--variant", "percent=50,folder=h", "--variant", "percent=200,suffix=-x2", "--yes"};
    std::vector<std::string> vecWhole = vecVariants;
    vecWhole.insert(vecWhole.end(), {"-o", "whole", "in"});
    ASSERT_EQ(RunCli(vecWhole).nExit, 0);
    ASSERT_EQ(TreeBytes("whole").size(), 10U);
    for (int nIndex = 0; nIndex < 3; ++nIndex) {
        std::vector<std::string> vecShard = vecVariants;
        vecShard.insert(vecShard.end(),
            {"--shard", std::to_string(nIndex) + "/3", "--report", "s.jsonl", "-o", "shards",
                "in"});
        ASSERT_EQ(RunCli(vecShard).nExit, 0);
        const std::vector<QJsonObject> vecReport = ReportObjects("s.jsonl");
        // A picture's outputs are told by its own shard, one after the other.
        for (std::size_t n = 0; n + 1 < vecReport.size(); n += 2)
            EXPECT_EQ(Field(vecReport[n], "source"), Field(vecReport[n + 1], "source"));
        EXPECT_EQ(vecReport.size() % 2, 0U);
    }
    EXPECT_EQ(TreeBytes("shards"), TreeBytes("whole"));
}

// The page of a run of variants from its shards' reports is the page of one run: each picture
// once, with all its outputs and their sizes.
TEST_F(GlaroCliTest, PageOfVariantsFromReportsIsThePageOfOneRun)
{
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 40, 20, "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 4,
        "<img src=\"__VARIANT_PATH_1__\" srcset=\"__VARIANT_SRCSET__\" "
        "width=\"__VARIANT_WIDTH_1__\" height=\"__VARIANT_HEIGHT_1__\"><a "
        "href=\"__VARIANT_PATH_2__\">__IMAGE_NAME__</a>"));
    const std::vector<std::string> vecVariants
        = {"--variant", "percent=25,folder=s", "--variant", "percent=50,suffix=-m", "--yes"};
    std::vector<std::string> vecOne = vecVariants;
    vecOne.insert(vecOne.end(), {"--html", "4", "-o", "one", "in"});
    ASSERT_EQ(RunCli(vecOne).nExit, 0);
    const std::string strPage = ReadBytes("one/index.htm");
    EXPECT_TRUE(Contains(strPage,
        "<img src=\"s/a.bmp\" srcset=\"s/a.bmp 10w, a-m.bmp 20w\" width=\"10\" height=\"5\"><a "
        "href=\"a-m.bmp\">s/a.bmp</a>"))
        << strPage;
    std::vector<std::string> vecPage = {"--html", "4", "-o", "shards", "--gallery-from"};
    for (int nIndex = 0; nIndex < 2; ++nIndex) {
        const std::string strReport = "r" + std::to_string(nIndex) + ".jsonl";
        std::vector<std::string> vecShard = vecVariants;
        vecShard.insert(vecShard.end(),
            {"--shard", std::to_string(nIndex) + "/2", "--report", strReport, "-o", "shards",
                "in"});
        ASSERT_EQ(RunCli(vecShard).nExit, 0);
        vecPage.push_back(strReport);
    }
    const CliResult page = RunCli(vecPage);
    ASSERT_EQ(page.nExit, 0) << page.strErr;
    EXPECT_EQ(ReadBytes("shards/index.htm"), strPage);
}

}  // namespace

// Reports that cannot be read, are cut short, come from an older glaro-cli or from different
// runs, or whose written pictures are gone, write no page (an older one stays) and end with
// status 1 and the reason; a line given twice is the same picture once; reports without a
// written picture write no page, as one run would not.
TEST_P(GlaroCliDamagedReportTest, WriteNoPageAndSayWhy)
{
    const DamagedReportCase& c = GetParam();
    for (const char* pszName : {"a.bmp", "b.bmp", "c.bmp"})
        ASSERT_TRUE(WritePicture(In(pszName), 14, 10, "BMP"));
    ASSERT_TRUE(WriteTemplate(m_tmp.Path(), 1, kPageItem));
    const CliResult run = RunCli({"--report", "r.jsonl", "-o", "out", "in"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_EQ(ReportObjects("r.jsonl").size(), 3U);
    ASSERT_TRUE(WriteText(Out("index.htm"), "an older page"));
    std::vector<std::string> vecReports = {"r.jsonl"};
    c.pfnArrange(vecReports);

    std::vector<std::string> vecArgs = {"--html", "1", "-o", "out", "--gallery-from"};
    vecArgs.insert(vecArgs.end(), vecReports.begin(), vecReports.end());
    const CliResult page = RunCli(vecArgs);

    EXPECT_EQ(page.nExit, c.nExit) << page.strErr;
    EXPECT_TRUE(Contains(page.strErr, c.pszStderr)) << page.strErr;
    EXPECT_EQ(ReadBytes(Out("index.htm")) != "an older page", c.bPageWritten);
}

const DamagedReportCase kDamagedReportCases[] = {
    {"CutShort",
        [](std::vector<std::string>&) {
            ChangeFile("r.jsonl", [](std::string& s) { s.resize(s.size() - 9); });
        },
        1, "r.jsonl:3: cut short", false},
    {"NotAReportLine",
        [](std::vector<std::string>&) {
            ChangeFile("r.jsonl", [](std::string& s) { s.insert(0, "{\"source\":\n"); });
        },
        1, "r.jsonl:1: not a JSON object", false},
    {"WrittenByAnOlderGlaroCli",
        [](std::vector<std::string>&) {
            ChangeFile("r.jsonl", [](std::string& s) {
                for (std::size_t n = s.find(",\"position\":"); n != std::string::npos;
                     n = s.find(",\"position\":"))
                    s.erase(n, s.find(',', n + 1) - n);
            });
        },
        1, "r.jsonl:1: no position", false},
    {"SamePositionOtherPicture",
        [](std::vector<std::string>& vecReports) {
            std::string strOther = ReadBytes("r.jsonl");
            strOther.replace(strOther.find("\"in/"), 4, "\"other/");
            ASSERT_TRUE(WriteText("other.jsonl", strOther));
            vecReports.push_back("other.jsonl");
        },
        1, "other.jsonl:1: position 0 is another picture or outcome in r.jsonl:1", false},
    {"OneOutputForTwoPictures",
        [](std::vector<std::string>& vecReports) {
            std::string strOther = ReadBytes("r.jsonl");
            strOther.replace(strOther.find("\"position\":0"), 12, "\"position\":7");
            ASSERT_TRUE(WriteText("other.jsonl", strOther.substr(0, strOther.find('\n') + 1)));
            vecReports.push_back("other.jsonl");
        },
        1, "other.jsonl:1: a.bmp was written for another picture in r.jsonl:1", false},
    {"ConvertedPictureGone",
        [](std::vector<std::string>&) { std::filesystem::remove("out/b.bmp"); }, 1,
        "b.bmp: not found", false},
    {"NoSuchReport",
        [](std::vector<std::string>& vecReports) { vecReports.push_back("gone.jsonl"); }, 1,
        "gone.jsonl: cannot be opened", false},
    {"LineGivenTwice",
        [](std::vector<std::string>& vecReports) { vecReports.push_back("r.jsonl"); }, 0,
        "gallery page with 3 pictures from 2 reports", true},
    // Failed pictures are left off the page; without a written one there is none, as after one
    // run.
    {"NoPictureWrittenNoPageAsInOneRun",
        [](std::vector<std::string>&) {
            ChangeFile("r.jsonl", [](std::string& s) {
                for (std::size_t n = s.find("\"converted\""); n != std::string::npos;
                     n = s.find("\"converted\""))
                    s.replace(n, 11, "\"failed\"");
            });
        },
        0, "no converted picture in the reports: no gallery page written", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, GlaroCliDamagedReportTest, testing::ValuesIn(kDamagedReportCases),
    test_cases::CaseName());

// A name that is no UTF-8 is kept byte for byte in the fields the page is made from; the old
// fields keep their replacement characters.
TEST(CliReportTest, NamesForThePageComeBackExactly)
{
    CTempDir tmp;
    for (const std::string strName : {"plain.bmp", "\xff\xfe.bmp", "写真 \"1\".bmp", "n\nl.bmp"}) {
        PictureReport report;
        report.strSource = "in/sub/" + strName;
        report.strOutput = "/out/sub/" + strName;
        report.nBytes = 5;
        report.nPosition = 12;
        report.source = {"/in/sub/" + strName, 3000000000, -1};
        report.strOutputBelow = "sub/" + strName;
        const std::string strReport = tmp / "r.jsonl";
        ASSERT_TRUE(WriteText(strReport, ReportLine(report)));

        std::vector<PictureReport> vecRead;
        std::string strError;
        ASSERT_TRUE(ReadReports({strReport}, vecRead, strError)) << strError;
        ASSERT_EQ(vecRead.size(), 1U);
        EXPECT_EQ(vecRead[0].nPosition, 12U);
        EXPECT_EQ(vecRead[0].source.strPath, report.source.strPath);
        EXPECT_EQ(vecRead[0].source.nBytes, 3000000000);
        EXPECT_EQ(vecRead[0].source.nModified, -1);
        EXPECT_EQ(vecRead[0].strOutputBelow, report.strOutputBelow);
        EXPECT_EQ(vecRead[0].nBytes, 5U);
    }
}

// glaro-cli starts itself again with the allocator's huge pages, keeping its process, unless the
// environment already names the tunable: the environment of the program as it runs, read while
// it waits for its list in a pipe. (The C library cuts the text it was started with at the first
// tunable when it reads them, so this looks at one; how tunables are joined is the engine's test.)
TEST_F(GlaroCliTest, StartsAgainWithHugePagesUnlessTheUserChose)
{
    struct Case {
        const char* pszSet;  // GLIBC_TUNABLES when glaro-cli is started; null: not set
        const char* pszRunning;  // what it holds in the running program
    };
    const Case kCases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
    };
    const std::string strList = m_tmp / "list";
    ASSERT_EQ(mkfifo(strList.c_str(), 0600), 0);
    const char* pszOld = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> strOld
        = pszOld != nullptr ? std::optional<std::string>(pszOld) : std::nullopt;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszSet != nullptr ? c.pszSet : "(not set)");
        if (c.pszSet != nullptr)
            setenv("GLIBC_TUNABLES", c.pszSet, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        CliProcess process;
        StartCli(process, {"-o", "out", "--yes", "--files-from", strList});
        if (strOld)
            setenv("GLIBC_TUNABLES", strOld->c_str(), 1);
        else
            unsetenv("GLIBC_TUNABLES");
        ASSERT_GT(process.pid, 0);

        // Once it waits for its list, its environment is the one it runs with.
        int nWriter = -1;
        for (int i = 0; i < 1000 && nWriter < 0; ++i) {
            nWriter = open(strList.c_str(), O_WRONLY | O_NONBLOCK);
            if (nWriter < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(nWriter, 0) << "glaro-cli never opened its list";
        const std::string strEntries
            = ReadBytes("/proc/" + std::to_string(process.pid) + "/environ");
        std::vector<std::string> vecTunables;
        for (std::size_t nStart = 0; nStart < strEntries.size();) {
            const std::size_t nEnd = std::min(strEntries.find('\0', nStart), strEntries.size());
            const std::string strEntry = strEntries.substr(nStart, nEnd - nStart);
            if (strEntry.starts_with("GLIBC_TUNABLES="))
                vecTunables.push_back(strEntry.substr(std::strlen("GLIBC_TUNABLES=")));
            nStart = nEnd + 1;
        }
        close(nWriter);  // an empty list: the run ends

        const CliResult result = process.Finish();
        EXPECT_EQ(vecTunables, std::vector<std::string>{c.pszRunning});
        EXPECT_EQ(result.nExit, 0) << result.strErr;
    }
}

// ---- a size budget ----

// The budget's file is the run's file at the quality its report gives, and that quality's file
// fits while the next one's does not; a budget no quality fits fails the picture with its reason
// and writes nothing.
TEST_F(GlaroCliTest, SizeBudgetChoosesTheQualityAndRefusesWhatCannotFit)
{
    ASSERT_TRUE(WritePicture(In("photo.jpg"), 120, 80, "JPEG"));
    const auto sizeAt = [&](int nQuality) {
        return DirectConversion(In("photo.jpg"), 0, 0, 0, 50, 1, nQuality, m_tmp / "direct").size();
    };
    const std::size_t nBudget = sizeAt(40) + 1;
    const CliResult result = RunCli(
        {"--max-bytes", std::to_string(nBudget), "--report", "-", "--quiet", "-o", "out", "in"});
    ASSERT_EQ(result.nExit, 0) << result.strErr;
    const std::size_t nAt = result.strOut.find("\"quality\":");
    ASSERT_NE(nAt, std::string::npos) << result.strOut;
    const int nQuality = std::atoi(result.strOut.c_str() + nAt + 10);
    EXPECT_GE(nQuality, 40);
    EXPECT_LE(sizeAt(nQuality), nBudget);
    if (nQuality < 100) {
        EXPECT_GT(sizeAt(nQuality + 1), nBudget) << "quality " << nQuality;
    }
    EXPECT_TRUE(HoldsOnly(Out(), "photo.jpg",
        DirectConversion(In("photo.jpg"), 0, 0, 0, 50, 1, nQuality, m_tmp / "direct")));

    ASSERT_TRUE(std::filesystem::remove(Out("photo.jpg")));
    const CliResult tiny = RunCli({"--max-bytes", "100", "-o", "out", "in"});
    EXPECT_EQ(tiny.nExit, 1);
    EXPECT_TRUE(Contains(tiny.strErr, "photo.jpg: does not fit in 100 bytes\n")) << tiny.strErr;
    EXPECT_EQ(ListNames(Out()), std::vector<std::string>{});

    const CliResult kibi = RunCli({"--max-bytes", "1K", "--dry-run", "-o", "out", "in"});
    EXPECT_EQ(kibi.nExit, 0) << kibi.strErr;
}
