// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window asks of the desktop: a folder chooser, opening a page with the default
// program, starting another program. The program uses CQtDesktopServices; tests pass a fake, so
// no real chooser or browser ever opens in a test.

#include <QString>
#include <QStringList>

class QWidget;

class IDesktopServices {
public:
    virtual ~IDesktopServices() = default;

    // Lets the user choose an existing folder, starting at strStart. bMayCreate: the chooser offers
    // to make a new folder. Returns the chosen folder, or an empty text when the user cancelled.
    virtual QString PickFolder(
        QWidget* pOwner, const QString& strTitle, const QString& strStart, bool bMayCreate)
        = 0;
    // Opens a local file with the desktop's default program for it.
    virtual void OpenPage(const QString& strPath) = 0;
    // Starts a program with separate arguments, without a shell. True when it started.
    virtual bool StartProgram(const QString& strProgram, const QStringList& listArgs) = 0;
};

class CQtDesktopServices : public IDesktopServices {
public:
    QString PickFolder(QWidget* pOwner, const QString& strTitle, const QString& strStart,
        bool bMayCreate) override;
    void OpenPage(const QString& strPath) override;
    bool StartProgram(const QString& strProgram, const QStringList& listArgs) override;
};
