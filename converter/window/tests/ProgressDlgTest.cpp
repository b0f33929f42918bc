// SPDX-License-Identifier: GPL-3.0-or-later
// The progress window: owner disabled for its lifetime, stop requests from the button, Esc and
// the close box each reported once, the window staying up until it is destroyed.

#include "ProgressDlg.h"

#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "converter/ControlId.h"

// Checks CProgressDlg from the outside: each test builds a real window, finds its widgets with
// FindControl or by object name, drives it through its setters or simulated input, and reads back
// what the widgets show. Qt Test runs each private slot as a test, and a slot ending in _data
// first fills the table whose rows its namesake then runs through one by one. Tests share no
// state, because every dialog and owner is a local that is destroyed when its test ends. Where
// both exist, the owner is declared first so that it outlives the dialog that disables and
// re-enables it.
class ProgressDlgTest : public QObject {
    Q_OBJECT
private slots:
    void DisablesItsOwnerWhileItExists();
    void ShowsCaptionAndControls();
    void StopRequestIsReportedOnce_data();
    void StopRequestIsReportedOnce();
    void ShowsFileNameAndPosition();
    void ComesToTheFrontOverTheActiveOwner();
    void ShowsCountAndTimes_data();
    void ShowsCountAndTimes();
};

void ProgressDlgTest::DisablesItsOwnerWhileItExists()
{
    QWidget owner;
    owner.show();
    QVERIFY(owner.isEnabled());
    {
        // The inner block ends the dialog's life before the owner is checked again, so it is
        // destruction alone that must re-enable the owner.
        CProgressDlg dlg(&owner);
        QVERIFY(!owner.isEnabled());
        QVERIFY(dlg.isVisible());
        // The owner's disabled state must not spread to the dialog, or 中止 could not be pressed.
        QVERIFY(dlg.isEnabled());
        QVERIFY(!dlg.isModal());
        QVERIFY(FindControl<QPushButton>(&dlg, kIdStop)->isEnabled());
    }
    QVERIFY(owner.isEnabled());

    CProgressDlg orphan(nullptr);  // no owner: nothing to disable
    QVERIFY(orphan.isVisible());
}

void ProgressDlgTest::ShowsCaptionAndControls()
{
    CProgressDlg dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("変換中..."));
    auto* pEdit = FindControl<QLineEdit>(&dlg, kIdProgressFile);
    auto* pButton = FindControl<QPushButton>(&dlg, kIdStop);
    auto* pBar = FindControl<QProgressBar>(&dlg, kIdProgressBar);
    QVERIFY(pEdit != nullptr && pButton != nullptr && pBar != nullptr);
    QVERIFY(pEdit->isReadOnly());
    QCOMPARE(pButton->text(), QStringLiteral("中止"));
    QCOMPARE(pBar->minimum(), 0);
    QCOMPARE(pBar->maximum(), 100);
    // A new QProgressBar holds -1 until it is given a value, so 0 shows that the window has set a
    // starting position.
    QCOMPARE(pBar->value(), 0);
}

// How the user asks to stop; a row presses it twice before the run looks.
enum class StopBy { Button, Escape, Enter, Space, CloseBox };

void ProgressDlgTest::StopRequestIsReportedOnce_data()
{
    QTest::addColumn<StopBy>("stopBy");
    QTest::newRow("中止 button") << StopBy::Button;
    QTest::newRow("Esc key") << StopBy::Escape;
    QTest::newRow("Enter on the focused 中止") << StopBy::Enter;
    QTest::newRow("Space on the focused 中止") << StopBy::Space;
    QTest::newRow("close box") << StopBy::CloseBox;
}

void ProgressDlgTest::StopRequestIsReportedOnce()
{
    QFETCH(StopBy, stopBy);
    QWidget owner;
    owner.show();
    CProgressDlg dlg(&owner);
    // With no input yet there must be no request; this ties the true result further down to the
    // presses in the loop.
    QVERIFY(!dlg.PumpMessages());

    for (int nPress = 0; nPress < 2; ++nPress) {
        switch (stopBy) {
        case StopBy::Button:
            QTest::mouseClick(FindControl<QPushButton>(&dlg, kIdStop), Qt::LeftButton);
            break;
        case StopBy::Escape:
            // The key goes to the dialog itself rather than to the button, so Esc has to work at
            // window level.
            QTest::keyClick(&dlg, Qt::Key_Escape);
            break;
        case StopBy::Enter:
        case StopBy::Space:
            // The keys go where the focus is, as the user's would: the window sets it on 中止.
            QVERIFY(dlg.focusWidget() == FindControl<QPushButton>(&dlg, kIdStop));
            QTest::keyClick(
                dlg.focusWidget(), stopBy == StopBy::Enter ? Qt::Key_Return : Qt::Key_Space);
            break;
        case StopBy::CloseBox:
            // close() returns false when the window refuses the close event; the press counts as a
            // stop request and the window stays.
            QVERIFY(!dlg.close());
            break;
        }
    }

    // The first call reports both presses as one request and clears it, so the second call returns
    // false.
    QVERIFY(dlg.PumpMessages());
    QVERIFY(!dlg.PumpMessages());
    QVERIFY(dlg.isVisible());
    QVERIFY(!owner.isEnabled());
}

void ProgressDlgTest::ShowsFileNameAndPosition()
{
    CProgressDlg dlg(nullptr);
    dlg.SetCurrentFile(QStringLiteral("写真 1.jpg"));
    // The full position comes first and 33 after it, which also shows that the bar can move
    // backwards.
    dlg.SetProgress(100);
    QCOMPARE(FindControl<QLineEdit>(&dlg, kIdProgressFile)->text(), QStringLiteral("写真 1.jpg"));
    auto* pBar = FindControl<QProgressBar>(&dlg, kIdProgressBar);
    QCOMPARE(pBar->value(), pBar->maximum());
    dlg.SetProgress(33);
    QCOMPARE(pBar->value(), 33);
}

void ProgressDlgTest::ComesToTheFrontOverTheActiveOwner()
{
    QWidget owner;
    owner.show();
    owner.activateWindow();
    // The owner must really be active first; otherwise the dialog could come to the front without
    // having to take activation from it.
    QVERIFY(QTest::qWaitForWindowActive(&owner));

    CProgressDlg dlg(&owner);

    // (qWaitForWindowActive would count the owner's activation as the dialog's.)
    QTRY_COMPARE(QApplication::activeWindow(), &dlg);
    // QApplication::focusWidget() is the focus of the active window, so this is only meaningful
    // once the dialog is active.
    QCOMPARE(QApplication::focusWidget(), FindControl<QPushButton>(&dlg, kIdStop));
}

void ProgressDlgTest::ShowsCountAndTimes_data()
{
    QTest::addColumn<qint64>("nMilliseconds");
    QTest::addColumn<QString>("strText");
    QTest::newRow("nothing yet") << qint64(0) << QStringLiteral("0:00");
    QTest::newRow("below a second") << qint64(999) << QStringLiteral("0:00");
    // Part seconds are dropped, not rounded: 59999 ms is 59 whole seconds, where rounding would
    // give 1:00.
    QTest::newRow("a minute less a moment") << qint64(59999) << QStringLiteral("0:59");
    QTest::newRow("minutes") << qint64(65000) << QStringLiteral("1:05");
    // 3723 seconds are 3600 + 2 * 60 + 3; from an hour on, the minutes are padded to two digits.
    QTest::newRow("an hour and more") << qint64(3723000) << QStringLiteral("1:02:03");
    // Negative durations are shown as zero, without a minus sign.
    QTest::newRow("a negative estimate") << qint64(-5000) << QStringLiteral("0:00");
}

void ProgressDlgTest::ShowsCountAndTimes()
{
    QFETCH(qint64, nMilliseconds);
    QFETCH(QString, strText);
    QCOMPARE(CProgressDlg::DurationText(nMilliseconds), strText);

    CProgressDlg dlg(nullptr);
    // These labels are found by object name, so renaming them in the dialog means changing the
    // strings here too.
    auto* pCount = dlg.findChild<QLabel*>(QStringLiteral("labelCount"));
    auto* pTime = dlg.findChild<QLabel*>(QStringLiteral("labelTime"));
    dlg.SetCount(0, 7);
    QCOMPARE(pCount->text(), QStringLiteral("0 / 7 件 (0 %)"));
    QVERIFY(!pTime->text().contains(QStringLiteral("残り")));  // no estimate before the first
    dlg.SetCount(3, 7);
    // The percentage is cut to a whole number: 3 of 7 is 42.86, shown as 42.
    QCOMPARE(pCount->text(), QStringLiteral("3 / 7 件 (42 %)"));
    // Only the start is compared, because the seconds depend on how long the test has been
    // running.
    QVERIFY(pTime->text().startsWith(QStringLiteral("経過 0:")));
    QVERIFY(pTime->text().contains(QStringLiteral("　残り 約 ")));
    dlg.SetCount(7, 7);
    QCOMPARE(pCount->text(), QStringLiteral("7 / 7 件 (100 %)"));
    // Once all items are done nothing remains to estimate, so the remaining part disappears again.
    QVERIFY(!pTime->text().contains(QStringLiteral("残り")));
}

// Supplies main() with a QApplication, which widgets need; the .moc include is required because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ProgressDlgTest)
#include "ProgressDlgTest.moc"
