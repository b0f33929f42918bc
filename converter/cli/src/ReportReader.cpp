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

QJsonValue Value(const QJsonObject& object, const char* pszKey)
{
    return object.value(QLatin1String(pszKey));
}

// A whole number, or kNoInteger when the value is none.
std::int64_t Integer(const QJsonValue& value)
{
    return value.isDouble() ? value.toInteger(kNoInteger) : kNoInteger;
}

// A file name as JsonName writes it: a string, or an array of byte values (no NUL).
bool Name(const QJsonValue& value, std::string& strName)
{
    strName.clear();
    if (value.isString()) {
        strName = value.toString().toStdString();
        return true;
    }
    if (!value.isArray())
        return false;
    for (const QJsonValue& byte : value.toArray()) {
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
bool ParseLine(const std::string& strLine, PictureReport& report, std::string& strError)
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
    const QJsonValue output = Value(object, "output");
    if (!Name(Value(object, "source"), report.strSource)
        || !(output.isNull() || Name(output, report.strOutput))) {
        strError = "no source or output";
        return false;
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
    return a.outcome == b.outcome && a.strSource == b.strSource && a.strOutput == b.strOutput
        && a.strOutputBelow == b.strOutputBelow && a.nBytes == b.nBytes
        && a.source.strPath == b.source.strPath;
}

bool ReadReport(const std::string& strFile, std::map<std::size_t, ReadPicture>& mapPictures,
    std::string& strError)
{
    const std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen(strFile.c_str(), "rb"));
    if (pFile == nullptr) {
        strError = strFile + ": cannot be opened";
        return false;
    }
    std::string strLine;
    std::size_t nLine = 0;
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
        if (!ParseLine(strLine, picture.report, strWrong)) {
            strError = picture.strWhere + ": " + strWrong;
            return false;
        }
        strLine.clear();
        const auto [it, bNew] = mapPictures.try_emplace(picture.report.nPosition, picture);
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

}  // namespace

bool ReadReports(const std::vector<std::string>& vecFiles, std::vector<PictureReport>& vecPictures,
    std::string& strError)
{
    vecPictures.clear();
    strError.clear();
    try {
        std::map<std::size_t, ReadPicture> mapPictures;
        for (const std::string& strFile : vecFiles) {
            if (!ReadReport(strFile, mapPictures, strError))
                return false;
        }
        std::map<std::string, const ReadPicture*> mapOutputs;
        for (const auto& [nPosition, picture] : mapPictures) {
            if (picture.report.outcome != PictureReport::Outcome::Converted)
                continue;
            const auto [it, bNew] = mapOutputs.try_emplace(picture.report.strOutputBelow, &picture);
            if (!bNew) {
                strError = picture.strWhere + ": " + picture.report.strOutputBelow
                    + " was written for another picture in " + it->second->strWhere
                    + " (reports of different runs?)";
                return false;
            }
        }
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
