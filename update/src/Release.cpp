// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Release.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "store/UniqueFd.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"

namespace {

// Bound on what ReadInstalledVersion gathers in memory: 512 * 2^20 = 536870912 bytes. A longer
// file is refused, not searched in part.
constexpr std::size_t kMaxProgramRead = 512u << 20;

}  // namespace

// Demands the exact length and plain '0' to '9', so signs, dots, spaces and an empty text all
// fail. The explicit range keeps the answer independent of the locale.
bool IsVersionText(std::string_view strVersion)
{
    return strVersion.size() == kVersionDigits
        && std::all_of(
            strVersion.begin(), strVersion.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ties a version to the file's length and SHA-256, so the text changes when the file does. The
// line order, the line ends and the lower-case hash are part of the result; altering them gives
// different bytes for the same release. An empty string means failure, so callers must test for
// it.
std::string ReleaseStatement(std::string_view strVersion, std::span<const std::uint8_t> file)
{
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    // sodium_init may be called repeatedly: it returns 1 when the library is already set up, so a
    // negative value alone means failure.
    if (sodium_init() < 0)
        return {};
    crypto_hash_sha256(hash.data(), file.data(), file.size());
    try {
        std::string strStatement = "glaro release\nVersion=";
        strStatement.append(strVersion);
        strStatement += "\nSize=" + std::to_string(file.size()) + "\nSHA256=" + ToHex(hash) + "\n";
        return strStatement;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Gives 64 lower-case digits, or an empty string on failure. PlaceCarriedUpdater compares the
// result as text, so the letter case matters there.
std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    if (sodium_init() < 0)
        return {};
    crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
    return ToHex(hash);
}

std::string FileStatement(std::string_view strName, std::string_view strPlatform,
    std::string_view strVersion, std::span<const std::uint8_t> file)
{
    try {
        const std::string strHash = Sha256Hex(file);
        // Without this test a failed hash would yield a statement that looks whole but has an
        // empty SHA256 line.
        if (strHash.empty())
            return {};
        // The context line must come first: VerifySignedMessage refuses a message that does not
        // begin with the line of its kind.
        std::string strStatement(ContextLine(SignedKind::File));
        for (const auto& [pszKey, value] : {std::pair{"Name=", strName},
                 std::pair{"Platform=", strPlatform}, std::pair{"Version=", strVersion}}) {
            strStatement += pszKey;
            strStatement.append(value);
            strStatement += '\n';
        }
        strStatement += "Size=" + std::to_string(file.size()) + "\nSHA256=" + strHash + "\n";
        return strStatement;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string FileNameOfUrl(const std::string& strUrl)
{
    try {
        const std::size_t nStart = strUrl.find("//");
        const std::size_t nFrom = nStart == std::string::npos ? 0 : nStart + 2;
        // find_first_of returns npos, the largest size_t, when there is no query or fragment; min
        // then turns it into the end of the string.
        const std::size_t nEnd = std::min(strUrl.find_first_of("?#", nFrom), strUrl.size());
        const std::size_t nSlash = strUrl.rfind('/', nEnd == 0 ? 0 : nEnd - 1);
        if (nSlash == std::string::npos || nSlash < nFrom)
            return {};
        return strUrl.substr(nSlash + 1, nEnd - nSlash - 1);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Searches the raw bytes of a program for the first complete marker: prefix, kVersionDigits
// digits, end character. A prefix followed by anything else is passed over. strVersion keeps its
// old value when the result is false.
bool FindInstalledVersion(std::span<const std::uint8_t> file, std::string& strVersion)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string_view prefix(kInstalledVersionPrefix);
    for (std::size_t nPos = text.find(prefix); nPos != std::string_view::npos;
         nPos = text.find(prefix, nPos + 1)) {
        const std::string_view rest = text.substr(nPos + prefix.size());
        // The strict '>' leaves room for the end character, so rest[kVersionDigits] stays in range
        // at the end of the file. That character also rules out a longer run of digits.
        if (rest.size() > kVersionDigits && IsVersionText(rest.substr(0, kVersionDigits))
            && rest[kVersionDigits] == kInstalledVersionEnd) {
            try {
                strVersion = rest.substr(0, kVersionDigits);
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        }
    }
    return false;
}

// Compares keys as bytes, so upper- and lower-case hex are equal. A marker with another key does
// not end the search: one match anywhere in the file is enough.
bool CarriesUpdateKey(std::span<const std::uint8_t> file, std::string_view strPublicKeyHex)
{
    std::array<std::uint8_t, kPublicKeySize> wanted{};
    if (!FromHex(strPublicKeyHex, wanted))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string_view prefix(kUpdateKeyPrefix);
    for (std::size_t nPos = text.find(prefix); nPos != std::string_view::npos;
         nPos = text.find(prefix, nPos + 1)) {
        const std::string_view rest = text.substr(nPos + prefix.size());
        std::array<std::uint8_t, kPublicKeySize> carried{};
        if (rest.size() > 2 * kPublicKeySize && rest[2 * kPublicKeySize] == kInstalledVersionEnd
            && FromHex(rest.substr(0, 2 * kPublicKeySize), carried) && carried == wanted)
            return true;
    }
    return false;
}

// Joins the whole file before searching, because a marker may lie across the border of two
// 65536-byte reads. An open or read error, too large a file and a missing marker all give false.
bool ReadInstalledVersion(const std::string& strPath, std::string& strVersion)
{
    try {
        CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0)
            return false;
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 65536> buffer{};
        for (;;) {
            const ssize_t nRead = ::read(fd.Get(), buffer.data(), buffer.size());
            if (nRead < 0)
                return false;
            if (nRead == 0)
                break;
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + nRead);
            // Tested after each append, so the vector exceeds the limit by at most one buffer
            // before the file is refused.
            if (bytes.size() > kMaxProgramRead)
                return false;
        }
        return FindInstalledVersion(bytes, strVersion);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string SignatureUrlOf(const std::string& strUrl, const char* pszSuffix)
{
    try {
        std::string strSig = strUrl;
        // Past the scheme's "//": a '#' or '?' there starts the query or fragment.
        const std::size_t nStart = strUrl.find("//");
        const std::size_t nEnd
            = strUrl.find_first_of("?#", nStart == std::string::npos ? 0 : nStart + 2);
        strSig.insert(nEnd == std::string::npos ? strSig.size() : nEnd, pszSuffix);
        return strSig;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
