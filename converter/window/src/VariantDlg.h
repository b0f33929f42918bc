// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One of the several outputs each picture gets, edited as its fields (size, format, quality, name
// suffix, folder) or as the text glaro-cli's --variant takes; both show the same output, and the
// text is checked as the run reads it, with the reason shown when it does not read.

#include <string>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class CVariantDlg : public QDialog {
    Q_OBJECT
public:
    // Starts from strSpec (empty for a new output, which starts at half the size).
    CVariantDlg(const std::string& strSpec, QWidget* pParent);

    // The output as its text (the text as the run writes it back once it reads).
    [[nodiscard]] std::string Spec() const;
    // Whether the text reads as an output; OK is enabled exactly then.
    [[nodiscard]] bool IsValid() const { return m_bValid; }
    // Why the text does not read (empty when it does).
    [[nodiscard]] QString Reason() const;

    // Why strSpec does not read as an output, in the window's words; empty when it reads.
    [[nodiscard]] static QString ReasonFor(const std::string& strSpec);

    // The combo box of the size: 0 the run's size, 1 percentage, 2 width x height, 3 inside a box.
    [[nodiscard]] QComboBox* SizeChoice() const { return m_pSize; }
    [[nodiscard]] QLineEdit* SpecEdit() const { return m_pSpec; }

private:
    // The fields made into a text, which is then checked and shown.
    void TakeFields();
    // The text checked; when it reads, the fields show it.
    void TakeSpec();
    void ShowFields(const std::string& strSpec);
    void ApplySizeRule();
    void ShowCheck(const std::string& strError);

    QComboBox* m_pSize = nullptr;
    QSpinBox* m_pPercent = nullptr;
    QSpinBox* m_pWidth = nullptr;
    QSpinBox* m_pHeight = nullptr;
    QCheckBox* m_pNoEnlarge = nullptr;
    QComboBox* m_pFormat = nullptr;
    QSpinBox* m_pQuality = nullptr;
    QLineEdit* m_pSuffix = nullptr;
    QLineEdit* m_pFolder = nullptr;
    QLineEdit* m_pSpec = nullptr;
    QLabel* m_pReason = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
    bool m_bValid = true;
    bool m_bShowing = false;  // while the fields are set from the text
};
