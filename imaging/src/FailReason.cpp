// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/FailReason.h"

#include <cerrno>

// Turns failure reasons into short English texts, and errno values into reasons. The two functions
// can be chained: FailReasonFromErrno picks the reason and FailReasonText words it. The texts are
// string literals, so a caller must not free them. They also serve as keys, because FailReasonOf
// compares strings with them to find the reason again.
const char* FailReasonText(FailReason reason) noexcept
{
    switch (reason) {
    case FailReason::None:
        return "";
    case FailReason::NotFound:
        return "not found";
    case FailReason::NotReadable:
        return "not readable";
    case FailReason::NotPicture:
        return "not a picture";
    case FailReason::NotConvertible:
        return "icon or drawing, not converted";
    case FailReason::Damaged:
        return "damaged picture";
    case FailReason::Unsupported:
        return "unsupported picture";
    case FailReason::TooLarge:
        return "too large";
    case FailReason::TooSmall:
        return "too small";
    case FailReason::MixedScale:
        return "cannot enlarge one side and reduce the other";
    case FailReason::NameTaken:
        // Ends in a space because the name follows it; FailReasonOf matches this text as a prefix,
        // the space included.
        return "output name taken by ";
    case FailReason::NotWritable:
        return "not writable";
    case FailReason::DiskFull:
        return "disk full";
    case FailReason::WriteError:
        return "write error";
    case FailReason::PathTooLong:
        return "path too long";
    case FailReason::BadName:
        return "bad output name";
    case FailReason::NoFreeName:
        return "no free numbered output name";
    case FailReason::FolderNotMade:
        return "output folder could not be made";
    case FailReason::NoMemory:
        return "out of memory";
    case FailReason::UnknownCamera:
        return "camera not supported";
    case FailReason::DoesNotFit:
        return "does not fit in ";
    }
    // Reached only by a value that has no case above, so the result is never null.
    return "write error";
}

// Call it only after a failure: 0, like any unlisted code, comes out as WriteError.
FailReason FailReasonFromErrno(int nErrno) noexcept
{
    switch (nErrno) {
    case ENOSPC:
    case EDQUOT:
        return FailReason::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return FailReason::NotWritable;
    case ENAMETOOLONG:
        return FailReason::PathTooLong;
    case ENOMEM:
        return FailReason::NoMemory;
    case EFBIG:
        return FailReason::TooLarge;
    default:
        return FailReason::WriteError;
    }
}
