// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>

#include "imaging/FailReason.h"

namespace {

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
    {FailReason::DoesNotFit, "指定の大きさに収まりません: "},
};

}  // namespace

const char* FailReasonTextJa(FailReason reason) noexcept
{
    for (const JapaneseReason& entry : kJapanese) {
        if (entry.reason == reason)
            return entry.pszText;
    }
    return FailReasonText(reason);
}

std::string ReasonTextJa(const std::string& strReason)
{
    if (strReason.empty())
        return strReason;
    for (const JapaneseReason& entry : kJapanese) {
        const char* pszEnglish = FailReasonText(entry.reason);
        const std::size_t nLength = std::strlen(pszEnglish);
        if (nLength == 0)
            continue;
        if (entry.reason == FailReason::NameTaken || entry.reason == FailReason::DoesNotFit) {
            if (strReason.compare(0, nLength, pszEnglish) == 0)
                return entry.pszText + strReason.substr(nLength);
        } else if (strReason == pszEnglish) {
            return entry.pszText;
        }
    }
    return strReason;
}
