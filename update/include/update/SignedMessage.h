// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kinds of message the publisher signs. Each kind begins with its own fixed context line, and
// a signature is checked only against the kind it is for: a signed release statement never
// passes as a manifest, nor a manifest as a key endorsement.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class SignedKind {
    Manifest,  // version.txt: the newest release, its files and how fresh it is
    File,  // one file of a release: its name, platform, version, size and SHA-256
    Key  // a new publisher key, endorsed by a key already trusted
};

// The first line of every message of that kind, its line end included.
[[nodiscard]] std::string_view ContextLine(SignedKind kind);

// The statement by which a trusted key endorses a new publisher key: the Key kind's context line,
// then "Key=<64 lower-case hex digits>\n".
[[nodiscard]] std::string KeyStatement(std::string_view strNewKeyHex);

// The most endorsements one manifest or hand-over carries.
inline constexpr std::size_t kMaxEndorsements = 8;

// The keys trusted for a release: strBuiltInKeyHex, and every key that an endorsement of
// vecEndorsements makes trusted. An endorsement is "<new key hex>,<signature hex>" (the signature
// of KeyStatement(new key), 64 bytes as 128 hex digits); it counts when a key already trusted
// signed it, so endorsements chain (old -> new -> newer) in any order. Others are passed over.
[[nodiscard]] std::vector<std::string> TrustedKeys(
    std::string_view strBuiltInKeyHex, const std::vector<std::string>& vecEndorsements);

// True when message is of kind and signed by one of vecKeys.
[[nodiscard]] bool VerifySignedByAny(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, const std::vector<std::string>& vecKeys);

// True when message begins with kind's context line and signature is its detached Ed25519
// signature by the key strPublicKeyHex (64 hex digits).
[[nodiscard]] bool VerifySignedMessage(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex);
