// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/UpdaterArgs.h"

#include <algorithm>
#include <new>

// Skips leading whitespace and a single '+', then reads digits up to the first other character and
// ignores the rest: " +42abc" gives 42. Without a digit there, as in "" or "-5", it returns false
// and leaves nValue as it was.
bool ReadLeadingUnsigned(std::string_view text, std::uint32_t& nValue)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return false;
    std::uint64_t nRead = 0;
    // Clamping after every digit keeps nRead small enough that the next multiplication cannot
    // overflow 64 bits, however long the text: 99999999999 ends as 4294967295.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        nRead = std::min<std::uint64_t>(
            nRead * 10 + static_cast<std::uint64_t>(text[i] - '0'), UINT32_MAX);
    nValue = static_cast<std::uint32_t>(nRead);
    return true;
}

// Arguments are taken by position, so an optional one can only be given when all before it are
// present. With fewer than four, args stays untouched.
bool ParseUpdaterArgs(const std::vector<std::string>& vecArgs, UpdaterArgs& args)
{
    if (vecArgs.size() < 4)
        return false;
    try {
        args = UpdaterArgs{};
        args.strCaller = vecArgs[0];
        args.strTarget = vecArgs[1];
        args.strUrl = vecArgs[2];
        (void)ReadLeadingUnsigned(vecArgs[3], args.nSize);
        // A number that cannot be read is no failure: the field keeps its default from the reset
        // above.
        if (vecArgs.size() > 4)
            (void)ReadLeadingUnsigned(vecArgs[4], args.nFlag);
        if (vecArgs.size() > 5)
            (void)ReadLeadingUnsigned(vecArgs[5], args.nDelay);
        if (vecArgs.size() > 6)
            args.strParam = vecArgs[6];
        if (vecArgs.size() > 7)
            args.strVersion = vecArgs[7];
        if (vecArgs.size() > 8)
            args.strSha256 = vecArgs[8];
        if (vecArgs.size() > 9)
            args.strEndorsements = vecArgs[9];
        if (vecArgs.size() > 10)
            args.strUpdaterUrl = vecArgs[10];
        if (vecArgs.size() > 11)
            (void)ReadLeadingUnsigned(vecArgs[11], args.nUpdaterSize);
        if (vecArgs.size() > 12)
            args.strUpdaterSha256 = vecArgs[12];
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool IsOptionArgument(std::string_view strArg)
{
    return strArg.starts_with('-');
}

// Keeps only the plain words: "-a b c --x=1 d" gives "c" and "d", because "b" counts as the value
// of "-a", while "--x=1" carries its own.
std::vector<std::string> SplitProgramParam(std::string_view strParam)
{
    std::vector<std::string> vecArgs;
    try {
        std::size_t nPos = 0;
        bool bValueOfDropped = false;  // the piece before was an option that may take this one
        while (nPos < strParam.size()) {
            const std::size_t nEnd = std::min(strParam.find_first_of(" \t", nPos), strParam.size());
            const std::string_view piece = strParam.substr(nPos, nEnd - nPos);
            nPos = nEnd + 1;
            if (piece.empty())
                continue;
            if (IsOptionArgument(piece)) {
                bValueOfDropped = piece.find('=') == std::string_view::npos;
                continue;
            }
            if (!bValueOfDropped)
                vecArgs.emplace_back(piece);
            bValueOfDropped = false;
        }
    } catch (const std::bad_alloc&) {
        vecArgs.clear();
    }
    return vecArgs;
}
