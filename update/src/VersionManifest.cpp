#include "update/VersionManifest.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "store/TextSearch.h"
#include "update/HttpDownloader.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"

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

CHttpDownloader::VersionCheck CHttpDownloader::CheckVersion(
    const std::string& strUrl, const std::string& strOwnVersion, const std::string& strPublicKeyHex)
{
    m_manifest = VersionManifest{};
    const Limits limits = m_limits;
    const auto stopped = [this] { return IsCancelled() || IsStopRequested(); };
    const auto fetch = [&](const std::string& strFrom, std::uint32_t nMax, std::string& strOut) {
        Limits one = limits;
        one.nMaxBytes = std::min(limits.nMaxBytes, nMax);
        SetLimits(one);
        const std::uint32_t nBytes = Download(strFrom);
        const long nStatus = GetStatus();
        const bool bOk = !HasError() && !stopped() && nBytes > 0 && nStatus >= 200 && nStatus < 300;
        if (bOk)
            strOut.assign(reinterpret_cast<const char*>(GetData()), nBytes);
        FreeData();
        return bOk;
    };
    VersionCheck result = VersionCheck::Failed;
    try {
        std::string strManifest;
        std::string strSignature;
        if (fetch(strUrl, kManifestLimit, strManifest)
            && fetch(SignatureUrlOf(strUrl), kSignatureSize, strSignature)) {
            const std::span<const std::uint8_t> manifestBytes(
                reinterpret_cast<const std::uint8_t*>(strManifest.data()), strManifest.size());
            const std::span<const std::uint8_t> signatureBytes(
                reinterpret_cast<const std::uint8_t*>(strSignature.data()), strSignature.size());
            VersionManifest manifest;
            ReadVersionManifest(manifestBytes, manifest);
            if (VerifySignedMessage(
                    SignedKind::Manifest, manifestBytes, signatureBytes, strPublicKeyHex)
                && IsVersionText(manifest.Version)) {
                m_manifest = manifest;
                result = CompareVersionText(manifest.Version, strOwnVersion.c_str()) > 0
                    ? VersionCheck::Newer
                    : VersionCheck::NotNewer;
            }
        }
    } catch (const std::bad_alloc&) {
        result = VersionCheck::Failed;
    }
    SetLimits(limits);
    if (result == VersionCheck::Failed && stopped())
        return VersionCheck::Cancelled;
    return result;
}
