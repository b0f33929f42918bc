// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <memory>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

constexpr std::int64_t kNoInteger = std::numeric_limits<std::int64_t>::min();

struct FileCloser {
    void operator()(std::FILE* pFile) const { (void)std::fclose(pFile); }
};

// Where a picture's line was read: "FILE:LINE", as the messages name it.
struct ReadPicture {
    PictureReport report;
    std::string strWhere;
};

// What a line says of the set of reports it belongs to; bHas false for a line without it.
struct LineSet {
    bool bHas = false;
    std::string strSettings;
    std::int64_t nShard = -1;
    std::int64_t nShards = -1;
    std::int64_t nListed = -1;
    bool bEnd = false;
    [[nodiscard]] bool SameRun(const LineSet& other) const
    {
        return strSettings == other.strSettings && nShards == other.nShards
            && nListed == other.nListed;
    }
};

// What one report file said of its set.
struct FileSet {
    std::string strFile;
    std::size_t nLines = 0;
    LineSet set;  // of its lines (all alike)
    bool bEnded = false;
};

QJsonValue Value(const QJsonObject& object, const char* pszKey)
{
    return object.value(QLatin1String(pszKey));
}

// A whole number, or kNoInteger when the value is none.
std::int64_t Integer(const QJsonValue& value)
{
    return value.isDouble() ? value.toInteger(kNoInteger) : kNoInteger;
}

// A file name as JsonName writes it: a string, or an array of byte values. No name holds a NUL
// byte ("\u0000" in a string).
bool Name(const QJsonValue& value, std::string& strName)
{
    strName.clear();
    if (value.isString()) {
        strName = value.toString().toStdString();
        return strName.find('\0') == std::string::npos;
    }
    if (!value.isArray())
        return false;
    const QJsonArray bytes = value.toArray();
    for (const QJsonValue byte : bytes) {
        const std::int64_t nByte = Integer(byte);
        if (nByte < 1 || nByte > 255)
            return false;
        strName += static_cast<char>(nByte);
    }
    return true;
}

// An output's path below the output folder: relative, without empty, "." or ".." parts, so
// that it names a file inside the folder.
bool IsPathBelow(const std::string& strPath)
{
    if (strPath.empty() || strPath.front() == '/')
        return false;
    std::size_t nStart = 0;
    while (nStart <= strPath.size()) {
        const std::size_t nEnd = std::min(strPath.find('/', nStart), strPath.size());
        const std::string strPart = strPath.substr(nStart, nEnd - nStart);
        if (strPart.empty() || strPart == "." || strPart == "..")
            return false;
        nStart = nEnd + 1;
    }
    return true;
}

// One line of a report; false with what is wrong with it in strError.
bool ParseLine(
    const std::string& strLine, PictureReport& report, LineSet& set, std::string& strError)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(strLine.data(), static_cast<qsizetype>(strLine.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        strError = "not a JSON object";
        return false;
    }
    const QJsonObject object = doc.object();
    using Outcome = PictureReport::Outcome;
    const QString strOutcome = Value(object, "outcome").toString();
    if (strOutcome == QLatin1String("converted"))
        report.outcome = Outcome::Converted;
    else if (strOutcome == QLatin1String("skipped"))
        report.outcome = Outcome::Skipped;
    else if (strOutcome == QLatin1String("failed"))
        report.outcome = Outcome::Failed;
    else {
        strError = "no outcome";
        return false;
    }
    const std::int64_t nPosition = Integer(Value(object, "position"));
    if (nPosition < 0) {
        strError = "no position (written by an older glaro-cli?)";
        return false;
    }
    report.nPosition = static_cast<std::size_t>(nPosition);
    if (const QJsonValue variant = Value(object, "variant"); variant.isString())
        report.variant = variant.toString().toStdString();
    const QJsonValue settings = Value(object, "settings");
    set = LineSet{};
    if (!settings.isUndefined()) {
        set.bHas = true;
        set.strSettings = settings.toString().toStdString();
        set.nShard = Integer(Value(object, "shard"));
        set.nShards = Integer(Value(object, "shards"));
        set.nListed = Integer(Value(object, "listed"));
        set.bEnd = Value(object, "end").toBool(false);
        if (set.strSettings.empty() || set.nShards < 1 || set.nShard < 0
            || set.nShard >= set.nShards || set.nListed < 0) {
            strError = "a report line whose run it belongs to cannot be told";
            return false;
        }
    }
    const QJsonValue output = Value(object, "output");
    if (!Name(Value(object, "source"), report.strSource)
        || !(output.isNull() || Name(output, report.strOutput))) {
        strError = "no source or output";
        return false;
    }
    if (report.outcome == Outcome::Skipped && !output.isNull()) {
        // A kept picture: on the page with its source as read, when its output is given.
        const QJsonValue sourceBytes = Value(object, "source_bytes");
        const QJsonValue sourceModified = Value(object, "source_modified");
        report.source.nBytes = sourceBytes.isNull() ? -1 : Integer(sourceBytes);
        report.source.nModified = sourceModified.isNull() ? -1 : Integer(sourceModified);
        const QJsonValue below = Value(object, "output_below");
        if (below.isUndefined() || below.isNull())
            return true;
        if (report.source.nBytes == kNoInteger || report.source.nModified == kNoInteger
            || !Name(Value(object, "source_path"), report.source.strPath)
            || !Name(below, report.strOutputBelow) || !IsPathBelow(report.strOutputBelow)) {
            strError = "a kept picture without its source or output";
            return false;
        }
        return true;
    }
    if (report.outcome != Outcome::Converted)
        return true;
    const std::int64_t nBytes = Integer(Value(object, "bytes"));
    const QJsonValue sourceBytes = Value(object, "source_bytes");
    const QJsonValue sourceModified = Value(object, "source_modified");
    report.source.nBytes = sourceBytes.isNull() ? -1 : Integer(sourceBytes);
    report.source.nModified = sourceModified.isNull() ? -1 : Integer(sourceModified);
    if (nBytes < 0 || report.source.nBytes == kNoInteger || report.source.nModified == kNoInteger
        || !Name(Value(object, "source_path"), report.source.strPath)
        || report.source.strPath.empty() || report.source.strPath.front() != '/'
        || !Name(Value(object, "output_below"), report.strOutputBelow)
        || !IsPathBelow(report.strOutputBelow)) {
        strError = "a converted picture without its bytes, source or output";
        return false;
    }
    report.nBytes = static_cast<std::uint64_t>(nBytes);
    return true;
}

// The same picture with the same outcome: a line given twice (two reports of one shard).
bool SamePicture(const PictureReport& a, const PictureReport& b)
{
    return a.outcome == b.outcome && a.variant == b.variant && a.strSource == b.strSource
        && a.strOutput == b.strOutput && a.strOutputBelow == b.strOutputBelow
        && a.nBytes == b.nBytes && a.source.strPath == b.source.strPath;
}

// A report's pictures by their place in the run and, in a run of variants, the place of the
// output among the picture's (its lines follow each other in the report of its shard).
using PictureKey = std::pair<std::size_t, std::size_t>;

bool ReadReport(const std::string& strFile, std::map<PictureKey, ReadPicture>& mapPictures,
    FileSet& file, std::string& strError)
{
    file = FileSet{};
    file.strFile = strFile;
    const std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen(strFile.c_str(), "rb"));
    if (pFile == nullptr) {
        strError = strFile + ": cannot be opened";
        return false;
    }
    std::string strLine;
    std::size_t nLine = 0;
    std::size_t nLastPosition = 0;
    std::size_t nOutput = 0;  // the place of the line's output among its picture's
    int ch = 0;
    while ((ch = std::fgetc(pFile.get())) != EOF) {
        if (ch != '\n') {
            strLine += static_cast<char>(ch);
            continue;
        }
        ++nLine;
        ReadPicture picture;
        picture.strWhere = strFile + ":" + std::to_string(nLine);
        std::string strWrong;
        LineSet set;
        if (!ParseLine(strLine, picture.report, set, strWrong)) {
            strError = picture.strWhere + ": " + strWrong;
            return false;
        }
        if (file.bEnded) {
            strError = picture.strWhere + ": a line after the report's end line";
            return false;
        }
        if (nLine > 1
            && (set.bHas != file.set.bHas
                || (set.bHas && (!set.SameRun(file.set) || set.nShard != file.set.nShard)))) {
            strError = picture.strWhere + ": another run or shard than the lines before it";
            return false;
        }
        file.set = set;
        file.nLines = nLine;
        file.bEnded = set.bEnd;
        strLine.clear();
        nOutput = nLine > 1 && picture.report.variant && picture.report.nPosition == nLastPosition
            ? nOutput + 1
            : 0;
        nLastPosition = picture.report.nPosition;
        const auto [it, bNew]
            = mapPictures.try_emplace(PictureKey{picture.report.nPosition, nOutput}, picture);
        if (!bNew && !SamePicture(it->second.report, picture.report)) {
            strError = picture.strWhere + ": position " + std::to_string(picture.report.nPosition)
                + " is another picture or outcome in " + it->second.strWhere
                + " (reports of different runs?)";
            return false;
        }
    }
    if (std::ferror(pFile.get()) != 0) {
        strError = strFile + ": cannot be read";
        return false;
    }
    if (!strLine.empty()) {
        strError = strFile + ":" + std::to_string(nLine + 1) + ": cut short (no line end)";
        return false;
    }
    return true;
}

// A set of reports is whole when each report that has lines ends with its end line, all are of
// one run (its settings, shard count and list), and every shard of it is there: a shard without
// pictures writes an empty report, which stands for one of the shards no other report names.
// Reports without these fields (a single line made by hand) are taken as they are.
bool CheckWhole(const std::vector<FileSet>& vecSets, std::string& strError)
{
    const FileSet* pFirst = nullptr;
    std::size_t nEmpty = 0;
    bool bLegacy = false;
    for (const FileSet& file : vecSets) {
        if (file.nLines == 0) {
            ++nEmpty;
            continue;
        }
        if (!file.set.bHas) {
            bLegacy = true;
            continue;
        }
        if (!file.bEnded) {
            strError = file.strFile + ":" + std::to_string(file.nLines)
                + ": the report has no end line (cut short, or its run did not finish)";
            return false;
        }
        if (pFirst == nullptr)
            pFirst = &file;
        else if (!file.set.SameRun(pFirst->set)) {
            strError = file.strFile + ": another run than " + pFirst->strFile
                + " (other settings, shard count or list)";
            return false;
        }
    }
    if (pFirst == nullptr)
        return true;
    if (bLegacy) {
        strError = "reports with and without their run's fields cannot be put together";
        return false;
    }
    std::vector<char> vecThere(static_cast<std::size_t>(pFirst->set.nShards), 0);
    for (const FileSet& file : vecSets) {
        if (file.nLines != 0)
            vecThere[static_cast<std::size_t>(file.set.nShard)] = 1;
    }
    std::string strMissing;
    std::size_t nMissing = 0;
    for (std::size_t nShard = 0; nShard < vecThere.size(); ++nShard) {
        if (vecThere[nShard] != 0)
            continue;
        ++nMissing;
        if (nMissing <= 10)
            strMissing += (strMissing.empty() ? "" : ", ") + std::to_string(nShard);
    }
    if (nMissing > nEmpty) {
        strError = std::to_string(nMissing - nEmpty) + " of " + std::to_string(pFirst->set.nShards)
            + " shards' reports are missing (shards without "
            + "a report that names them: " + strMissing + (nMissing > 10 ? ", ..." : "") + ")";
        return false;
    }
    return true;
}

}  // namespace

bool ReadReports(const std::vector<std::string>& vecFiles, std::vector<PictureReport>& vecPictures,
    std::string& strError)
{
    vecPictures.clear();
    strError.clear();
    try {
        std::map<PictureKey, ReadPicture> mapPictures;
        std::vector<FileSet> vecSets;
        for (const std::string& strFile : vecFiles) {
            vecSets.emplace_back();
            if (!ReadReport(strFile, mapPictures, vecSets.back(), strError))
                return false;
        }
        std::map<std::string, const ReadPicture*> mapOutputs;
        for (const auto& [nPosition, picture] : mapPictures) {
            if (picture.report.outcome == PictureReport::Outcome::Failed
                || picture.report.strOutputBelow.empty())
                continue;
            const auto [it, bNew] = mapOutputs.try_emplace(picture.report.strOutputBelow, &picture);
            if (!bNew) {
                strError = picture.strWhere + ": " + picture.report.strOutputBelow
                    + " was written for another picture in " + it->second->strWhere
                    + " (reports of different runs?)";
                return false;
            }
        }
        if (!CheckWhole(vecSets, strError))
            return false;
        vecPictures.reserve(mapPictures.size());
        for (auto& [nPosition, picture] : mapPictures)
            vecPictures.push_back(std::move(picture.report));
        return true;
    } catch (const std::exception&) {
        strError = "not enough memory for the reports";
        vecPictures.clear();
        return false;
    }
}
