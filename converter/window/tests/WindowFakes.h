// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test doubles for the window: a message box that records and answers, a desktop that records
// folder choosers, opened pages and started programs, a fresh current directory per test, and
// small helpers over files and controls.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "DesktopServices.h"
#include "qtshared/MessageBox.h"
#include "store/SettingsFile.h"

class CConvertDlg;
class QWidget;

struct ShownBox {
    QWidget* pOwner;
    IMessageBox::Icon icon;
    QString strText;
    QString strCaption;
    QString strDetail;  // ShowWithDetail only
};

class CFakeMessageBox : public IMessageBox {
public:
    bool Show(
        QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption) override;
    bool ShowWithDetail(QWidget* pOwner, Icon icon, const QString& strText,
        const QString& strCaption, const QString& strDetail) override;

    std::vector<ShownBox> m_vecBoxes;
    std::deque<bool> m_dequeAnswers;  // answers to questions, in order; No when empty
};

struct FolderRequest {
    QWidget* pOwner;
    QString strTitle;
    bool bMayCreate;
    QString strStart;  // the folder the chooser opens in
};

struct StartedProgram {
    QString strProgram;
    QStringList listArgs;
};

class CFakeDesktop : public IDesktopServices {
public:
    QString PickFolder(QWidget* pOwner, const QString& strTitle, const QString& strStart,
        bool bMayCreate) override;
    void OpenPage(const QString& strPath) override { m_listOpened << strPath; }
    bool StartProgram(const QString& strProgram, const QStringList& listArgs) override;

    std::deque<QString> m_dequePicks;  // what the chooser returns, in order; empty = cancelled
    std::vector<FolderRequest> m_vecRequests;
    QStringList m_listOpened;
    std::vector<StartedProgram> m_vecStarted;
};

// A fresh empty current directory for one test; the old one comes back at the end.
class CTempWorkDir {
public:
    CTempWorkDir();
    ~CTempWorkDir();
    CTempWorkDir(const CTempWorkDir&) = delete;
    CTempWorkDir& operator=(const CTempWorkDir&) = delete;

    [[nodiscard]] QString Path() const { return m_dir.path(); }
    [[nodiscard]] QString FilePath(const QString& strName) const { return m_dir.filePath(strName); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldCwd;
};

// A test class whose every test runs in a fresh empty current directory.
class CWorkDirTest : public QObject {
    Q_OBJECT
protected slots:
    void init() { m_pWorkDir = std::make_unique<CTempWorkDir>(); }
    void cleanup() { m_pWorkDir.reset(); }

protected:
    std::unique_ptr<CTempWorkDir> m_pWorkDir;
};

// The window with its fakes, built in the current directory.
struct WindowUnderTest {
    CFakeMessageBox msgBox;
    CFakeDesktop desktop;
    std::unique_ptr<CConvertDlg> pDlg;

    WindowUnderTest();
    ~WindowUnderTest();
};

QByteArray ReadAll(const QString& strPath);
void WriteAll(const QString& strPath, const QByteArray& bytes);

// The bytes of one slot of "glaro.ini" as the store writes them.
QByteArray RecordBytes(const SettingsRecord& rec);
// The record of slot k of "glaro.ini" in the current directory (defaults when it does not read).
SettingsRecord ReadSlot(int k);
// A named record with a distinctive percentage.
SettingsRecord NamedRecord(const char* pszName, int nPercent);

// Adds one output to the 出力 page's list through its editor, given as its text; false when the
// editor did not open.
bool AddVariant(WindowUnderTest& window, const QString& strSpec);
// Chooses the entry strLabel of the 出力 page's format list as the user does; false without one.
bool ChooseFormat(WindowUnderTest& window, const QString& strLabel);

// Runs fnCheck once the next time events are processed (for example during a run).
void WhenEventsRun(std::function<void()> fnCheck);
