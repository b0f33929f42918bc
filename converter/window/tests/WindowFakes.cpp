// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFakes.h"

#include <cstring>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "ConvertDlg.h"
#include "VariantDlg.h"
#include "converter/ControlId.h"

// Scripts the user's side of the window, so tests run with nobody at the screen. The fakes log a
// request first, then hand out an answer the test queued beforehand, or No or a cancelled chooser
// once the queue is empty. The helpers drive the real dialog through its controls, and a zero
// timer reaches a modal editor while the click that opened it still waits.
bool CFakeMessageBox::Show(
    QWidget* pOwner, Icon icon, const QString& strText, const QString& strCaption)
{
    m_vecBoxes.push_back({pOwner, icon, strText, strCaption, {}});
    // Questions alone use up an answer: with false queued, a box of another kind returns true and
    // the next question still gets the false.
    if (icon != Icon::Question)
        return true;
    if (m_dequeAnswers.empty())
        return false;
    const bool bAnswer = m_dequeAnswers.front();
    m_dequeAnswers.pop_front();
    return bAnswer;
}

QString CFakeDesktop::PickFolder(
    QWidget* pOwner, const QString& strTitle, const QString& strStart, bool bMayCreate)
{
    m_vecRequests.push_back({pOwner, strTitle, bMayCreate, strStart});
    if (m_dequePicks.empty())
        return {};
    QString strPick = m_dequePicks.front();
    m_dequePicks.pop_front();
    return strPick;
}

bool CFakeDesktop::StartProgram(const QString& strProgram, const QStringList& listArgs)
{
    m_vecStarted.push_back({strProgram, listArgs});
    return true;
}

CTempWorkDir::CTempWorkDir() : m_oldCwd(QFile::encodeName(QDir::currentPath()))
{
    QVERIFY2(m_dir.isValid(), "no temporary folder");
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

CTempWorkDir::~CTempWorkDir()
{
    // Runs before the members are destroyed, so the process has left the folder when QTemporaryDir
    // removes it.
    QDir::setCurrent(QFile::decodeName(m_oldCwd));
}

// The fakes are declared ahead of pDlg, so they exist before the dialog receives them and are
// destroyed after it.
WindowUnderTest::WindowUnderTest() : pDlg(std::make_unique<CConvertDlg>(msgBox, desktop)) {}

WindowUnderTest::~WindowUnderTest() = default;

QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteAll(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray RecordBytes(const SettingsRecord& rec)
{
    std::uint8_t abyRecord[kSettingsRecordSize] = {};
    EncodeSettingsRecord(rec, abyRecord);
    return QByteArray(reinterpret_cast<const char*>(abyRecord), kSettingsRecordSize);
}

SettingsRecord ReadSlot(int k)
{
    CSettingsFile file;
    file.ReadRecord(k);
    return file.Record();
}

SettingsRecord NamedRecord(const char* pszName, int nPercent)
{
    SettingsRecord rec;
    rec.percent = nPercent;
    rec.preset[0] = 1;
    // Zero-fills the rest after a short name; a name of kPresetNameMax or more bytes is cut there
    // and gets no terminator from this copy.
    std::strncpy(reinterpret_cast<char*>(rec.preset + 1), pszName, kPresetNameMax);
    return rec;
}

bool AddVariant(WindowUnderTest& window, const QString& strSpec)
{
    bool bSeen = false;
    // Queued before the click, because the click does not return while the editor is open; the
    // timer fires inside the editor's own event loop.
    WhenEventsRun([&] {
        auto* pEditor = qobject_cast<CVariantDlg*>(QApplication::activeModalWidget());
        if (pEditor == nullptr)
            return;
        bSeen = true;
        pEditor->SpecEdit()->setText(strSpec);
        // setText does not emit textEdited, so the signal that real typing sends is emitted by
        // hand.
        emit pEditor->SpecEdit()->textEdited(strSpec);
        pEditor->accept();
    });
    auto* pAdd = FindControl<QPushButton>(window.pDlg.get(), kIdAddVariant);
    if (pAdd == nullptr || !pAdd->isEnabled())
        return false;
    pAdd->click();
    return bSeen;
}

bool ChooseFormat(WindowUnderTest& window, const QString& strLabel)
{
    auto* pFormats = FindControl<QComboBox>(window.pDlg.get(), kIdFormatList);
    const int nIndex = pFormats != nullptr ? pFormats->findText(strLabel) : -1;
    if (nIndex < 0)
        return false;
    pFormats->setCurrentIndex(nIndex);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user.
    emit pFormats->activated(nIndex);
    return true;
}

void WhenEventsRun(std::function<void()> fnCheck)
{
    QTimer::singleShot(0, std::move(fnCheck));
}

bool CFakeMessageBox::ShowWithDetail(QWidget* pOwner, Icon icon, const QString& strText,
    const QString& strCaption, const QString& strDetail)
{
    const bool bAnswer = Show(pOwner, icon, strText, strCaption);
    m_vecBoxes.back().strDetail = strDetail;
    return bAnswer;
}
