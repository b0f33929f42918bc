// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Signature.h"

#include <array>
#include <new>

#include <sodium.h>

namespace {

// Returns 0 to 15, or -1 for any other character, which FromHex must test before it shifts the
// value.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool VerifyDetachedSignature(std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> signature, std::string_view strPublicKeyHex)
{
    // The libsodium call below takes bare pointers for signature and key, so these sizes must
    // agree with the library's or it would read past the arrays.
    static_assert(
        kSignatureSize == crypto_sign_BYTES && kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
    std::array<std::uint8_t, kPublicKeySize> publicKey{};
    if (signature.size() != kSignatureSize || !FromHex(strPublicKeyHex, publicKey))
        return false;
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(signature.data(), data.data(), data.size(), publicKey.data())
        == 0;
}

// High half first: 0xa7 becomes "a7". An empty result stands for empty input or for a failed
// allocation.
std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strHex;
    try {
        strHex.reserve(bytes.size() * 2);
        for (const std::uint8_t b : bytes) {
            strHex += kDigits[b >> 4];
            strHex += kDigits[b & 0x0f];
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return strHex;
}

// Needs exactly two digits for each byte of out: "1F" gives 1 << 4 | 15 = 31. On a bad digit the
// bytes before it are already written, so out must not be used after false.
bool FromHex(std::string_view strHex, std::span<std::uint8_t> out)
{
    if (strHex.size() != out.size() * 2)
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int nHigh = HexDigit(strHex[2 * i]);
        const int nLow = HexDigit(strHex[2 * i + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(nHigh << 4 | nLow);
    }
    return true;
}
