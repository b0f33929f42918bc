// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz entry for the gallery's template reading and item line filling. The input is a counter
// byte, then a picture name, a source path and the template, separated by NUL bytes.
//
// A fixed item line is filled with the fuzzed name and path: the name and path appear only
// escaped (no '<', '>' or quote of theirs in the line) and percent-encoded inside href and src.
// Then the fuzzed template makes a page with the fuzzed picture: the page never holds more '<'
// than the template, so no '<' of a name or path gets through unescaped.

#include "gallery/Gallery.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

#include "FuzzCheck.h"
#include "ItemLine.h"
#include "WorkFolder.h"

namespace {

// Folder that does not exist: the values of a picture there are only its name and path.
constexpr std::string_view kMissingFolder = "/glaro-fuzz-missing/";
// Placeholders inside a link, a picture source, an attribute and text.
constexpr std::string_view kProbeLine = "<a href=\"__IMAGE_NAME__\"><img src='__IMAGE_ORG_FILE__' "
                                        "alt=\"__IMAGE_NAME__\"></a> __IMAGE_NAMENOEXT__";

bool IsHex(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
}

// The value of the attribute opened by strOpen (name, '=' and quote) up to chQuote.
std::string_view AttributeValue(std::string_view line, std::string_view strOpen, char chQuote)
{
    const std::size_t nStart = line.find(strOpen);
    FUZZ_CHECK(nStart != std::string_view::npos);
    const std::size_t nFrom = nStart + strOpen.size();
    const std::size_t nEnd = line.find(chQuote, nFrom);
    FUZZ_CHECK(nEnd != std::string_view::npos);
    return line.substr(nFrom, nEnd - nFrom);
}

void CheckPercentEncoded(std::string_view value, bool bSlash)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        const bool bPlain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')
            || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~'
            || (bSlash && ch == '/');
        if (bPlain)
            continue;
        FUZZ_CHECK(ch == '%' && i + 2 < value.size() && IsHex(value[i + 1]) && IsHex(value[i + 2]));
        i += 2;
    }
}

std::size_t CountLt(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
}

void CheckProbeLine(std::string_view name, std::string_view path, int nCounter)
{
    // A name or path holding "__" may hold a placeholder or marker of its own, which is filled in
    // turn (by design); the fixed shape of the line is checked without them.
    if (name.find("__") != std::string_view::npos || path.find("__") != std::string_view::npos)
        return;
    const std::string strPicture = std::string(kMissingFolder) + std::string(name);
    const std::string strSource = std::string(kMissingFolder) + std::string(path);
    const std::string strLine = FillItemLine(
        kProbeLine, strPicture.c_str(), ReadGallerySource(strSource.c_str()), nCounter);
    FUZZ_CHECK(CountLt(strLine) == CountLt(kProbeLine));
    FUZZ_CHECK(std::count(strLine.begin(), strLine.end(), '>') == 3);
    CheckPercentEncoded(AttributeValue(strLine, "href=\"", '"'), false);
    CheckPercentEncoded(AttributeValue(strLine, "src='", '\''), true);
    const std::string_view alt = AttributeValue(strLine, "alt=\"", '"');
    FUZZ_CHECK(alt.find_first_of("<>'") == std::string_view::npos);
    if (name.find('<') != std::string_view::npos && name.size() < 200)
        FUZZ_CHECK(alt.find("&lt;") != std::string_view::npos);
}

const std::string& WorkFolder()
{
    static const CFuzzWorkFolder folder("gallery", {"index.htm", "template.html"});
    return folder.Path();
}

void CheckPage(std::string name, std::string_view path, std::string_view templ)
{
    const std::string& strFolder = WorkFolder();
    GalleryState state;
    state.strTemplatePath = strFolder + "/template.html";
    {
        std::ofstream out(state.strTemplatePath, std::ios::binary | std::ios::trunc);
        out.write(templ.data(), static_cast<std::streamsize>(templ.size()));
        FUZZ_CHECK(out.good());
    }
    const std::string strPicture = strFolder + "/" + name;
    const std::string strSource = std::string(kMissingFolder) + std::string(path);
    FUZZ_CHECK(AddToGallery(state, strPicture.c_str(), strSource.c_str(), 1, false));
    FUZZ_CHECK(AddToGallery(state, strPicture.c_str(), strSource.c_str(), 1, true));

    std::ifstream in(strFolder + "/index.htm", std::ios::binary);
    const std::string strPage{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    FUZZ_CHECK(CountLt(strPage) <= CountLt(templ));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize == 0)
        return 0;
    const int nCounter = 1 + pData[0];
    const std::string_view input(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    const std::size_t nNameEnd = std::min(input.find('\0'), input.size());
    // A '/' would make the rest of the name a folder: the picture stays a name in its folder.
    std::string strName(input.substr(0, nNameEnd));
    std::replace(strName.begin(), strName.end(), '/', '_');
    const std::string_view name = strName;
    const std::string_view rest = input.substr(std::min(nNameEnd + 1, input.size()));
    const std::size_t nPathEnd = std::min(rest.find('\0'), rest.size());
    const std::string_view path = rest.substr(0, nPathEnd);
    const std::string_view templ = rest.substr(std::min(nPathEnd + 1, rest.size()));
    // Paths longer than the system allows are cut by the path parts; keep to those that fit.
    if (name.size() > 255 || path.size() > 1024)
        return 0;
    CheckProbeLine(name, path, nCounter);
    CheckPage(std::string(name), path, templ);
    return 0;
}
