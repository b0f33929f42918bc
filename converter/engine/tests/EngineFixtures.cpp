/*
 * Writes pictures and text files to disk as test input, and checks a folder's contents against
 * expected bytes. DirectConversion loads, scales and saves a picture to a scratch file and returns
 * that file's bytes, which HoldsOnly can then compare with the one file in a folder. A failed step
 * travels between the two as an empty string. The functions share no state except the file system.
 */
#include "EngineFixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include <QImage>
#include <QString>

#include "imaging/PictureLoader.h"
#include "imaging/Resampler.h"
#include "imaging/SavePicture.h"

bool WritePicture(const std::string& strPath, int nWidth, int nHeight, const char* pszFormat)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y) {
        // Colours depend only on position, so a given size yields the same pixels on each run:
        // x=1, y=0 gives (37, 5, 90).
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(x, y,
                qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7 + 90) % 256));
    }
    return image.save(QString::fromStdString(strPath), pszFormat, 90);
}

bool WriteText(const std::string& strPath, const std::string& strText)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
    return static_cast<bool>(out);
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> vecLines;
    std::istringstream in(strText);
    // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but the final line end adds no extra
    // entry.
    for (std::string strLine; std::getline(in, strLine);)
        vecLines.push_back(strLine);
    return vecLines;
}

bool MakeDir(const std::string& strPath)
{
    std::error_code ec;
    // False also when the folder already exists, since nothing was created.
    return std::filesystem::create_directory(strPath, ec);
}

std::string ReadBytes(const std::string& strPath, bool* pbRead)
{
    std::ifstream in(strPath, std::ios::binary);
    // Taken before reading, while the stream state still reflects the open; this tells an empty
    // file from one that did not open.
    if (pbRead != nullptr)
        *pbRead = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& strPath)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(strPath, ec));
}

std::vector<std::string> ListNames(const std::string& strFolder)
{
    std::vector<std::string> vecNames;
    std::error_code ec;
    // On an error opening the folder the iterator equals end, so the result is an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(strFolder, ec))
        vecNames.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes lists comparable.
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

std::string DirectConversion(const std::string& strSource, int nWidth, int nHeight, int nBySize,
    int nPercent, int nFormat, int nQuality, const std::string& strScratch)
{
    const LoadedPicture picture = LoadPicture(strSource.c_str());
    if (picture.type != PictureType::Bitmap || picture.pBitmap == nullptr)
        return {};
    const std::unique_ptr<Bitmap> pScaled
        = ScaleBitmap(*picture.pBitmap, nWidth, nHeight, static_cast<SizeMode>(nBySize), nPercent);
    if (pScaled == nullptr || SavePicture(*pScaled, nFormat, strScratch.c_str(), nQuality) == 0)
        return {};
    std::string strBytes = ReadBytes(strScratch);
    std::remove(strScratch.c_str());
    return strBytes;
}

testing::AssertionResult HoldsOnly(
    const std::string& strFolder, const std::string& strName, const std::string& strExpected)
{
    // Checked first, because an empty output file would otherwise match a failed conversion.
    if (strExpected.empty())
        return testing::AssertionFailure() << "the direct conversion wrote nothing";
    const std::vector<std::string> vecNames = ListNames(strFolder);
    if (vecNames != std::vector<std::string>{strName})
        return testing::AssertionFailure()
            << strFolder << " holds " << testing::PrintToString(vecNames);
    if (ReadBytes(strFolder + "/" + strName) != strExpected)
        return testing::AssertionFailure() << strName << " differs from the direct conversion";
    return testing::AssertionSuccess();
}

bool WriteTemplate(const std::string& strFolder, int nTemplate, const std::string& strItem)
{
    return WriteText(strFolder + "/template" + std::to_string(nTemplate) + ".html",
        std::string(kTemplateHead) + "\n" + strItem + "\n" + kTemplateTail + "\n");
}
