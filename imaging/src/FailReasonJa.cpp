// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>

#include "imaging/FailReason.h"

namespace {

// Puts English failure reasons and notes into Japanese by looking them up in two constant tables.
// ReasonTextJa hands its string to FailReasonOf, which finds the reason by comparing with
// FailReasonText, and then joins FailReasonTextJa's text to whatever followed the English one.
// NotesTextJa works apart from these, on a list of notes. Text that neither table knows passes
// through unchanged.
struct JapaneseReason {
    FailReason reason;
    const char* pszText;
};

// A reason missing here shows its English text.
constexpr JapaneseReason kJapanese[] = {
    {FailReason::None, ""},
    {FailReason::NotFound, "ファイルが見つかりません"},
    {FailReason::NotReadable, "読み込みが許可されていません"},
    {FailReason::NotPicture, "画像ではありません"},
    {FailReason::NotConvertible, "アイコンや図形のため変換しません"},
    {FailReason::Damaged, "画像が壊れています"},
    {FailReason::Unsupported, "対応していない画像です"},
    {FailReason::TooLarge, "大きすぎます"},
    {FailReason::TooSmall, "小さすぎます"},
    {FailReason::MixedScale, "片方の辺を拡大して他方を縮小することはできません"},
    {FailReason::NameTaken, "出力ファイル名が使われています: "},
    {FailReason::NotWritable, "書き込みが許可されていません"},
    {FailReason::DiskFull, "ディスクの空きがありません"},
    {FailReason::WriteError, "書き込みエラー"},
    {FailReason::PathTooLong, "パスが長すぎます"},
    {FailReason::BadName, "出力ファイル名が正しくありません"},
    {FailReason::NoFreeName, "空いている番号付きの出力ファイル名がありません"},
    {FailReason::FolderNotMade, "出力フォルダを作成できませんでした"},
    {FailReason::NoMemory, "メモリが足りません"},
    {FailReason::UnknownCamera, "対応していないカメラです"},
    {FailReason::DoesNotFit, "指定の大きさに収まりません: "},
};

// pszEnglish must equal a whole note exactly and must not contain "; ", at which NotesTextJa
// splits.
struct JapaneseNote {
    const char* pszEnglish;
    const char* pszJapanese;
};

// The notes of ColourOutcomeText and MetadataEditText.
constexpr JapaneseNote kJapaneseNotes[] = {
    {"colour profile ignored: damaged", "カラープロファイルが壊れているため使いませんでした"},
    {"colour profile ignored: unsupported",
        "対応していないカラープロファイルのため使いませんでした"},
    {"colour profile ignored: does not fit the picture",
        "画像に合わないカラープロファイルのため使いませんでした"},
    {"colour profile ignored: out of memory",
        "メモリが足りないためカラープロファイルを使いませんでした"},
    {"metadata ignored: damaged", "メタデータが壊れているため使いませんでした"},
    {"metadata ignored: out of memory", "メモリが足りないためメタデータを使いませんでした"},
};

}  // namespace

// Translates each note between "; " separators and keeps their order. In "metadata ignored:
// damaged; x" the separator is at 25, so the first note is translated, nFrom becomes 27 and "x" is
// copied as it is.
std::string NotesTextJa(const std::string& strNotes)
{
    std::string strOut;
    std::size_t nFrom = 0;
    while (nFrom <= strNotes.size()) {
        std::size_t nEnd = strNotes.find("; ", nFrom);
        if (nEnd == std::string::npos)
            nEnd = strNotes.size();
        const std::string strNote = strNotes.substr(nFrom, nEnd - nFrom);
        const char* pszJapanese = nullptr;
        for (const JapaneseNote& entry : kJapaneseNotes) {
            if (strNote == entry.pszEnglish)
                pszJapanese = entry.pszJapanese;
        }
        strOut += pszJapanese != nullptr ? std::string(pszJapanese) : strNote;
        // The last note ends at the string's end, so no separator is added after it.
        if (nEnd == strNotes.size())
            break;
        strOut += "; ";
        nFrom = nEnd + 2;
    }
    return strOut;
}

const char* FailReasonTextJa(FailReason reason) noexcept
{
    for (const JapaneseReason& entry : kJapanese) {
        if (entry.reason == reason)
            return entry.pszText;
    }
    return FailReasonText(reason);
}

// Recovers the reason from its English text. strRest must not be the same string as strReason,
// since it is cleared first.
FailReason FailReasonOf(const std::string& strReason, std::string& strRest)
{
    strRest.clear();
    if (strReason.empty())
        return FailReason::None;
    for (const JapaneseReason& entry : kJapanese) {
        const char* pszEnglish = FailReasonText(entry.reason);
        const std::size_t nLength = std::strlen(pszEnglish);
        if (nLength == 0)
            continue;
        // These two texts are followed by a detail: "does not fit in 100" matches 16 characters
        // and leaves "100" in strRest. The other texts must match whole.
        if (entry.reason == FailReason::NameTaken || entry.reason == FailReason::DoesNotFit) {
            if (strReason.compare(0, nLength, pszEnglish) == 0) {
                strRest = strReason.substr(nLength);
                return entry.reason;
            }
        } else if (strReason == pszEnglish) {
            return entry.reason;
        }
    }
    // Unknown text gives None just as empty text does; ReasonTextJa then returns its input.
    return FailReason::None;
}

std::string ReasonTextJa(const std::string& strReason)
{
    std::string strRest;
    const FailReason reason = FailReasonOf(strReason, strRest);
    return reason == FailReason::None ? strReason : FailReasonTextJa(reason) + strRest;
}
