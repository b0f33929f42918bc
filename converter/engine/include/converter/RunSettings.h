// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way from a settings record (a preset, the window's controls) to the settings of a run.
// A new setting is read here, once, for both front ends.

#include "converter/ConvertEngine.h"
#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

// The run settings a record of glaro.ini and its settings from the second file hold, as the
// window's controls show them: the quality within the slider's 0-100, the template number 1-4
// (0, which names no template, for a stored number out of the list's range), the texts up to
// their terminators. The size mode is 0 for a record's 0 (by percentage); any other record value
// means to width and height, which extra.bFit makes 2 (inside width x height).
[[nodiscard]] ConvertSettings RunSettingsFromRecord(
    const SettingsRecord& rec, const ExtraSettings& extra);
