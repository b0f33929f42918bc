// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The version manifest: a text file of "key = value" lines naming the newest program and where it
// lies. Each key is looked up on its own over the whole file (its first occurrence counts), so the
// lines may stand in any order and the file may hold other text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Seven zero-terminated texts, empty when the key was not found. A value keeps at most
// (field width - 2) bytes; the rest of a longer value is ignored.
struct VersionManifest {
    char Version[14] = {};  // nine digits, e.g. "001005000" for 1.5.0
    char Name[256] = {};
    char Location[1024] = {};  // URL of the new program file
    char Size[34] = {};  // its size in bytes, decimal text
    char Param[256] = {};  // arguments for the new program when the updater starts it
    char Delay[6] = {};  // milliseconds the updater waits before downloading
    char Flag[4] = {};  // what the updater does afterwards: 1 ask and start, 2 report, 3 start
    // Only in a signed manifest (ReadSignedManifest):
    char Sha256[66] = {};  // the program file's SHA-256, 64 lower-case hex digits
    char Platform[34] = {};  // the machine the program file is built for, e.g. "linux-x86_64"
    char Issued[22] = {};  // when it was signed, seconds since 1970 (UTC)
    char Expires[22] = {};  // when it stops counting, seconds since 1970 (UTC)
    // The Update program carried by the release, when it carries one: its URL, size and SHA-256.
    char Updater[1024] = {};
    char UpdaterSize[34] = {};
    char UpdaterSha256[66] = {};
    // "Endorse" lines: "<new key hex>,<signature hex>" each (SignedMessage.h, TrustedKeys).
    std::vector<std::string> vecEndorsements;
};

// Reads the seven keys out of the manifest bytes (not zero-terminated; never read beyond their
// size). After a key, any run of '=', blank and tab is skipped; the value ends at a blank, tab,
// CR, LF or the end of the bytes. A key that does not occur leaves its field unchanged.
void ReadVersionManifest(std::span<const std::uint8_t> data, VersionManifest& manifest);

// Reads a signed manifest: its context line (SignedKind::Manifest) first, then one "Key=Value"
// per line (LF or CR LF), each key spelt exactly, its value ending at a blank, a tab or the line
// end; unknown keys are passed over. False when the
// first line is not the context line, a key is given twice or a value does not fit its field (a
// value keeps at most field width - 1 bytes here). "Endorse" may stand up to kMaxEndorsements
// times (each at most 193 bytes). Fills the fields of the keys given.
[[nodiscard]] bool ReadSignedManifest(
    std::span<const std::uint8_t> data, VersionManifest& manifest);

// True when the signed manifest counts at nNow (seconds since 1970, UTC): a nine-digit version, a
// decimal Size above 0, a SHA-256 of 64 lower-case hex digits, the Platform strPlatform, and an
// Issued time not after its Expires time, which lies after nNow; and, when it carries an Updater,
// that one's decimal size above 0 and SHA-256 too.
[[nodiscard]] bool IsManifestInForce(
    const VersionManifest& manifest, std::string_view strPlatform, std::int64_t nNow);

// Compares two version texts byte by byte as unsigned values; a text that is a prefix of the other
// is the smaller. Returns 1, 0 or -1 as strA is greater than, equal to or less than strB. Both
// texts are expected in the fixed nine-digit form; other forms are still compared as text.
[[nodiscard]] int CompareVersionText(const char* pszA, const char* pszB);
