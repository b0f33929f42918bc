// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/QtUpdaterHost.h"

#include <QProcess>

#include "qtshared/QtMessageBox.h"

// Shows messages through CQtMessageBox and starts programs with QProcess::startDetached, so that a
// started program can outlive the updater.
bool CQtUpdaterHost::Message(Icon icon, const QString& strText, const QString& strCaption)
{
    CQtMessageBox box;
    return box.Show(nullptr, icon, strText, strCaption);
}

bool CQtUpdaterHost::StartProgram(const QString& strProgram, const QStringList& args)
{
    return QProcess::startDetached(strProgram, args);
}
