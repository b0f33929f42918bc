// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the reading of glaro-cli's reports (--gallery-from). The input is split at its
// first NUL byte into two report files, written to a working folder of the entry's own; both are
// read together, and the second once more on its own.
//
// A report that is read gives its pictures in the order of their positions, each position once;
// every written picture names a file inside the output folder (a relative path without empty, "."
// or ".." parts) and an absolute source, and no two written pictures share one. A failure always
// says why, and reading the same files again gives the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ReportReader.h"
#include "WorkFolder.h"

namespace {

bool WriteFile(const std::string& strPath, const std::string& strText)
{
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    return std::fclose(pFile) == 0 && bWritten;
}

bool SameReports(const std::vector<PictureReport>& a, const std::vector<PictureReport>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].outcome != b[i].outcome || a[i].nPosition != b[i].nPosition
            || a[i].strSource != b[i].strSource || a[i].strOutput != b[i].strOutput
            || a[i].strOutputBelow != b[i].strOutputBelow || a[i].nBytes != b[i].nBytes
            || a[i].source.strPath != b[i].source.strPath
            || a[i].source.nBytes != b[i].source.nBytes
            || a[i].source.nModified != b[i].source.nModified)
            return false;
    }
    return true;
}

void CheckRead(const std::vector<PictureReport>& vecPictures)
{
    std::set<std::string> setOutputs;
    for (std::size_t i = 0; i < vecPictures.size(); ++i) {
        const PictureReport& picture = vecPictures[i];
        if (i > 0)
            FUZZ_CHECK(vecPictures[i - 1].nPosition < picture.nPosition);
        if (picture.outcome != PictureReport::Outcome::Converted)
            continue;
        const std::string& strBelow = picture.strOutputBelow;
        FUZZ_CHECK(!strBelow.empty() && strBelow.front() != '/' && strBelow.back() != '/');
        FUZZ_CHECK(("/" + strBelow + "/").find("/../") == std::string::npos);
        FUZZ_CHECK(("/" + strBelow + "/").find("/./") == std::string::npos);
        FUZZ_CHECK(strBelow.find("//") == std::string::npos);
        FUZZ_CHECK(strBelow.find('\0') == std::string::npos);
        FUZZ_CHECK(!picture.source.strPath.empty() && picture.source.strPath.front() == '/');
        FUZZ_CHECK(setOutputs.insert(strBelow).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const CFuzzWorkFolder folder("reports", {"first.jsonl", "second.jsonl"});
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nSplit = strInput.find('\0');
    const std::string strFirst = folder.Path() + "/first.jsonl";
    const std::string strSecond = folder.Path() + "/second.jsonl";
    FUZZ_CHECK(WriteFile(strFirst, strInput.substr(0, nSplit)));
    FUZZ_CHECK(WriteFile(
        strSecond, nSplit == std::string::npos ? std::string() : strInput.substr(nSplit + 1)));

    for (const std::vector<std::string>& vecFiles :
        {std::vector<std::string>{strFirst, strSecond}, std::vector<std::string>{strSecond}}) {
        std::vector<PictureReport> vecPictures;
        std::string strError;
        const bool bRead = ReadReports(vecFiles, vecPictures, strError);
        if (bRead) {
            FUZZ_CHECK(strError.empty());
            CheckRead(vecPictures);
        } else {
            FUZZ_CHECK(!strError.empty() && vecPictures.empty());
        }
        std::vector<PictureReport> vecAgain(1);
        std::string strAgain = "left over";
        FUZZ_CHECK(ReadReports(vecFiles, vecAgain, strAgain) == bRead);
        FUZZ_CHECK(strAgain == strError && SameReports(vecAgain, vecPictures));
    }
    return 0;
}
