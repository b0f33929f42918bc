// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/VersionManifest.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "store/TextSearch.h"
#include "update/HttpDownloader.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"

namespace {

// ReadSignedManifest ends its values at kStop too, so a change to that set alters both readers.
constexpr const char* kSkip = "= \t";
constexpr const char* kStop = " \t";

// Copies all N bytes of the zero-filled buffer, so nothing of a longer earlier value remains
// behind a shorter new one.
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

// Reads seven keys without any check of a signature or of repeated keys. A key that is missing
// keeps what the caller had in that field, and the hash, platform and date fields are not touched
// here.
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

namespace {

// Refuses a second value for the same key and a value that leaves no room for the terminator: a
// field of 16 takes at most 15 characters. An empty value is accepted and still counts as seen.
template <std::size_t N> bool TakeValue(std::string_view value, char (&field)[N], bool& bSeen)
{
    if (bSeen || value.size() >= N)
        return false;
    bSeen = true;
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}

// The cap of 18 digits is what lets DecimalOf work without an overflow check: the largest such
// number, 999999999999999999, fits in a signed 64-bit integer.
bool IsDecimalText(std::string_view text)
{
    return !text.empty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself, so call it only on text that IsDecimalText has accepted.
std::int64_t DecimalOf(std::string_view text)
{
    std::int64_t n = 0;
    for (const char c : text)
        n = n * 10 + (c - '0');
    return n;
}

}  // namespace

// Parses into a local manifest and hands it over only when the whole text was accepted, so on
// false the caller's manifest is unchanged. Unknown keys and lines without '=' are skipped. True
// says nothing about the signature, which CheckVersion verifies separately.
bool ReadSignedManifest(std::span<const std::uint8_t> data, VersionManifest& manifest)
{
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string_view context = ContextLine(SignedKind::Manifest);
    if (!text.starts_with(context))
        return false;
    text.remove_prefix(context.size());
    VersionManifest read;
    // One flag for each key that may occur once, indexed 0 to 13 below; a new key of that sort
    // needs a larger array. Endorse has no flag because it may repeat.
    bool bSeen[14] = {};
    while (!text.empty()) {
        const std::size_t nEnd = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, nEnd);
        // The last line may lack a newline. Then nEnd is text.size(), and removing nEnd + 1
        // characters would be undefined behaviour, hence the second clamp.
        text.remove_prefix(std::min(nEnd + 1, text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::size_t nEqual = line.find('=');
        if (nEqual == std::string_view::npos)
            continue;
        // The key must match exactly from the start of the line: "Version =1" has the key "Version
        // " and is ignored as unknown.
        const std::string_view key = line.substr(0, nEqual);
        // As in every manifest, a value ends at a blank or a tab.
        std::string_view value = line.substr(nEqual + 1);
        value = value.substr(0, std::min(value.find_first_of(kStop), value.size()));
        bool bTaken = true;
        if (key == "Version")
            bTaken = TakeValue(value, read.Version, bSeen[0]);
        else if (key == "Name")
            bTaken = TakeValue(value, read.Name, bSeen[1]);
        else if (key == "Location")
            bTaken = TakeValue(value, read.Location, bSeen[2]);
        else if (key == "Size")
            bTaken = TakeValue(value, read.Size, bSeen[3]);
        else if (key == "Param")
            bTaken = TakeValue(value, read.Param, bSeen[4]);
        else if (key == "Delay")
            bTaken = TakeValue(value, read.Delay, bSeen[5]);
        else if (key == "Flag")
            bTaken = TakeValue(value, read.Flag, bSeen[6]);
        else if (key == "SHA256")
            bTaken = TakeValue(value, read.Sha256, bSeen[7]);
        else if (key == "Platform")
            bTaken = TakeValue(value, read.Platform, bSeen[8]);
        else if (key == "Issued")
            bTaken = TakeValue(value, read.Issued, bSeen[9]);
        else if (key == "Expires")
            bTaken = TakeValue(value, read.Expires, bSeen[10]);
        else if (key == "Updater")
            bTaken = TakeValue(value, read.Updater, bSeen[11]);
        else if (key == "UpdaterSize")
            bTaken = TakeValue(value, read.UpdaterSize, bSeen[12]);
        else if (key == "UpdaterSHA256")
            bTaken = TakeValue(value, read.UpdaterSha256, bSeen[13]);
        else if (key == "Endorse") {
            // One endorsement too many, or one longer than 193 characters, fails the whole
            // manifest instead of being skipped.
            bTaken = read.vecEndorsements.size() < kMaxEndorsements && value.size() <= 193;
            if (bTaken)
                read.vecEndorsements.emplace_back(value);
        }
        if (!bTaken)
            return false;
    }
    manifest = read;
    return true;
}

// Judges the parsed fields only: well-formed values, the caller's platform and the time. The end
// is exclusive, so a manifest whose Expires equals nNow is no longer in force.
bool IsManifestInForce(
    const VersionManifest& manifest, std::string_view strPlatform, std::int64_t nNow)
{
    // Only lowercase hex digits pass; the same hash in capitals is refused.
    const auto isHash = [](std::string_view hash) {
        return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    };
    const bool bHash = isHash(manifest.Sha256);
    // The updater fields count as a group: an empty Updater skips them, while a named one needs a
    // size from 1 to 4294967295 and a hash. IsDecimalText must stay in front of DecimalOf, as the
    // short circuit keeps unchecked text away from it.
    if (manifest.Updater[0] != '\0'
        && (!IsDecimalText(manifest.UpdaterSize) || DecimalOf(manifest.UpdaterSize) == 0
            || DecimalOf(manifest.UpdaterSize) > UINT32_MAX || !isHash(manifest.UpdaterSha256)))
        return false;
    // An empty strPlatform is refused outright, since it would otherwise equal a manifest that
    // names no platform.
    if (!IsVersionText(manifest.Version) || !IsDecimalText(manifest.Size)
        || DecimalOf(manifest.Size) == 0 || DecimalOf(manifest.Size) > UINT32_MAX || !bHash
        || strPlatform.empty() || strPlatform != manifest.Platform
        || !IsDecimalText(manifest.Issued) || !IsDecimalText(manifest.Expires))
        return false;
    return DecimalOf(manifest.Issued) <= DecimalOf(manifest.Expires)
        && DecimalOf(manifest.Expires) > nNow;
}

// Compares text, not numbers: "10" sorts before "9". The order matches the numeric one when both
// texts are zero-padded to the same width, as "001006000" and "001010000" are. The result is
// brought to -1, 0 or 1.
int CompareVersionText(const char* pszA, const char* pszB)
{
    const int nOrder = std::strcmp(pszA, pszB);  // compares bytes as unsigned char
    return (nOrder > 0) - (nOrder < 0);
}

// Fetches the manifest and then its signature, and fills m_manifest only after parsing, signature
// and validity checks have all passed. It is cleared at the start, so after Failed or Cancelled it
// is empty rather than left from an earlier check; after NotNewer it is filled as well.
CHttpDownloader::VersionCheck CHttpDownloader::CheckVersion(const std::string& strUrl,
    const std::string& strOwnVersion, const std::string& strPublicKeyHex,
    const ManifestRules& rules)
{
    // A rules.nNow of 0 selects the system clock.
    const std::int64_t nNow
        = rules.nNow != 0 ? rules.nNow : static_cast<std::int64_t>(std::time(nullptr));
    m_manifest = VersionManifest{};
    const Limits limits = m_limits;
    const auto stopped = [this] { return IsCancelled() || IsStopRequested(); };
    // Lowers the byte limit for one download, but never raises it above the caller's own, and
    // copies the body out before FreeData releases it.
    const auto fetch = [&](const std::string& strFrom, std::uint32_t nMax, std::string& strOut) {
        Limits one = limits;
        one.nMaxBytes = std::min(limits.nMaxBytes, nMax);
        SetLimits(one);
        const std::uint32_t nBytes = Download(strFrom);
        const long nStatus = GetStatus();
        // A byte count alone does not prove success: Download also delivers the body of an error
        // page, and a cancelled transfer returns the bytes stored so far. So the status and both
        // stop requests are checked too.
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
            // Read first for its endorsements: the manifest counts when a key the built-in one
            // trusts, directly or through them, signed it.
            VersionManifest manifest;
            // The signature is checked over the bytes as received, not over the parsed fields. The
            // order of the conditions matters: the endorsements must be read before TrustedKeys
            // can use them.
            if (ReadSignedManifest(manifestBytes, manifest)
                && VerifySignedByAny(SignedKind::Manifest, manifestBytes, signatureBytes,
                    TrustedKeys(strPublicKeyHex, manifest.vecEndorsements))
                && IsManifestInForce(manifest, rules.strPlatform, nNow)) {
                m_manifest = manifest;
                result = CompareVersionText(manifest.Version, strOwnVersion.c_str()) > 0
                    ? VersionCheck::Newer
                    : VersionCheck::NotNewer;
            }
        }
    } catch (const std::bad_alloc&) {
        result = VersionCheck::Failed;
    }
    // Stands after the catch so that the caller's limits come back on every path, also when memory
    // ran out between the two downloads.
    SetLimits(limits);
    // A stop request turns only a failure into Cancelled; a check that had already finished keeps
    // its result.
    if (result == VersionCheck::Failed && stopped())
        return VersionCheck::Cancelled;
    return result;
}
