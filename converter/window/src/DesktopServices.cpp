// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopServices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QUrl>

// Hands each request to one of Qt's static calls and keeps no state, so a cancelled chooser or a
// failed start shows only in the returned value.
QString CQtDesktopServices::PickFolder(
    QWidget* pOwner, const QString& strTitle, const QString& strStart, bool bMayCreate)
{
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    if (!bMayCreate)
        options |= QFileDialog::ReadOnly;  // no "new folder" in the chooser
    return QFileDialog::getExistingDirectory(pOwner, strTitle, strStart, options);
}

void CQtDesktopServices::OpenPage(const QString& strPath)
{
    // fromLocalFile keeps characters such as # and % as part of the file name instead of reading
    // them as URL syntax.
    QDesktopServices::openUrl(QUrl::fromLocalFile(strPath));
}

bool CQtDesktopServices::StartProgram(const QString& strProgram, const QStringList& listArgs)
{
    // The started program is detached and outlives this one.
    return QProcess::startDetached(strProgram, listArgs);
}
