// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the PNG reader: the input is the file. Its invariants are those of
// ReaderFuzz.h (the sink's contract, a success only for content the format's check takes, the
// same pixels on a second read).

#include <cstddef>
#include <cstdint>

#include "ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    reader_fuzz::FuzzReader(PictureFormat::Png, pData, nSize);
    return 0;
}
