// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "詳細設定" page: the HTML page and its template, renaming the output files (or naming them
// by a pattern), the output format and the JPEG quality (a slider with an edit that mirrors it),
// turning photos upright, and what becomes of output files that exist.

#include <memory>

#include <QWidget>

#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

namespace Ui {
class CDetailPage;
}
class QLineEdit;

class CDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit CDetailPage(QWidget* pParent);
    ~CDetailPage() override;  // out of line: Ui::CDetailPage is incomplete here

    // Shows the page's part of a record (gallery page and template, renaming, format, quality)
    // and of its second-file settings (orientation, existing files) and applies the page's rules
    // to them. An entry a list does not have (a damaged file) leaves that list without a
    // selection.
    void SetValues(const SettingsRecord& rec, const ExtraSettings& extra);
    // Writes the page's part of rec and extra from the controls (the added text cut to its
    // field; no selection in the existing-file list counts as overwriting).
    void Values(SettingsRecord& rec, ExtraSettings& extra) const;

    // The output format: 0 BMP, 1 JPEG, 2 chosen from the extension, -1 until a value is set.
    // Changed only by the radio buttons, by SetValues and by the 出力 page's list (ChooseFormat).
    [[nodiscard]] int Format() const { return m_nFormat; }

    // A format glaro.ini has no value for is chosen on the 出力 page (no radio button checked,
    // the quality writable), or one of the radio buttons' own is (bOther false).
    void ShowOtherFormat(bool bOther);
    // Chooses format nFormat (0-2) as its radio button does, without the signal.
    void ChooseFormat(int nFormat);

    // Gives the quality edit's number (atoi rule) to the slider, which keeps it within 0-100; the
    // edit then shows the value the slider took.
    void TakeQualityFromEdit();

signals:
    // A radio button chose format nFormat (0 BMP, 1 JPEG, 2 自動判定).
    void formatClicked(int nFormat);

protected:
    void showEvent(QShowEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // Checks the radio button that the format names (none for another value).
    void UpdateRadios();
    // The template list and "生成後に開く" are enabled exactly when "HTMLの生成" is checked.
    void ApplyHtmlRule();
    // The before/after list is enabled and the added text writable exactly when
    // "ファイル名の変更" is checked.
    void ApplyRenameRule();
    // The quality edit is read-only for BMP and writable otherwise; the slider always moves.
    void ApplyQualityRule();
    void ShowSliderValue();

    static constexpr int kAddedTextMaxBytes = 10;  // what a name may get added

    std::unique_ptr<Ui::CDetailPage> m_pUi;  // from resources/DetailPage.ui
    // The output names' pattern: what a pattern's tokens are, and whether the text is one.
    void ShowPatternCheck();

    QLineEdit* m_pNamePattern = nullptr;  // owned by the page
    int m_nFormat = -1;
    bool m_bOtherFormat = false;
};
