// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the JPEG XL reader: the input is the file. The invariants are the readers'
// shared ones (ReaderFuzz.h).
#include "LibraryReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    reader_fuzz::FuzzReader(ReadJpegXl, pData, nSize, false);
    return 0;
}
