// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSigning.h"

#include <cstdlib>

#include <sodium.h>

// Makes a fresh libsodium key pair and signs test data with it. The secret key travels as raw
// bytes in a std::string, which SignForTest hands straight to crypto_sign_detached.
TestKeyPair MakeTestKeyPair()
{
    if (sodium_init() < 0)
        std::abort();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    // Two digits per byte and the terminating zero: 2 * 32 + 1 = 65.
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    TestKeyPair keys{hex, std::string(reinterpret_cast<const char*>(secretKey), sizeof secretKey)};
    sodium_memzero(secretKey, sizeof secretKey);
    return keys;
}

std::string SignForTest(const TestKeyPair& keys, const std::string& strData)
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(strData.data()),
        strData.size(), reinterpret_cast<const unsigned char*>(keys.strSecret.data()));
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}
