#pragma once
// One picture's outcome as a line of JSON (JSON Lines): what glaro-cli writes to its --report
// file and the window saves from its summary, the same bytes for both.

#include <string>

#include "converter/ConvertEngine.h"

// strText as a JSON string, quotes included: quotes, backslashes and control characters escaped
// (\n, \t and the like, others as \u00XX), DEL and the C1 range as \u00XX too; a byte that is not
// part of valid UTF-8 becomes U+FFFD, so the result is always valid JSON in UTF-8.
[[nodiscard]] std::string JsonString(const std::string& strText);

// A file name in a report, exactly: a JSON string when it is valid UTF-8, else an array of its
// byte values ([104,255,46,106,112,103]).
[[nodiscard]] std::string JsonName(const std::string& strName);

// One line of the --report file for a picture, line end included.
[[nodiscard]] std::string ReportLine(const PictureReport& report);
