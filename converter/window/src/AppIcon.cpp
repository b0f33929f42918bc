// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppIcon.h"

QIcon AppIcon()
{
    // The icons are compiled into a static library: register them before their first use.
    Q_INIT_RESOURCE(glaro);
    QIcon icon;
    for (const int nSize : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/glaro-%1.png").arg(nSize), QSize(nSize, nSize));
    return icon;
}
