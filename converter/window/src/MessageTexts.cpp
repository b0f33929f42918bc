// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the run and the update command give the window in Japanese (RunTexts.h and the run's
// own, UpdateCommand.h) and the failure reasons' Japanese texts (FailReasonTextJa), named here
// for the translation catalogue: the window shows them through
// TranslatedMessage, a leading count or a value as %1. One missing here shows in Japanese.
#include "MessageTexts.h"

#include <vector>

#include <QCoreApplication>
#include <QtGlobal>

#include "converter/RunTexts.h"
#include "imaging/FailReason.h"
#include "qtshared/QtTranslations.h"

namespace {

[[maybe_unused]] const char* const kRunMessages[] = {
    QT_TRANSLATE_NOOP("RunMessages", "出力フォルダが見つかりません。"),
    QT_TRANSLATE_NOOP("RunMessages",
        "%1 件の変換済みファイルがレポートと合わないため、HTMLファイルを作成しませんでした。"),
    QT_TRANSLATE_NOOP("RunMessages", "入力フォルダが設定されていません。"),
    QT_TRANSLATE_NOOP("RunMessages", "入力フォルダの指定"),
    QT_TRANSLATE_NOOP("RunMessages", "出力先フォルダが見つかりません。新規に作成しますか？"),
    QT_TRANSLATE_NOOP("RunMessages", "出力先フォルダの確認"),
    QT_TRANSLATE_NOOP(
        "RunMessages", "出力先に同じ名前のファイルがあります。フォルダを指定してください。"),
    QT_TRANSLATE_NOOP("RunMessages", "%1 件の変換に失敗したファイルがあります。"),
    QT_TRANSLATE_NOOP("RunMessages", "変換エラー"),
    QT_TRANSLATE_NOOP("RunMessages", "入力フォルダが見つかりません。"),
    QT_TRANSLATE_NOOP("RunMessages",
        "%1 件のファイルは出力先に同じ名前のファイルがあるため、変換しませんでした。"),
    QT_TRANSLATE_NOOP("RunMessages", "既存のファイル"),
    QT_TRANSLATE_NOOP("RunMessages", "その場所への書き込みが許可されていません。"),
    QT_TRANSLATE_NOOP("RunMessages", "その場所は読み取り専用です。"),
    QT_TRANSLATE_NOOP("RunMessages", "ディスクの空き容量が足りません。"),
    QT_TRANSLATE_NOOP("RunMessages", "同じ名前のファイルがあります。"),
    QT_TRANSLATE_NOOP("RunMessages", "名前が長すぎます。"),
    QT_TRANSLATE_NOOP("RunMessages", "システムの報告："),
    QT_TRANSLATE_NOOP("RunMessages", "出力フォルダが設定されていません。"),
    QT_TRANSLATE_NOOP("RunMessages", "出力フォルダの指定"),
    QT_TRANSLATE_NOOP("RunMessages", "HTMLファイル生成用のテンプレートファイルが見つかりません。"),
    QT_TRANSLATE_NOOP("RunMessages", "HTMLの生成"),
    QT_TRANSLATE_NOOP("RunMessages", "HTMLファイルを最後まで書き込めませんでした。"),
    QT_TRANSLATE_NOOP("RunMessages", "出力先フォルダ「%1」を作成できませんでした。%2"),
    QT_TRANSLATE_NOOP("RunMessages", "システムの報告：%1"),
    QT_TRANSLATE_NOOP("RunMessages", "変換できる画像がありません。"),
    QT_TRANSLATE_NOOP("RunMessages", "画像の変換"),
    QT_TRANSLATE_NOOP("RunMessages",
        "出力先のHTMLファイルが見つかりません。画像が変換されなかった可能性があります。"),
    QT_TRANSLATE_NOOP("RunMessages", "画像のプレビュー"),
};

[[maybe_unused]] const char* const kUpdateMessages[] = {
    QT_TRANSLATE_NOOP("UpdateMessages", "最新のバージョンがインストールされています"),
    QT_TRANSLATE_NOOP("UpdateMessages", "バージョンの確認"),
    QT_TRANSLATE_NOOP(
        "UpdateMessages", "新しいバージョンが見つかりました。今すぐアップデートしますか？"),
    QT_TRANSLATE_NOOP("UpdateMessages", "新しいバージョンのダウンロード"),
    QT_TRANSLATE_NOOP("UpdateMessages", "バージョンを確認しています"),
    QT_TRANSLATE_NOOP("UpdateMessages", "バージョンの確認に失敗しました"),
    QT_TRANSLATE_NOOP("UpdateMessages", "アップデートプログラムを起動できませんでした"),
};

[[maybe_unused]] const char* const kFailReasons[] = {
    QT_TRANSLATE_NOOP("FailReasons", "ファイルが見つかりません"),
    QT_TRANSLATE_NOOP("FailReasons", "読み込みが許可されていません"),
    QT_TRANSLATE_NOOP("FailReasons", "画像ではありません"),
    QT_TRANSLATE_NOOP("FailReasons", "アイコンや図形のため変換しません"),
    QT_TRANSLATE_NOOP("FailReasons", "画像が壊れています"),
    QT_TRANSLATE_NOOP("FailReasons", "対応していない画像です"),
    QT_TRANSLATE_NOOP("FailReasons", "大きすぎます"),
    QT_TRANSLATE_NOOP("FailReasons", "小さすぎます"),
    QT_TRANSLATE_NOOP("FailReasons", "片方の辺を拡大して他方を縮小することはできません"),
    QT_TRANSLATE_NOOP("FailReasons", "出力ファイル名が使われています: "),
    QT_TRANSLATE_NOOP("FailReasons", "書き込みが許可されていません"),
    QT_TRANSLATE_NOOP("FailReasons", "ディスクの空きがありません"),
    QT_TRANSLATE_NOOP("FailReasons", "書き込みエラー"),
    QT_TRANSLATE_NOOP("FailReasons", "パスが長すぎます"),
    QT_TRANSLATE_NOOP("FailReasons", "出力ファイル名が正しくありません"),
    QT_TRANSLATE_NOOP("FailReasons", "空いている番号付きの出力ファイル名がありません"),
    QT_TRANSLATE_NOOP("FailReasons", "出力フォルダを作成できませんでした"),
    QT_TRANSLATE_NOOP("FailReasons", "メモリが足りません"),
    QT_TRANSLATE_NOOP("FailReasons", "対応していないカメラです"),
    QT_TRANSLATE_NOOP("FailReasons", "指定の大きさに収まりません: "),
};

}  // namespace

QString RunMessageText(const std::string& strText)
{
    const QString strFound = TranslatedMessage("RunMessages", strText);
    if (strFound != QString::fromStdString(strText))
        return strFound;
    std::vector<std::string> vecValues;
    const RunText* pEntry = MatchRunText(strText, vecValues);
    if (pEntry == nullptr || vecValues.empty())
        return strFound;
    const QString strPattern = QCoreApplication::translate("RunMessages", pEntry->pszJapanese);
    QStringList listValues;
    for (const std::string& strValue : vecValues)
        listValues << RunMessageText(strValue);
    // One pass over the pattern, so that a value holding "%2" is not filled in again.
    QString strOut;
    for (qsizetype i = 0; i < strPattern.size(); ++i) {
        const QChar ch = strPattern[i];
        if (ch == QLatin1Char('%') && i + 1 < strPattern.size()
            && strPattern[i + 1] >= QLatin1Char('1') && strPattern[i + 1] <= QLatin1Char('9')) {
            const qsizetype nValue = strPattern[i + 1].unicode() - '1';
            if (nValue < listValues.size()) {
                strOut += listValues[nValue];
                ++i;
                continue;
            }
        }
        strOut += ch;
    }
    return strOut;
}

QString ReasonText(const std::string& strReason)
{
    std::string strRest;
    const FailReason reason = FailReasonOf(strReason, strRest);
    if (reason == FailReason::None)
        return QString::fromStdString(strReason);
    return QCoreApplication::translate("FailReasons", FailReasonTextJa(reason))
        + QString::fromStdString(strRest);
}
