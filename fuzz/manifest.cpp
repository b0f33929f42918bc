// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the version manifest reader and the version comparison. Every field read is
// terminated, keeps at most its width less two bytes and holds no blank or line end; comparing
// versions is an order (a text equals itself, swapping the texts turns the sign, and it agrees
// with comparing the bytes as unsigned values).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "FuzzCheck.h"
#include "update/VersionManifest.h"

namespace {

template <std::size_t N> std::string_view CheckField(const char (&field)[N])
{
    const void* pEnd = std::memchr(field, '\0', N);
    FUZZ_CHECK(pEnd != nullptr);
    const std::string_view value(field);
    FUZZ_CHECK(value.size() <= N - 2);
    FUZZ_CHECK(value.find_first_of(" \t\r\n") == std::string_view::npos);
    return value;
}

template <std::size_t N> void CheckLine(const char (&field)[N])
{
    FUZZ_CHECK(std::memchr(field, '\0', N) != nullptr);
    FUZZ_CHECK(std::string_view(field).find('\n') == std::string_view::npos);
}

// Every text field the same, byte for byte.
bool SameFields(const VersionManifest& a, const VersionManifest& b)
{
    const auto same = [](const auto& fieldA, const auto& fieldB) {
        return std::memcmp(fieldA, fieldB, sizeof fieldA) == 0;
    };
    return same(a.Version, b.Version) && same(a.Name, b.Name) && same(a.Location, b.Location)
        && same(a.Size, b.Size) && same(a.Param, b.Param) && same(a.Delay, b.Delay)
        && same(a.Flag, b.Flag) && same(a.Sha256, b.Sha256) && same(a.Platform, b.Platform)
        && same(a.Issued, b.Issued) && same(a.Expires, b.Expires) && same(a.Updater, b.Updater)
        && same(a.UpdaterSize, b.UpdaterSize) && same(a.UpdaterSha256, b.UpdaterSha256);
}

int Sign(int n)
{
    return (n > 0) - (n < 0);
}

int ByteOrder(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void CheckOrder(const char* pszA, const char* pszB)
{
    const int nAB = CompareVersionText(pszA, pszB);
    FUZZ_CHECK(nAB >= -1 && nAB <= 1);
    FUZZ_CHECK(nAB == -CompareVersionText(pszB, pszA));
    FUZZ_CHECK(nAB == ByteOrder(pszA, pszB));
    FUZZ_CHECK(CompareVersionText(pszA, pszA) == 0);
    FUZZ_CHECK(Sign(nAB) == nAB);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    VersionManifest manifest;
    ReadVersionManifest(std::span<const std::uint8_t>(pData, nSize), manifest);
    CheckField(manifest.Version);
    CheckField(manifest.Name);
    CheckField(manifest.Location);
    CheckField(manifest.Size);
    CheckField(manifest.Param);
    CheckField(manifest.Delay);
    CheckField(manifest.Flag);

    // Reading the same bytes again over a filled record changes nothing.
    VersionManifest again = manifest;
    ReadVersionManifest(std::span<const std::uint8_t>(pData, nSize), again);
    FUZZ_CHECK(SameFields(again, manifest));

    // The version against the program's own form and against other values of the same file.
    CheckOrder(manifest.Version, "001005000");
    CheckOrder(manifest.Version, manifest.Size);
    CheckOrder(manifest.Delay, manifest.Flag);

    // The signed manifest's line reader: every field it fills is terminated inside its field and
    // holds no line end, and reading it again gives the same record.
    VersionManifest strict;
    if (ReadSignedManifest(std::span<const std::uint8_t>(pData, nSize), strict)) {
        CheckLine(strict.Version);
        CheckLine(strict.Location);
        CheckLine(strict.Sha256);
        CheckLine(strict.Platform);
        CheckLine(strict.Expires);
        VersionManifest strictAgain;
        FUZZ_CHECK(ReadSignedManifest(std::span<const std::uint8_t>(pData, nSize), strictAgain));
        FUZZ_CHECK(SameFields(strictAgain, strict));
        FUZZ_CHECK(strictAgain.vecEndorsements == strict.vecEndorsements);
    }
    return 0;
}
