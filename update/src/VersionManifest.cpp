#include "update/VersionManifest.h"

#include <cstring>
#include <new>

#include "store/TextSearch.h"
#include "update/HttpDownloader.h"

namespace {

constexpr const char* kSkip = "= \t";
constexpr const char* kStop = " \t";

template <std::size_t N>
void ReadKey(const CTextSearch& search, const char* pszKey, std::span<const std::uint8_t> data,
    char (&field)[N])
{
    // Into a copy first: a key that does not occur must leave the field as it was.
    char value[N] = {};
    if (search.Extract(pszKey, reinterpret_cast<const char*>(data.data()), data.size(), value, N,
            kSkip, kStop))
        std::memcpy(field, value, N);
}

}  // namespace

void ReadVersionManifest(std::span<const std::uint8_t> data, VersionManifest& manifest)
{
    // A length of 0 would make the search read up to a terminator, which the data does not have.
    if (data.empty())
        return;
    const CTextSearch search;
    ReadKey(search, "Version", data, manifest.Version);
    ReadKey(search, "Name", data, manifest.Name);
    ReadKey(search, "Location", data, manifest.Location);
    ReadKey(search, "Size", data, manifest.Size);
    ReadKey(search, "Param", data, manifest.Param);
    ReadKey(search, "Delay", data, manifest.Delay);
    ReadKey(search, "Flag", data, manifest.Flag);
}

int CompareVersionText(const char* pszA, const char* pszB)
{
    const int nOrder = std::strcmp(pszA, pszB);  // compares bytes as unsigned char
    return (nOrder > 0) - (nOrder < 0);
}

int CHttpDownloader::CheckVersion(const std::string& strUrl, const std::string& strOwnVersion)
{
    const std::uint32_t nBytes = Download(strUrl);
    if (nBytes == 0)
        return 0;
    ReadVersionManifest({GetData(), nBytes}, m_manifest);
    FreeData();
    return CompareVersionText(m_manifest.Version, strOwnVersion.c_str());
}
