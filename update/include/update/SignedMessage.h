#pragma once
// The kinds of message the publisher signs. Each kind begins with its own fixed context line, and
// a signature is checked only against the kind it is for: a signed release statement never
// passes as a manifest, nor a manifest as a key endorsement.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class SignedKind {
    Manifest,  // version.txt: the newest release, its files and how fresh it is
    File,  // one file of a release: its name, platform, version, size and SHA-256
    Key  // a new publisher key, endorsed by a key already trusted
};

// The first line of every message of that kind, its line end included.
[[nodiscard]] std::string_view ContextLine(SignedKind kind);

// True when message begins with kind's context line and signature is its detached Ed25519
// signature by the key strPublicKeyHex (64 hex digits).
[[nodiscard]] bool VerifySignedMessage(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex);
