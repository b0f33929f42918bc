// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message texts that both a conversion run and a page written from reports show.

inline constexpr const char* kNoOutputFolder = "出力フォルダが設定されていません。";
inline constexpr const char* kOutputFolderCaption = "出力フォルダの指定";
inline constexpr const char* kNoTemplate
    = "HTMLファイル生成用のテンプレートファイルが見つかりません。";
inline constexpr const char* kPageCaption = "HTMLの生成";
inline constexpr const char* kPageIncomplete = "HTMLファイルを最後まで書き込めませんでした。";
