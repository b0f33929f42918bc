// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/SignedMessage.h"

#include <algorithm>
#include <array>
#include <new>

#include "update/Signature.h"

// Each kind has its own first line, and none is the start of another, so a text signed as one kind
// cannot pass as a different one. A value outside the enum gets a line that no kind uses.
std::string_view ContextLine(SignedKind kind)
{
    switch (kind) {
    case SignedKind::Manifest:
        return "glaro signed manifest\n";
    case SignedKind::File:
        return "glaro signed file\n";
    case SignedKind::Key:
        return "glaro signed key\n";
    }
    return "glaro signed nothing\n";
}

// The signature covers the whole message, context line included. The cheap prefix test runs first
// and spares the signature check for a message of the wrong kind.
bool VerifySignedMessage(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex)
{
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    return text.starts_with(ContextLine(kind))
        && VerifyDetachedSignature(message, signature, strPublicKeyHex);
}

// Lowers A to F so that one key gives the same signed bytes in either case. The digits themselves
// are not checked here; TrustedKeys passes text that came from ToHex.
std::string KeyStatement(std::string_view strNewKeyHex)
{
    try {
        std::string strStatement(ContextLine(SignedKind::Key));
        strStatement += "Key=";
        for (const char c : strNewKeyHex)
            strStatement += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        strStatement += '\n';
        return strStatement;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Grows the set of keys from the built-in one; an endorsement reads "key,signature", both in hex.
// With built-in A and the list "C signed by B", "B signed by A", round one skips C and adds B,
// round two adds C, and round three finds nothing and ends. A bad built-in key gives an empty
// list.
std::vector<std::string> TrustedKeys(
    std::string_view strBuiltInKeyHex, const std::vector<std::string>& vecEndorsements)
{
    std::vector<std::string> vecKeys;
    try {
        std::array<std::uint8_t, kPublicKeySize> key{};
        if (!FromHex(strBuiltInKeyHex, key))
            return vecKeys;
        // Decoding and encoding again gives one lower-case spelling, which the text search for
        // duplicates below relies on.
        vecKeys.push_back(ToHex(key));
        std::vector<bool> vecUsed(vecEndorsements.size(), false);
        // Each round takes every endorsement a trusted key signed; a chain takes at most as many
        // rounds as it has links.
        for (bool bGrew = true; bGrew;) {
            bGrew = false;
            for (std::size_t i = 0; i < vecEndorsements.size() && i < kMaxEndorsements; ++i) {
                const std::string_view endorsement(vecEndorsements[i]);
                const std::size_t nComma = endorsement.find(',');
                std::array<std::uint8_t, kSignatureSize> signature{};
                if (vecUsed[i] || nComma == std::string_view::npos
                    || !FromHex(endorsement.substr(0, nComma), key)
                    || !FromHex(endorsement.substr(nComma + 1), signature))
                    continue;
                const std::string strNew = ToHex(key);
                const std::string strStatement = KeyStatement(strNew);
                if (VerifySignedByAny(SignedKind::Key,
                        {reinterpret_cast<const std::uint8_t*>(strStatement.data()),
                            strStatement.size()},
                        signature, vecKeys)) {
                    // Marked even if the key is already listed, so later rounds do not verify it
                    // again. Another round follows just when a new key was added.
                    vecUsed[i] = true;
                    if (std::find(vecKeys.begin(), vecKeys.end(), strNew) == vecKeys.end()) {
                        vecKeys.push_back(strNew);
                        bGrew = true;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves no keys at all, not a partly built list.
        vecKeys.clear();
    }
    return vecKeys;
}

// An empty key list gives false, so nothing passes when TrustedKeys failed.
bool VerifySignedByAny(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, const std::vector<std::string>& vecKeys)
{
    return std::any_of(vecKeys.begin(), vecKeys.end(), [&](const std::string& strKey) {
        return VerifySignedMessage(kind, message, signature, strKey);
    });
}
