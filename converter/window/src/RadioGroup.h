// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Radio buttons that show one value: the button at index nValue is checked, and none is when the
// value names no button (a value from a damaged settings file).

#include <initializer_list>

class QRadioButton;

void CheckRadio(std::initializer_list<QRadioButton*> buttons, int nValue);
