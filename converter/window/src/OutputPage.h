// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "出力" page: the output format (the 詳細設定 page's three choices and the other formats
// the writers have) with the few options of the chosen format, colours, metadata, the files'
// times, the fast road, a size budget, and the several outputs each picture may get.

#include <QWidget>

#include "store/ExtraSettings.h"
#include "store/SettingsFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class COutputPage : public QWidget {
    Q_OBJECT
public:
    explicit COutputPage(QWidget* pParent);

    // Shows the page's part of the second-file settings; the format list shows extra's format,
    // or glaro.ini's format byte when extra names none the run takes.
    void SetValues(const SettingsRecord& rec, const ExtraSettings& extra);
    // Writes the page's part of extra from the controls. What a control shows in a coarser way
    // than it is stored (a size budget in KB, a format named twice) stays as it was shown while
    // that control is left alone.
    void Values(ExtraSettings& extra) const;

    // Chooses glaro.ini's format 0 BMP, 1 JPEG or 2 自動判定 in the list (the 詳細設定 page's
    // radio buttons), or shows no entry for another value.
    void ShowStoredFormat(int nFormat);
    // True when the list names a format that glaro.ini has no value for.
    [[nodiscard]] bool IsOtherFormat() const;
    // Opens the output editor on row nRow of the list (-1: a new row) and takes what it gives.
    void EditVariant(int nRow);

signals:
    // The list chose glaro.ini's format nFormat (0-2), or -1 for a format it has no value for.
    void formatChosen(int nFormat);

private:
    // Shows the options that the chosen format has, and only those.
    void ApplyFormatRule();
    void ApplyVariantRule();
    void ShowVariant(int nRow, const std::string& strSpec);

    QComboBox* m_pFormat = nullptr;
    QCheckBox* m_pLossless = nullptr;
    QLabel* m_pEffortLabel = nullptr;
    QSpinBox* m_pEffort = nullptr;
    QLabel* m_pChromaLabel = nullptr;
    QComboBox* m_pChroma = nullptr;
    QLabel* m_pDepthLabel = nullptr;
    QComboBox* m_pDepth = nullptr;
    QCheckBox* m_pProgressive = nullptr;
    QCheckBox* m_pOptimize = nullptr;
    QLabel* m_pBackgroundLabel = nullptr;
    QLineEdit* m_pBackground = nullptr;
    QComboBox* m_pColour = nullptr;
    QComboBox* m_pMetadata = nullptr;
    QCheckBox* m_pKeepTime = nullptr;
    QCheckBox* m_pFast = nullptr;
    QLineEdit* m_pMaxBytes = nullptr;
    QListWidget* m_pVariants = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pEdit = nullptr;
    QPushButton* m_pRemove = nullptr;

    ExtraSettings m_shown;  // as SetValues showed it
    int m_nShownFormat = -1;  // the list's entry SetValues chose
    QString m_strShownMaxBytes;  // the budget's text SetValues showed
};
