// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One picture's outcome as a line of JSON (JSON Lines): what glaro-cli writes to its --report
// file and the window saves from its summary, the same bytes for both.

#include <cstddef>
#include <string>

#include "converter/ConvertEngine.h"

// strText as a JSON string, quotes included: quotes, backslashes and control characters escaped
// (\n, \t and the like, others as \u00XX), DEL and the C1 range as \u00XX too; a byte that is not
// part of valid UTF-8 becomes U+FFFD, so the result is always valid JSON in UTF-8.
[[nodiscard]] std::string JsonString(const std::string& strText);

// A file name in a report, exactly: a JSON string when it is valid UTF-8, else an array of its
// byte values ([104,255,46,106,112,103]).
[[nodiscard]] std::string JsonName(const std::string& strName);

// The name of the format an output path is written in ("webp"), told by its extension, which the
// run's naming always makes one of the format's names; empty for a path without one.
[[nodiscard]] std::string OutputFormatName(const std::string& strOutput);

// What a report says of the run it belongs to, so that a set of reports can be checked whole:
// the run's settings (a fingerprint of what decides the outputs), its shard I of N, and the
// whole list's size.
struct ReportSet {
    std::string strSettings;  // 16 hexadecimal digits
    int nShard = 0;
    int nShards = 1;
    std::size_t nListed = 0;
};

// The fingerprint of the settings that decide a run's outputs (sizes, format, names, the choice
// for existing files, the tree), as 16 hexadecimal digits.
[[nodiscard]] std::string SettingsFingerprint(const ConvertSettings& settings);

// One line of the --report file for a picture, line end included; an output's line names its
// format ("format":"webp") and a line with notes carries them ("notes"). With pSet the line also
// carries the set's fields, and with bLast it is the report's end line.
[[nodiscard]] std::string ReportLine(
    const PictureReport& report, const ReportSet* pSet = nullptr, bool bLast = false);
