// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Authenticity of a published program file: an Ed25519 signature over the whole file, made with
// the publisher's secret key and checked against the public key built into the updater. The
// signature travels as a separate file at the program file's URL followed by ".sig", holding the
// 64 raw signature bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;

// True only when signature is exactly a 64-byte detached Ed25519 signature of data made with the
// secret key belonging to the public key strPublicKeyHex (64 hex digits, either case). An empty or
// malformed key trusts nothing.
[[nodiscard]] bool VerifyDetachedSignature(std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex);

// Hex text of bytes, lower case.
[[nodiscard]] std::string ToHex(std::span<const std::uint8_t> bytes);
// Reads exactly out.size() bytes from 2 * out.size() hex digits; false for any other text.
[[nodiscard]] bool FromHex(std::string_view strHex, std::span<std::uint8_t> out);
