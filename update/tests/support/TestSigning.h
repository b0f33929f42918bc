// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ed25519 key pairs made at run time for tests, and detached signatures made with them.

#include <string>

struct TestKeyPair {
    std::string strPublicHex;  // 64 hex digits, as the build setting holds it
    std::string strSecret;  // 64 raw bytes
};

[[nodiscard]] TestKeyPair MakeTestKeyPair();
// The 64 raw bytes of the detached signature of strData.
[[nodiscard]] std::string SignForTest(const TestKeyPair& keys, const std::string& strData);
