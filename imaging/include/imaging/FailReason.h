// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why one picture of a run could not be converted: a small vocabulary shared by the loader, the
// writers and the run, so that the window and glaro-cli show the same short reasons.

#include <string>

enum class FailReason {
    None,
    NotFound,  // the file is not there
    NotReadable,  // it may not be read
    NotPicture,  // no decoder takes it
    NotConvertible,  // an icon, cursor or drawing: a picture, but not one to convert
    Damaged,  // its data ends early or part of it could not be decoded
    Unsupported,  // a variant of a known format that glaro does not read (12-bit JPEG, ...)
    TooLarge,  // the picture or the requested size exceeds the pixel limit
    TooSmall,  // the requested size leaves no pixel on one side
    MixedScale,  // the requested size enlarges one side while it reduces the other
    NameTaken,  // another picture of the run has (or had) the output name
    NotWritable,  // the existing target may not be replaced (mode, read-only, not a regular file)
    DiskFull,
    WriteError,
    PathTooLong,
    BadName,  // the output name would not be a plain file name in the output folder
    NoFreeName,  // every numbered name for an existing output name was taken
    FolderNotMade,  // the output folder below the run's output folder could not be made
    NoMemory,
    UnknownCamera,  // a camera RAW file from a camera the RAW decoder does not know
    DoesNotFit,  // even the lowest quality is larger than the run's size budget
};

// The reason as the user reads it ("damaged picture", "not writable", ...). NameTaken gives
// "output name taken by " and expects the other file's name after it; DoesNotFit gives "does not
// fit in " and expects the budget after it ("300000 bytes").
[[nodiscard]] const char* FailReasonText(FailReason reason) noexcept;

// The reason in Japanese, for the window (and glaro-cli under a Japanese locale):
// "画像が壊れています",
// ... A reason that has no Japanese text gives its English text (FailReasonText), never null.
[[nodiscard]] const char* FailReasonTextJa(FailReason reason) noexcept;

// A reason as a run reports it (FailReasonText, with the other file's name after NameTaken's
// text) in Japanese; a text that is no reason of the vocabulary is given back as it is.
[[nodiscard]] std::string ReasonTextJa(const std::string& strReason);

// The reason of the vocabulary that a run's reason text tells (FailReasonText, NameTaken's and
// DoesNotFit's with the rest after it in strRest: the other file's name, the budget); None for a
// text that is no reason of the vocabulary (strRest then empty).
[[nodiscard]] FailReason FailReasonOf(const std::string& strReason, std::string& strRest);

// What was left out of a converted picture (its notes, "colour profile ignored: damaged", several
// joined by "; ") in Japanese; a note that has no Japanese text stays as it is.
[[nodiscard]] std::string NotesTextJa(const std::string& strNotes);

// The reason for a failed file operation's errno value: DiskFull for a full disk or quota,
// NotWritable for a refused permission or read-only file system, PathTooLong, NoMemory,
// TooLarge for a file over the size limit, WriteError for anything else.
[[nodiscard]] FailReason FailReasonFromErrno(int nErrno) noexcept;
