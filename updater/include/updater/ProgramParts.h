// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Update program takes from the build it is linked into: the publisher key it trusts
// and the host its window talks to the user through. The program links src/ProgramParts.cpp; a
// build for tests links its own definitions.

#include <memory>

#include "updater/UpdateDlg.h"

// The publisher's Ed25519 public key as 64 hex digits; empty trusts no file.
[[nodiscard]] const char* TrustedPublicKeyHex();
// The host of the program's window.
[[nodiscard]] std::unique_ptr<IUpdaterHost> CreateUpdaterHost();
