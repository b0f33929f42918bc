// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for Update's argument reading. The input, split at NUL bytes, is the argument list.
// Reading succeeds exactly with four or more arguments and keeps the texts as given; a number is
// the value of its leading digits (saturating) or the default; the new program's arguments are
// non-empty pieces without blanks or options that split again into themselves.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "update/UpdaterArgs.h"

namespace {

// What a number argument must read as: blanks, an optional '+', then digits; else no number.
bool ExpectedNumber(std::string_view text, std::uint32_t& nValue)
{
    const std::size_t nStart = text.find_first_not_of(" \t\n\v\f\r");
    if (nStart == std::string_view::npos)
        return false;
    text.remove_prefix(nStart);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    const std::size_t nDigits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (nDigits == 0)
        return false;
    std::uint32_t n = 0;
    const auto result = std::from_chars(text.data(), text.data() + nDigits, n);
    nValue = result.ec == std::errc() ? n : UINT32_MAX;
    return true;
}

void CheckNumber(const std::vector<std::string>& vecArgs, std::size_t nAt, std::uint32_t nRead,
    std::uint32_t nDefault)
{
    std::uint32_t nExpected = nDefault;
    if (nAt < vecArgs.size())
        (void)ExpectedNumber(vecArgs[nAt], nExpected);
    FUZZ_CHECK(nRead == nExpected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<std::string> vecArgs;
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    for (std::size_t nPos = 0; nPos <= input.size();) {
        const std::size_t nEnd = std::min(input.find('\0', nPos), input.size());
        vecArgs.emplace_back(input.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }

    UpdaterArgs args;
    const bool bRead = ParseUpdaterArgs(vecArgs, args);
    FUZZ_CHECK(bRead == (vecArgs.size() >= 4));
    if (bRead) {
        FUZZ_CHECK(args.strCaller == vecArgs[0]);
        FUZZ_CHECK(args.strTarget == vecArgs[1]);
        FUZZ_CHECK(args.strUrl == vecArgs[2]);
        CheckNumber(vecArgs, 3, args.nSize, 0);
        CheckNumber(vecArgs, 4, args.nFlag, 0);
        CheckNumber(vecArgs, 5, args.nDelay, kDefaultDelayMs);
        FUZZ_CHECK(args.strParam == (vecArgs.size() > 6 ? vecArgs[6] : std::string()));
        FUZZ_CHECK(args.strVersion == (vecArgs.size() > 7 ? vecArgs[7] : std::string()));
    }

    // Every argument is also tried as the new program's argument text.
    for (const std::string& strParam : vecArgs) {
        const std::vector<std::string> pieces = SplitProgramParam(strParam);
        std::string strJoined;
        for (const std::string& strPiece : pieces) {
            FUZZ_CHECK(!strPiece.empty());
            FUZZ_CHECK(strPiece.find_first_of(" \t") == std::string::npos);
            FUZZ_CHECK(!IsOptionArgument(strPiece));
            FUZZ_CHECK(strParam.find(strPiece) != std::string::npos);
            strJoined += strPiece + ' ';
        }
        FUZZ_CHECK(SplitProgramParam(strJoined) == pieces);
    }
    return 0;
}
