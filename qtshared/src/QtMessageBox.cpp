// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtshared/QtMessageBox.h"

#include <QMessageBox>

// Builds the box without showing it, so that callers can still set default buttons or detail text
// before exec(). The returned pointer owns the box although pOwner is its Qt parent.
std::unique_ptr<QMessageBox> CQtMessageBox::CreateBox(
    QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption)
{
    // Kept for an icon value that matches no case, since the switch has no default.
    QMessageBox::Icon boxIcon = QMessageBox::Critical;
    switch (icon) {
    case Icon::Error:
        boxIcon = QMessageBox::Critical;
        break;
    case Icon::Warning:
        boxIcon = QMessageBox::Warning;
        break;
    case Icon::Information:
        boxIcon = QMessageBox::Information;
        break;
    case Icon::Question:
        boxIcon = QMessageBox::Question;
        break;
    }
    // Only a question offers a choice: Question gets Yes and No, Warning a lone OK.
    const QMessageBox::StandardButtons buttons
        = icon == Icon::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    auto pBox = std::make_unique<QMessageBox>(boxIcon, strCaption, strText, buttons, pOwner);
    // A window made under a disabled owner starts disabled; a box must always take its answer.
    pBox->setEnabled(true);
    return pBox;
}

bool CQtMessageBox::Show(
    QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption)
{
    const std::unique_ptr<QMessageBox> pBox = CreateBox(pOwner, icon, strText, strCaption);
    const int nAnswer = pBox->exec();
    // However a non-question is closed, the result is true; a question gives true for Yes and
    // false for No or Escape.
    return icon != Icon::Question || nAnswer == QMessageBox::Yes;
}

bool CQtMessageBox::AskDefaultNo(QWidget* pOwner, const QString& strText, const QString& strCaption)
{
    const std::unique_ptr<QMessageBox> pBox
        = CreateBox(pOwner, Icon::Question, strText, strCaption);
    // Pressing Enter straight away answers No.
    pBox->setDefaultButton(QMessageBox::No);
    // Escape or closing the window also counts as No, so only choosing Yes returns true.
    pBox->setEscapeButton(QMessageBox::No);
    return pBox->exec() == QMessageBox::Yes;
}

bool CQtMessageBox::ShowWithDetail(QWidget* pOwner, Icon icon, const QString& strText,
    const QString& strCaption, const QString& strDetail)
{
    const std::unique_ptr<QMessageBox> pBox = CreateBox(pOwner, icon, strText, strCaption);
    pBox->setDetailedText(strDetail);  // shown on request, in a scrolling text area
    const int nAnswer = pBox->exec();
    // Opening the details does not end exec(), so the answer follows the same rule as in Show.
    return icon != Icon::Question || nAnswer == QMessageBox::Yes;
}
