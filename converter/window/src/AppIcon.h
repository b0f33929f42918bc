// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's icon (16, 32, 48 and 256 pixels), from the resources linked into the program.

#include <QIcon>

[[nodiscard]] QIcon AppIcon();
