// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/ProgramParts.h"

#include "update/UpdateConfig.h"
#include "updater/QtUpdaterHost.h"

// Supplies the program's real parts: the compiled-in kUpdatePublicKey and a new Qt host.
const char* TrustedPublicKeyHex()
{
    return kUpdatePublicKey;
}

std::unique_ptr<IUpdaterHost> CreateUpdaterHost()
{
    return std::make_unique<CQtUpdaterHost>();
}
