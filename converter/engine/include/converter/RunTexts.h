// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every message text a run (or a page written from reports) gives its host, in Japanese as the
// host receives it, and its English beside it in one table. A text with values has them as %1,
// %2 in both languages; the run fills them in (FillRunText), so the host receives the Japanese
// with its values. The window translates the Japanese through its catalogue; glaro-cli prints
// the English under a locale that is not Japanese (RunTextEnglish).

#include <initializer_list>
#include <string>
#include <vector>

#include "gallery/Gallery.h"

inline constexpr const char* kNoOutputFolder = "出力フォルダが設定されていません。";
inline constexpr const char* kOutputFolderCaption = "出力フォルダの指定";
inline constexpr const char* kNoTemplate
    = "HTMLファイル生成用のテンプレートファイルが見つかりません。";
inline constexpr const char* kPageCaption = "HTMLの生成";
inline constexpr const char* kPageIncomplete = "HTMLファイルを最後まで書き込めませんでした。";
inline constexpr const char* kOutputFolderMissing = "出力フォルダが見つかりません。";
inline constexpr const char* kPageMismatchFormat
    = "%1 件の変換済みファイルがレポートと合わないため、HTMLファイルを作成しませんでした。";
inline constexpr const char* kNoInputFolder = "入力フォルダが設定されていません。";
inline constexpr const char* kNoInputFolderCaption = "入力フォルダの指定";
inline constexpr const char* kCreateOutputFolder
    = "出力先フォルダが見つかりません。新規に作成しますか？";
inline constexpr const char* kCreateOutputFolderCaption = "出力先フォルダの確認";
inline constexpr const char* kOutputIsFile
    = "出力先に同じ名前のファイルがあります。フォルダを指定してください。";
// The folder (%1) and why it could not be made (%2, one of the folder errors below).
inline constexpr const char* kCannotCreateFormat = "出力先フォルダ「%1」を作成できませんでした。%2";
inline constexpr const char* kFailedFormat = "%1 件の変換に失敗したファイルがあります。";
inline constexpr const char* kFailedCaption = "変換エラー";
inline constexpr const char* kInputFolderMissing = "入力フォルダが見つかりません。";
inline constexpr const char* kSkippedFormat
    = "%1 件のファイルは出力先に同じ名前のファイルがあるため、変換しませんでした。";
inline constexpr const char* kSkippedCaption = "既存のファイル";
inline constexpr const char* kNoPictures = "変換できる画像がありません。";
inline constexpr const char* kNoPicturesCaption = "画像の変換";
// Why a folder could not be made, by its errno value; the last carries the C library's words.
inline constexpr const char* kFolderNotAllowed = "その場所への書き込みが許可されていません。";
inline constexpr const char* kFolderReadOnly = "その場所は読み取り専用です。";
inline constexpr const char* kFolderDiskFull = "ディスクの空き容量が足りません。";
inline constexpr const char* kFolderNameIsFile = "同じ名前のファイルがあります。";
inline constexpr const char* kFolderNameTooLong = "名前が長すぎます。";
inline constexpr const char* kFolderSystemSays = "システムの報告：%1";

struct RunText {
    const char* pszJapanese;
    const char* pszEnglish;
};

inline constexpr RunText kRunTexts[] = {
    {kNoOutputFolder, "No output folder is set."},
    {kOutputFolderCaption, "Output folder"},
    {kNoTemplate, "The template for the HTML page was not found."},
    {kPageCaption, "HTML page"},
    {kPageIncomplete, "The HTML page could not be written completely."},
    {kOutputFolderMissing, "The output folder is not there."},
    {kPageMismatchFormat, "%1 converted files do not match the reports; no HTML page was made."},
    {kNoInputFolder, "No input folder is set."},
    {kNoInputFolderCaption, "Input folder"},
    {kCreateOutputFolder, "The output folder does not exist. Create it?"},
    {kCreateOutputFolderCaption, "Output folder"},
    {kOutputIsFile, "The output folder's name belongs to a file. Choose a folder."},
    {kCannotCreateFormat, "The output folder \"%1\" could not be made. %2"},
    {kFailedFormat, "%1 files could not be converted."},
    {kFailedCaption, "Conversion errors"},
    {kInputFolderMissing, "The input folder is not there."},
    {kSkippedFormat,
        "%1 files were not converted because files of their names exist in the output folder."},
    {kSkippedCaption, "Existing files"},
    {kNoPictures, "There is no picture to convert."},
    {kNoPicturesCaption, "Converting pictures"},
    {kFolderNotAllowed, "Writing there is not allowed."},
    {kFolderReadOnly, "That place is read-only."},
    {kFolderDiskFull, "The disk is full."},
    {kFolderNameIsFile, "A file of that name exists."},
    {kFolderNameTooLong, "The name is too long."},
    {kFolderSystemSays, "The system says: %1"},
    {kPageMissingText,
        "The HTML page is not in the output folder. The pictures may not have "
        "been converted."},
    {kPageMissingCaption, "Gallery page"},
};

// pszPattern with %1, %2, ... replaced by the values in their order (%1 the first); a % not
// followed by the number of a value stays as it is.
[[nodiscard]] std::string FillRunText(
    const char* pszPattern, std::initializer_list<std::string> values);

// The table's entry whose Japanese, its values filled in, is strText, with those values; null
// when none is. A value may itself be a text of the table (the reason of kCannotCreateFormat).
[[nodiscard]] const RunText* MatchRunText(
    const std::string& strText, std::vector<std::string>& vecValues);

// strText in English: the table's English with the values found (each in English when it is a
// text of the table itself); a text that is none of the table's is given back as it is.
[[nodiscard]] std::string RunTextEnglish(const std::string& strText);
