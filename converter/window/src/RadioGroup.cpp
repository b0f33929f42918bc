// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioGroup.h"

#include <QRadioButton>

void CheckRadio(std::initializer_list<QRadioButton*> buttons, int nValue)
{
    int nIndex = 0;
    for (QRadioButton* pButton : buttons) {
        // An auto-exclusive button refuses to be unchecked; lift that for the moment.
        pButton->setAutoExclusive(false);
        pButton->setChecked(nIndex == nValue);
        pButton->setAutoExclusive(true);
        ++nIndex;
    }
}
