// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the picture writers replace their target.

#include "store/ReplaceFile.h"

// A picture replaces only a regular file the user may write (or nothing); a symbolic link at its
// name is replaced itself, never followed. A new picture gets 0666 less the umask, as from fopen.
inline CReplaceFile::Options PictureReplaceOptions()
{
    CReplaceFile::Options options;
    options.bOnlyWritable = true;
    return options;
}
