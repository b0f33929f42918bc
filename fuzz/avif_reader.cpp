// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the AVIF reader: the input is the file. The invariants are the readers'
// shared ones (ReaderFuzz.h).
#include "LibraryReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    reader_fuzz::FuzzReader(ReadAvif, pData, nSize, true);
    return 0;
}
