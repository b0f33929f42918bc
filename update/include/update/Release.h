// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What ties a published program file to its version. The publisher signs a short release
// statement naming the version, the file's size and its SHA-256; the updater rebuilds the
// statement from the file it received and the version it was told, and checks the signature.
// The installed version is read from the program file itself: every glaro build carries the
// marker kInstalledVersionPrefix, nine digits and kInstalledVersionEnd.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char* kInstalledVersionPrefix = "glaro-installed-version=";
inline constexpr char kInstalledVersionEnd = ';';
inline constexpr std::size_t kVersionDigits = 9;
// Every glaro build also carries the publisher key it trusts: kUpdateKeyPrefix, 64 hex digits and
// kInstalledVersionEnd. The publisher's tool refuses to sign a program that would not trust the
// key it is signed with (its users could never update again).
inline constexpr const char* kUpdateKeyPrefix = "glaro-update-key=";

// True for exactly nine decimal digits.
[[nodiscard]] bool IsVersionText(std::string_view strVersion);

// The statement signed for a release: "glaro release\nVersion=V\nSize=N\nSHA256=H\n" with the
// file's size in decimal and its SHA-256 as lower-case hex. Empty when out of memory.
[[nodiscard]] std::string ReleaseStatement(
    std::string_view strVersion, std::span<const std::uint8_t> file);

// The statement signed for one file of a release (SignedKind::File): its context line, then
// "Name=N\nPlatform=P\nVersion=V\nSize=S\nSHA256=H\n" with the file's size in decimal and
// its SHA-256 as lower-case hex. Empty when out of memory.
[[nodiscard]] std::string FileStatement(std::string_view strName, std::string_view strPlatform,
    std::string_view strVersion, std::span<const std::uint8_t> file);
// The SHA-256 of bytes as 64 lower-case hex digits; empty when out of memory.
[[nodiscard]] std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// The file name a URL ends in: after the last '/' of its path, before any query or fragment.
[[nodiscard]] std::string FileNameOfUrl(const std::string& strUrl);

// The installed version carried by the bytes of a program file: the nine digits of the first
// marker that is complete. False when there is none.
[[nodiscard]] bool FindInstalledVersion(
    std::span<const std::uint8_t> file, std::string& strVersion);
// True when the bytes of a program file carry a complete key marker naming strPublicKeyHex
// (either case).
[[nodiscard]] bool CarriesUpdateKey(
    std::span<const std::uint8_t> file, std::string_view strPublicKeyHex);
// The same for the file at strPath (read up to 512 MiB). False when it cannot be read or holds
// no marker.
[[nodiscard]] bool ReadInstalledVersion(const std::string& strPath, std::string& strVersion);

// The URL of the detached signature of the file at strUrl: pszSuffix (".sig") is appended to the
// path, before any query or fragment. A program file's FileStatement signature lies at
// kFileSignatureSuffix; ".sig" beside it holds the older ReleaseStatement signature, for the
// updaters of earlier releases.
inline constexpr const char* kFileSignatureSuffix = ".file.sig";
[[nodiscard]] std::string SignatureUrlOf(const std::string& strUrl, const char* pszSuffix = ".sig");
