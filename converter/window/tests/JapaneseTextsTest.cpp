// SPDX-License-Identifier: GPL-3.0-or-later
// Under a real X server (Xvfb): with Qt's Japanese catalogue loaded as glaro and Update load it,
// the buttons of a real message box and of the folder chooser carry Japanese texts, whatever the
// locale. The texts are read through Qt from the shown windows.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DesktopServices.h"
#include "qtshared/QtMessageBox.h"
#include "qtshared/QtTranslations.h"

namespace {

// The visible top-level window of type T, or null.
template <typename T> T* ShownWindow()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        if (auto* pWindow = qobject_cast<T*>(pWidget); pWindow != nullptr && pWindow->isVisible())
            return pWindow;
    }
    return nullptr;
}

// A button text without its keyboard mnemonic: "はい(&Y)" gives "はい", "&Yes" gives "Yes".
QString Plain(QString strText)
{
    strText.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
    strText.remove(QLatin1Char('&'));
    return strText;
}

QStringList PlainTexts(const QList<QAbstractButton*>& buttons)
{
    QStringList texts;
    for (const QAbstractButton* pButton : buttons)
        texts << Plain(pButton->text());
    texts.sort();
    return texts;
}

}  // namespace

class JapaneseTextsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void messageBoxButtons();
    void folderChooserButtons();
};

void JapaneseTextsTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(LoadQtJapanese(*QCoreApplication::instance()));
}

void JapaneseTextsTest::messageBoxButtons()
{
    CQtMessageBox msgBox;
    QStringList shown;
    QTimer::singleShot(0, [&shown] {
        if (QMessageBox* pBox = ShownWindow<QMessageBox>()) {
            shown = PlainTexts(pBox->buttons());
            pBox->button(QMessageBox::No)->click();
        }
    });
    const bool bYes = msgBox.Show(nullptr, IMessageBox::Icon::Question,
        QStringLiteral("設定 \"a\" を削除しますか？"), QStringLiteral("削除の確認"));

    QVERIFY(!bYes);
    QCOMPARE(shown, (QStringList{QStringLiteral("いいえ"), QStringLiteral("はい")}));
}

void JapaneseTextsTest::folderChooserButtons()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CQtDesktopServices desktop;
    QStringList buttons;
    QStringList labels;
    QTimer::singleShot(0, [&] {
        QFileDialog* pDialog = ShownWindow<QFileDialog>();
        if (pDialog == nullptr)
            return;
        if (auto* pBox = pDialog->findChild<QDialogButtonBox*>())
            buttons = PlainTexts(pBox->buttons());
        for (const QLabel* pLabel : pDialog->findChildren<QLabel*>())
            labels << pLabel->text();
        pDialog->reject();
    });
    (void)desktop.PickFolder(
        nullptr, QStringLiteral("画像を出力するフォルダを選択します"), dir.path(), true);

    QCOMPARE(buttons.size(), 2);
    // Qt's English texts are gone: no Latin letters left once mnemonics are taken away.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const QString& strText : buttons + labels)
        QVERIFY2(!strText.contains(latin), qPrintable(strText));
    QVERIFY(buttons.contains(QStringLiteral("キャンセル")));
}

QTEST_MAIN(JapaneseTextsTest)
#include "JapaneseTextsTest.moc"
