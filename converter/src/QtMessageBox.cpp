/*
 * Shows a modal QMessageBox and waits for the answer; a question offers Yes and No, the other
 * icons just OK.
 */
#include "QtMessageBox.h"

#include <QMessageBox>

bool CQtMessageBox::Show(QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption)
{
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
    const bool bQuestion = icon == Icon::Question;
    QMessageBox box(boxIcon, strCaption, strText,
        bQuestion ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, pOwner);
    const int nAnswer = box.exec();
    // Only a question can give false, and anything but Yes counts as a refusal.
    return !bQuestion || nAnswer == QMessageBox::Yes;
}
