#include "updater/QtUpdaterHost.h"

#include <QMessageBox>
#include <QProcess>

bool CQtUpdaterHost::Message(Icon icon, const QString& strText, const QString& strCaption)
{
    switch (icon) {
    case Icon::Question:
        return QMessageBox::question(nullptr, strCaption, strText,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    case Icon::Information:
        QMessageBox::information(nullptr, strCaption, strText);
        return true;
    case Icon::Error:
        QMessageBox::critical(nullptr, strCaption, strText);
        return true;
    }
    return true;
}

bool CQtUpdaterHost::StartProgram(const QString& strProgram, const QStringList& args)
{
    return QProcess::startDetached(strProgram, args);
}
