// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTML gallery page "index.htm": built from a template file "template<N>.html" (N = 1-3, in
// the current directory unless the state names the file), whose first line holding a placeholder is
// the item line. The lines above it are the head of the page, the item line is filled in once per
// picture, and the lines below it are the tail.
//
// Placeholders of the item line, processed in this order:
//   __IMAGE_NAME__  __IMAGE_FILE__  __IMAGE_NAMENOEXT__  __IMAGE_SIZE__  __IMAGE_LONG_DATE__
//   __IMAGE_SHORT_DATE__, and the same six with IMAGE_ORG_ for the source picture: name, absolute
//   path, name without extension, size in bytes, "Y/M/D h:m:s" and "Y/M/D" of the last
//   modification in local time (no leading zeros). Names and paths are HTML-escaped. When the
//   page lies in a folder above the picture (GalleryState::strPageFolder), the picture's name and
//   name without extension start with its folder below the page's ("a/b/name.jpg"), so that the
//   page's links reach it.
//   __SP_<n>_<text>__           text with every n-th picture (n = 1-999), nothing otherwise
//   __SR_<n>_<first>__<second>__ with every n-th picture: first when its number is odd, second
//                               when even; nothing otherwise
// The outputs of the picture being added (GalleryState::vecVariants; a run's variants, or its one
// output), for a page whose browser picks the size it needs:
//   __VARIANT_SRCSET__          every output with a width as "PATH Ww", separated by ", " (for
//                               srcset; paths percent-encoded)
//   __VARIANT_PATH_<n>__  __VARIANT_WIDTH_<n>__  __VARIANT_HEIGHT_<n>__
//                               the n-th output's path (n = 1-9; as __IMAGE_NAME__ names it from
//                               the page), width and height in pixels; a picture with fewer
//                               outputs gives its last
// A value that cannot be produced (the date of a file whose status cannot be read) leaves its
// placeholder in the line.
// A picture in a format browsers cannot show (TIFF, HEIC/HEIF, by its extension) has each <img>
// element of its line replaced by its name (<span class="file">NAME</span>), and before the first
// such line the page says once why (kNamesOnlyLine).

#include <cstdint>
#include <string>
#include <vector>

// One output of the picture being added, for the __VARIANT_ placeholders.
struct GalleryVariant {
    std::string strPath;  // as the picture's path is given to AddToGallery
    int nWidth = 0;  // 0: not known (left out of the srcset)
    int nHeight = 0;
};

// The line the page says once, before the first picture linked by its name alone.
inline constexpr const char* kNamesOnlyLine
    = "<p class=\"note\">TIFF・HEIC "
      "の画像はブラウザで表示できないため、ファイル名でリンクしています。</p>";

struct GalleryState {
    bool bFirstCall = true;  // set by the run at its start; the next AddToGallery starts a new page
    std::string strItemLine;  // the template's item line without its line end
    int nItemLine = 0;  // its number in the template (1-based); 0 = the template has none
    int nCounter = 0;  // 1-based number of the picture being added
    std::string
        strTemplatePath;  // the template file; empty: "template<N>.html" of the current folder
    // The folder of the page; empty: the folder of each picture. Set by the run for pictures that
    // go into folders below one page.
    std::string strPageFolder;
    // The page has said that pictures browsers cannot show are linked by their names.
    bool bNamesOnlySaid = false;
    // The outputs of the next picture added, its own first; empty leaves the __VARIANT_
    // placeholders as they are.
    std::vector<GalleryVariant> vecVariants;
};

// What the page says of a picture's source (the IMAGE_ORG_ placeholders), as read when the
// picture is added: a run that writes its page later from records of the pictures (a run split
// into shards) keeps these, so that its page says what the page of one run says.
struct GallerySource {
    std::string strPath;  // the source file, absolute (as CFilePath makes it)
    std::int64_t nBytes = -1;  // its size in bytes; -1 when its status could not be read
    std::int64_t nModified = -1;  // its last modification, seconds since 1970 UTC; -1 unknown
};

// The source file pszSource as it is now: absolute path, size and time of last modification.
[[nodiscard]] GallerySource ReadGallerySource(const char* pszSource);

// Adds one picture to the page "index.htm" in the folder of pszPicture (in state.strPageFolder
// when that is set: a picture below it is named by its path from there, one elsewhere by its
// file name alone), or with bFinal finishes the page with the template's tail (a final call adds
// no picture; its pszSource is not used).
// The first call of a run (state.bFirstCall) empties the page and writes the template's head
// first. Every call appends to the page, so a run costs time in proportion to its pictures;
// after each call the page holds the head and the items so far, the tail only after the final
// call. A page that has disappeared during a run is created afresh with the lines added from then
// on. A template without placeholders is copied whole as the head, and pictures then add nothing.
// The page is written in the folder part of pszPicture however long it is. A symbolic link at the
// page's name is replaced by the page, never followed; a pipe or device there is not written.
// Returns false when the page could not be written completely (a full disk, a write error, no
// memory); a missing template is not reported here (the run checks it first).
[[nodiscard]] bool AddToGallery(
    GalleryState& state, const char* pszPicture, const char* pszSource, int nTemplate, bool bFinal);
// The same with the source as read before (ReadGallerySource), not read again now.
[[nodiscard]] bool AddToGallery(GalleryState& state, const char* pszPicture,
    const GallerySource& source, int nTemplate, bool bFinal);

// True when "template<N>.html" in the current directory can be used: a regular file (not a pipe
// or a device, which would block or never end) of at most 16 MiB that can be opened.
[[nodiscard]] bool IsTemplateUsable(int nTemplate);
// The same for the template file at strPath.
[[nodiscard]] bool IsTemplateFileUsable(const std::string& strPath);

// The warning OpenGallery gives when the page is not there, and its caption.
inline constexpr const char* kPageMissingText
    = "出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。";
inline constexpr const char* kPageMissingCaption = "画像のプレビュー";

class IPageOpener {
public:
    virtual ~IPageOpener() = default;
    // Opens the page with the desktop's default program.
    virtual void OpenPage(const std::string& strPath) = 0;
    // Shows a warning message box.
    virtual void Warn(const std::string& strText, const std::string& strCaption) = 0;
};

// Opens the page with opener.OpenPage when a file exists at pszPagePath; otherwise warns that the
// page was not found (the pictures may not have been converted).
void OpenGallery(const char* pszPagePath, IPageOpener& opener);

// strOutputFolder + "index.htm", with a '/' between them unless the folder already ends with one.
std::string GalleryPagePath(const std::string& strOutputFolder);
