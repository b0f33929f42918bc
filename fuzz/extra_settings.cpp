// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the second settings file, "glaro-extra.ini": the input is the file's text. Its
// text as written again is stable (parse, write, parse, write gives the same text), holds the
// first line and one line per slot, and gives every slot the settings it gave before.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "store/ExtraSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string_view svInput(reinterpret_cast<const char*>(pData), nSize);
    CExtraSettingsFile first("unused");
    const bool bFormat = first.Parse(svInput);
    FUZZ_CHECK(bFormat || first.Text() == CExtraSettingsFile("unused").Text());

    const std::string strText = first.Text();
    std::size_t nLines = 0;
    for (const char ch : strText)
        nLines += ch == '\n' ? 1 : 0;
    FUZZ_CHECK(nLines == 1 + kSettingsSlotCount);

    CExtraSettingsFile second("unused");
    FUZZ_CHECK(second.Parse(strText));
    FUZZ_CHECK(second.Text() == strText);
    return 0;
}
