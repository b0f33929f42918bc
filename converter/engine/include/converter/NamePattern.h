// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Output names made from a pattern and the facts of one picture: "{date:%Y}/{date:%m}/{name}"
// names a picture by the day it was taken and files it into folders of its year and month.
// Toolkit-free; nothing here throws.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "imaging/FailReason.h"
#include "imaging/MetadataEdit.h"

// What a pattern's tokens are filled with for one output.
struct NameFacts {
    std::string strName;  // {name}: the source's file name without its extension
    std::string strExt;  // {ext}: the source's extension without its '.', empty for none
    int nWidth = 0;  // {w}: the output's width in pixels
    int nHeight = 0;  // {h}: the output's height in pixels
    std::string strVariant;  // {variant}: the output's variant, empty for the run's one output
    std::size_t nCounter = 0;  // {n}, {n:4}: the picture's place in the run's list, from 1
    // {date:FORMAT}: when the picture was taken; without it, the file's modification time
    std::optional<CaptureTime> capture;
    std::time_t nModified = 0;
    std::string strCamera;  // {camera}: the camera model, empty for none
};

// The facts a pattern asks for beyond the names and the counter.
struct PatternNeeds {
    bool bSize = false;  // {w} or {h}
    bool bMetadata = false;  // {date...} or {camera}
};

// Whether strPattern is a pattern: text, with the tokens {name}, {ext}, {w}, {h}, {variant}, {n},
// {n:D} (D from 1 to 9: at least D digits, zeros in front), {date}, {date:FORMAT} (strftime's
// conversions; {date} is {date:%Y-%m-%d}) and {camera}; "{{" and "}}" stand for a brace.
// Nothing else may follow a '{', and a lone '}' is refused.
[[nodiscard]] bool IsNamePattern(const std::string& strPattern) noexcept;

// What a pattern (IsNamePattern) asks for.
[[nodiscard]] PatternNeeds NeedsOf(const std::string& strPattern) noexcept;

// The path below the output folder that strPattern gives for facts: its '/' separate folders,
// and in every token's value and the pattern's own text the characters a file system refuses
// (control characters, '\', ':', '*', '?', '"', '<', '>', '|', and a '/' inside a value) become
// '_'. BadName for a pattern that is none or a path with an empty, "." or ".." part (the name
// must stay below the output folder), PathTooLong for a part longer than a file name may be,
// NoMemory when the text could not be made; None with strPath set otherwise.
[[nodiscard]] FailReason ExpandNamePattern(
    const std::string& strPattern, const NameFacts& facts, std::string& strPath) noexcept;
