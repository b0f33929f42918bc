// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder glaro works in. Its settings file "glaro.ini" is taken from the current directory
// (gallery templates too, before the run looks in other folders). An installed glaro starts in
// the read-only folder of its templates; there it moves to a folder of the user's own, seeded
// with copies of the templates, so presets can be saved.

#include <filesystem>

// The user's own folder: $XDG_DATA_HOME/glaro, else $HOME/.local/share/glaro; empty when neither
// variable is set.
[[nodiscard]] std::filesystem::path UserWorkFolder();

// When the current directory cannot be written, creates userFolder (with its parents), copies
// into it each template "template1.html" to "template3.html" that it lacks, from the current
// directory or else from templateSource, and makes it the current directory. Templates already in
// userFolder are kept (the user may have edited them). Returns true when the current directory
// changed. Nothing happens when the current directory is writable or userFolder is empty.
bool MoveToWritableFolder(
    const std::filesystem::path& userFolder, const std::filesystem::path& templateSource);

// The same with the writability of the current directory given (tests run as any user).
bool MoveToWritableFolder(bool bCurrentWritable, const std::filesystem::path& userFolder,
    const std::filesystem::path& templateSource);
