#include "update/SignedMessage.h"

#include "update/Signature.h"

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

bool VerifySignedMessage(SignedKind kind, std::span<const std::uint8_t> message,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex)
{
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    return text.starts_with(ContextLine(kind))
        && VerifyDetachedSignature(message, signature, strPublicKeyHex);
}
