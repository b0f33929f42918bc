// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for glaro-cli's option reading. The first byte says whether a preset file is laid
// out first: when its lowest bit is set, the next 20 bytes are the numbers of a preset named
// "fz" (percent, width, height as 32-bit numbers; quality, size mode, format, template, rename,
// text position, gallery and open flags as one byte each), written with the store's own writer
// to "glaro.ini" in the entry's working folder, in the slot the next bits name. The rest of the
// input is the argument list, the arguments separated by NUL bytes.
//
// Each input is read in a folder of its own in the temporary folder (the option reading looks for
// glaro.ini and the inputs in the current folder). Reading succeeds only with settings a run can
// use: the size of the size mode, the quality, the format, (with the gallery) the template, the
// number of pictures at once and the choice for existing files within their ranges, an added text
// that fits its field, a folder run with no files, a list run with its files, a page from reports
// with its template and output folder and no run. A failure always says
// why, and reading the same arguments twice gives the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CliOptions.h"
#include "FuzzCheck.h"
#include "WorkFolder.h"
#include "converter/OutputVariant.h"
#include "store/SettingsFile.h"
#include "store/UniqueFd.h"

namespace {

constexpr std::size_t kPresetBytes = 20;
constexpr char kPresetName[] = "fz";

// The working folder is the current folder for the lifetime of this object; the one before comes
// back after it (libFuzzer reads its corpus folders relative to it).
class CInWorkFolder {
public:
    CInWorkFolder() : m_fdBefore(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        static const CFuzzWorkFolder folder("cli", {"glaro.ini"});
        FUZZ_CHECK(m_fdBefore.Get() >= 0 && ::chdir(folder.Path().c_str()) == 0);
    }
    ~CInWorkFolder() { FUZZ_CHECK(::fchdir(m_fdBefore.Get()) == 0); }
    CInWorkFolder(const CInWorkFolder&) = delete;
    CInWorkFolder& operator=(const CInWorkFolder&) = delete;

private:
    CUniqueFd m_fdBefore;
};

std::int32_t Int32At(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0])
        | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16)
        | (static_cast<std::uint32_t>(p[3]) << 24));
}

std::int32_t SignedByte(std::uint8_t by)
{
    return static_cast<std::int8_t>(by);
}

// Lays the preset out in glaro.ini, or removes the file when the input asks for none. Returns how
// many input bytes it used.
std::size_t PreparePreset(const std::uint8_t* pData, std::size_t nSize)
{
    std::remove("glaro.ini");
    if (nSize < 1 + kPresetBytes || (pData[0] & 1) == 0)
        return nSize == 0 ? 0 : 1;
    const std::uint8_t* p = pData + 1;
    CSettingsFile file("glaro.ini");
    SettingsRecord& rec = file.Record();
    rec.percent = Int32At(p);
    rec.width = Int32At(p + 4);
    rec.height = Int32At(p + 8);
    rec.quality = SignedByte(p[12]);
    rec.resizeMode = SignedByte(p[13]);
    rec.format = SignedByte(p[14]);
    rec.templateType = SignedByte(p[15]);
    rec.rename = p[16];
    rec.addedTextPosition = SignedByte(p[17]);
    rec.makeHtml = p[18];
    rec.openAfter = p[19];
    std::strcpy(rec.outputFolder, "out");
    std::strcpy(rec.addedText, "_s");
    rec.preset[0] = 1;
    std::strcpy(reinterpret_cast<char*>(rec.preset + 1), kPresetName);
    FUZZ_CHECK(file.WriteRecord((pData[0] >> 1) % kSettingsSlotCount));
    return 1 + kPresetBytes;
}

std::vector<std::string> SplitArgs(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<std::string> vecArgs;
    if (nSize == 0)
        return vecArgs;
    const char* pText = reinterpret_cast<const char*>(pData);
    std::size_t nStart = 0;
    for (std::size_t i = 0; i <= nSize; ++i) {
        if (i == nSize || pText[i] == '\0') {
            vecArgs.emplace_back(pText + nStart, i - nStart);
            nStart = i + 1;
        }
    }
    return vecArgs;
}

bool SameSettings(const ConvertSettings& a, const ConvertSettings& b)
{
    return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.nPercent == b.nPercent
        && a.sizeMode == b.sizeMode && a.strInputFolder == b.strInputFolder
        && a.strOutputFolder == b.strOutputFolder && a.strAddedText == b.strAddedText
        && a.bRename == b.bRename && a.nPosition == b.nPosition && a.format == b.format
        && a.unknownFormat == b.unknownFormat && a.nQuality == b.nQuality
        && a.bMakeHtml == b.bMakeHtml && a.nTemplate == b.nTemplate && a.bOpenAfter == b.bOpenAfter
        && a.nJobs == b.nJobs && a.bRecursive == b.bRecursive && a.nExisting == b.nExisting
        && a.bDryRun == b.bDryRun && a.bNoEnlarge == b.bNoEnlarge && a.bOrient == b.bOrient
        && a.nShardIndex == b.nShardIndex && a.nShardCount == b.nShardCount
        && a.vecTemplateFolders == b.vecTemplateFolders;
}

bool SameOptions(const CliOptions& a, const CliOptions& b)
{
    return SameSettings(a.settings, b.settings) && a.vecInputs == b.vecInputs
        && a.bFolderMode == b.bFolderMode && a.bYes == b.bYes && a.bHelp == b.bHelp
        && a.strReport == b.strReport && a.vecGalleryFrom == b.vecGalleryFrom;
}

void CheckRun(const CliOptions& options)
{
    const ConvertSettings& settings = options.settings;
    // Any size mode but 0 resizes to width and height; any text position but 0 and 1 leaves the
    // name as it is; the page is opened only when one was made. The run knows what to do with
    // each, so they are not checked here.
    if (settings.sizeMode == SizeMode::ByPercent)
        FUZZ_CHECK(settings.nPercent >= 1 && settings.nPercent <= 10000);
    else
        FUZZ_CHECK(settings.nWidth >= 1 && settings.nWidth <= 65535 && settings.nHeight >= 1
            && settings.nHeight <= 65535);
    FUZZ_CHECK(settings.nQuality >= 0 && settings.nQuality <= 100);
    FUZZ_CHECK(!settings.unknownFormat);
    if (settings.bMakeHtml)
        FUZZ_CHECK(settings.nTemplate >= 1 && settings.nTemplate <= 4);
    // Every variant given is one its text reads back as.
    for (const OutputVariant& variant : settings.vecVariants) {
        OutputVariant again;
        std::string strWhy;
        FUZZ_CHECK(ParseVariantSpec(VariantSpecText(variant), again, strWhy) && again == variant);
    }
    FUZZ_CHECK(settings.nJobs >= 0 && settings.nJobs <= kMaxRunJobs);  // 0: one per core
    FUZZ_CHECK(settings.nExisting >= 0 && settings.nExisting <= 2);
    // The added text fits the record's field (11 bytes and the terminator).
    FUZZ_CHECK(settings.strAddedText.size() <= 11
        && settings.strAddedText.find('\0') == std::string::npos);
    // A folder run has no files; a list run may have none when its list (--files-from) is empty.
    if (options.bFolderMode)
        FUZZ_CHECK(options.vecInputs.empty());
    FUZZ_CHECK(settings.nShardCount >= 1 && settings.nShardIndex >= 0
        && settings.nShardIndex < settings.nShardCount);
    // The page from reports: its template and folder, every argument a report, no run.
    if (!options.vecGalleryFrom.empty())
        FUZZ_CHECK(settings.bMakeHtml && !settings.strOutputFolder.empty()
            && options.vecInputs.empty() && !options.bFolderMode && options.strReport.empty()
            && settings.nShardCount == 1 && !settings.bDryRun);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    // "--files-from -" reads standard input: here it is empty, never a terminal to wait on.
    static const bool bQuietInput = [] {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const bool bDone = fd >= 0 && ::dup2(fd, STDIN_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
        return bDone;
    }();
    (void)bQuietInput;
    const CInWorkFolder inFolder;
    const std::size_t nUsed = PreparePreset(pData, nSize);
    const std::vector<std::string> vecArgs = SplitArgs(pData + nUsed, nSize - nUsed);

    CliOptions options;
    std::string strError;
    const bool bRead = ParseCliOptions(vecArgs, options, strError);
    if (bRead) {
        FUZZ_CHECK(strError.empty());
        if (!options.bHelp)
            CheckRun(options);
    } else {
        FUZZ_CHECK(!strError.empty());
    }

    // A second reading, into options that hold another reading's values, gives the same.
    CliOptions again;
    again.vecInputs = {"left over"};
    again.bYes = true;
    again.settings.nPercent = -1;
    std::string strAgain = "left over";
    FUZZ_CHECK(ParseCliOptions(vecArgs, again, strAgain) == bRead);
    FUZZ_CHECK(strAgain == strError);
    if (bRead)
        FUZZ_CHECK(SameOptions(options, again));
    return 0;
}
