// The window's frame: the window menu and the about box, the icon, the online update button, and
// the folder an installed program works in.

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include "AboutDlg.h"
#include "AppIcon.h"
#include "ConvertDlg.h"
#if GLARO_ONLINE_UPDATE
#include "TestHttpServer.h"
#include "TestSigning.h"
#endif
#include "InfoPage.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "WorkFolder.h"
#include "converter/ControlId.h"
#include "qtshared/QtMessageBox.h"
#include "test_support/TestFiles.h"
#if GLARO_ONLINE_UPDATE
#include "update/UpdateConfig.h"
#endif

namespace fs = std::filesystem;

namespace {

// Answers the about box as soon as it is shown; records what it showed.
struct AboutCheck {
    bool bShown = false;
    QString strVersion;
    bool bHasIcon = false;

    // Must be called before the action that opens the box, since the callback looks for the active
    // modal widget. The lambda captures this, so the object has to outlive the callback.
    void Arm()
    {
        WhenEventsRun([this] {
            // The cast gives null both when no modal widget is open and when it is some other
            // dialog. bShown then stays false and the caller's check fails.
            auto* pAbout = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (pAbout == nullptr)
                return;
            bShown = true;
            strVersion = pAbout->findChild<QLabel*>(QStringLiteral("labelVersion"))->text();
            const QLabel* pIcon = pAbout->findChild<QLabel*>(QStringLiteral("labelIcon"));
            bHasIcon = !pIcon->pixmap().isNull();
            // The click comes last because the texts and the icon have to be read while the box is
            // still open.
            pAbout->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        });
    }
};

// Reads bytes without line-end conversion. A missing file gives an empty string, so a comparison
// with the expected text fails rather than the read itself.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. It creates no folders, so the caller makes them first.
void WriteText(const fs::path& path, const std::string& strText)
{
    std::ofstream out(path, std::ios::binary);
    out << strText;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. As the class with Q_OBJECT is defined in a .cpp file, the .moc file has
// to be included at the end.
class ShellTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void windowMenuOpensAbout();
    void cornerButtonOpensAbout();
    void windowGrowsWithItsFolderFields();
    void iconInEverySize();
    void messageBoxes_data();
    void messageBoxes();
#if GLARO_ONLINE_UPDATE
    void onlineUpdate_data();
    void onlineUpdate();
#else
    void updatesComeWithTheSystem();
#endif
    void readOnlyFolderMovesToUserFolder();
    void writableFolderStays();
};

void ShellTest::windowMenuOpensAbout()
{
    WindowUnderTest window;
    const std::unique_ptr<QMenu> pMenu = window.pDlg->CreateSystemMenu();
    const QList<QAction*> actions = pMenu->actions();
    // A failed QCOMPARE leaves the function, so this check keeps the indexing below within the
    // list.
    QCOMPARE(actions.size(), 2);
    QVERIFY(actions[0]->isSeparator());
    QCOMPARE(actions[1]->text(), QStringLiteral("Zelmoraについて..."));

    AboutCheck about;
    about.Arm();
    actions[1]->trigger();
    // Checked directly after trigger(), so the action may not return before the box has been shown
    // and answered.
    QVERIFY(about.bShown);
    QCOMPARE(about.strVersion, QStringLiteral("Zelmora Version 1.5.0"));
    QVERIFY(about.bHasIcon);
    // The about box is a dialog of its own and does not go through the message box interface, so
    // the fake has recorded nothing.
    QVERIFY(window.msgBox.m_vecBoxes.empty());
}

void ShellTest::cornerButtonOpensAbout()
{
    WindowUnderTest window;
    auto* pTabs = FindControl<QTabWidget>(window.pDlg.get(), kIdTabs);
    auto* pButton = qobject_cast<QToolButton*>(pTabs->cornerWidget(Qt::TopRightCorner));
    QVERIFY(pButton != nullptr);
    QVERIFY(!pButton->autoRaise());  // drawn as a button, not a bare glyph
    QCOMPARE(pButton->toolTip(), QStringLiteral("Zelmoraについて..."));
    AboutCheck about;
    about.Arm();
    pButton->click();
    QVERIFY(about.bShown);
}

void ShellTest::windowGrowsWithItsFolderFields()
{
    WindowUnderTest window;
    CConvertDlg& dlg = *window.pDlg;
    dlg.show();
    // The sizes taken below are the reference for the whole test, so they are read only once the
    // window is really on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QSize start = dlg.size();
    auto* pInput = FindControl<QLineEdit>(&dlg, kIdInput);
    auto* pOutput = FindControl<QLineEdit>(&dlg, kIdOutput);
    auto* pRun = FindControl<QPushButton>(&dlg, kIdRun);
    const int nStartWidth = pInput->width();
    // Distance from the left edge of the button to the right edge of the window. With a window 500
    // wide and the button at 400 it is 100; at a width of 800 the button must then be at 700.
    const int nRunGap = start.width() - pRun->x();
    QCOMPARE(pOutput->width(), nStartWidth);
    QCOMPARE(dlg.minimumSize(), start);
    QVERIFY(dlg.maximumWidth() > start.width());
    QVERIFY(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);

    dlg.resize(start.width() + 300, start.height() + 120);
    // The window system may apply a resize later, so the size is polled instead of compared once.
    QTRY_COMPARE(dlg.size(), QSize(start.width() + 300, start.height() + 120));
    QCOMPARE(pInput->width(), nStartWidth + 300);
    QCOMPARE(pOutput->width(), nStartWidth + 300);
    // The chooser buttons stay beside their fields and inside the page; 実行 keeps to the right.
    for (const int nId : {kIdPickInput, kIdPickOutput}) {
        const auto* pChooser = FindControl<QPushButton>(&dlg, nId);
        const QLineEdit* pField = nId == kIdPickInput ? pInput : pOutput;
        QVERIFY(pChooser->x() > pField->geometry().right());
        // x() is relative to the parent widget. The chooser's right edge is therefore mapped to
        // window coordinates before it is compared with the run button.
        QVERIFY(pChooser->mapTo(&dlg, QPoint(pChooser->width(), 0)).x() < pRun->x());
    }
    QCOMPARE(dlg.width() - pRun->x(), nRunGap);

    // Back to the start size and no smaller.
    dlg.resize(start.width() - 100, start.height() - 100);
    // The request is 100 too small in both directions; the minimum size, equal to the start size,
    // stops it there.
    QTRY_COMPARE(dlg.size(), start);
    QCOMPARE(pInput->width(), nStartWidth);
}

void ShellTest::iconInEverySize()
{
    const QIcon icon = AppIcon();
    for (const int nSize : {16, 32, 48, 256}) {
        const QPixmap pixmap = icon.pixmap(nSize, nSize);
        // QIcon may return a smaller pixmap than requested but does not enlarge one, so an exact
        // match shows that the icon really offers this size.
        QCOMPARE(pixmap.size(), QSize(nSize, nSize));
        // Not a blank square: the picture has opaque and transparent parts.
        const QImage image = pixmap.toImage();
        // Samples the centre and the top right corner: for size 16 these are the pixels (8, 8) and
        // (15, 0).
        QVERIFY(image.pixelColor(nSize / 2, nSize / 2).alpha() == 255);
        QVERIFY(image.pixelColor(nSize - 1, 0).alpha() == 0);
    }
    WindowUnderTest window;
    QVERIFY(!window.pDlg->windowIcon().isNull());
}

void ShellTest::messageBoxes_data()
{
    // The enums travel as int, which needs no metatype registration. The column names must match
    // the QFETCH names in messageBoxes.
    QTest::addColumn<int>("nIcon");
    QTest::addColumn<int>("nBoxIcon");
    QTest::addColumn<int>("nButtons");

    using Icon = IMessageBox::Icon;
    QTest::newRow("error") << int(Icon::Error) << int(QMessageBox::Critical)
                           << int(QMessageBox::Ok);
    QTest::newRow("warning") << int(Icon::Warning) << int(QMessageBox::Warning)
                             << int(QMessageBox::Ok);
    QTest::newRow("information") << int(Icon::Information) << int(QMessageBox::Information)
                                 << int(QMessageBox::Ok);
    QTest::newRow("question") << int(Icon::Question) << int(QMessageBox::Question)
                              << int(QMessageBox::Yes | QMessageBox::No);
}

void ShellTest::messageBoxes()
{
    QFETCH(int, nIcon);
    QFETCH(int, nBoxIcon);
    QFETCH(int, nButtons);

    // The failure count of a run is reported while the main window is disabled.
    QWidget owner;
    owner.setEnabled(false);
    // The box is created but not run, so its properties can be inspected without an answer. It is
    // declared after owner and so destroyed first, which keeps the parent from deleting it a
    // second time.
    const std::unique_ptr<QMessageBox> pBox = CQtMessageBox::CreateBox(&owner,
        static_cast<IMessageBox::Icon>(nIcon), QStringLiteral("本文"), QStringLiteral("表題"));
    // A box that took over the disabled state of its parent could not be answered.
    QVERIFY(pBox->isEnabled());
    QCOMPARE(pBox->parentWidget(), &owner);
    QCOMPARE(pBox->text(), QStringLiteral("本文"));
    QCOMPARE(pBox->windowTitle(), QStringLiteral("表題"));
    QCOMPARE(int(pBox->icon()), nBoxIcon);
    QCOMPARE(int(pBox->standardButtons()), nButtons);
}

#if GLARO_ONLINE_UPDATE
void ShellTest::onlineUpdate_data()
{
    // Versions are written with three digits per part: the running 1.5.0 is 001005000 and 1.6.0 is
    // 001006000. In the first row bAnswer goes unused, as no question is asked.
    QTest::addColumn<QString>("strVersion");
    QTest::addColumn<bool>("bAnswer");
    QTest::addColumn<bool>("bStarted");

    QTest::newRow("same version") << QStringLiteral("001005000") << true << false;
    QTest::newRow("newer, No") << QStringLiteral("001005001") << false << false;
    QTest::newRow("newer, Yes") << QStringLiteral("001006000") << true << true;
}

void ShellTest::onlineUpdate()
{
    QFETCH(QString, strVersion);
    QFETCH(bool, bAnswer);
    QFETCH(bool, bStarted);

    std::string strWhy;
    if (!LoopbackNetwork(&strWhy))
        QSKIP(("no loopback network here (" + strWhy + ")").c_str());
    // glaro keeps the highest version seen in the folder it works in.
    CTempDir work;
    // Every row gets a fresh folder, so the version recorded by one row cannot influence the next.
    // inWork is declared after work and is therefore destroyed before it.
    const CCurrentDir inWork(work.Path());
    CTestHttpServer server;
    TestResponse manifest;
    const std::string strHash(64, 'c');
    // The values come back in the argument list checked below: Location, Size, the empty Flag,
    // Delay, the "-a" of Param, Version and SHA256.
    manifest.strBody = "glaro signed manifest\nVersion=" + strVersion.toStdString()
        + "\r\nLocation=http://127.0.0.1:1/glaro\r\nSize=123\r\nFlag=\r\nDelay=0\r\nParam=-a "
          "b\r\nSHA256="
        + strHash + "\r\nPlatform=" + kPlatform + "\r\nIssued=1\r\nExpires=4102444800\r\n";
    server.Serve("/version.txt", manifest);
    // Only a manifest signed by the publisher counts.
    const TestKeyPair keys = MakeTestKeyPair();
    TestResponse signature;
    // The signature covers the exact bytes of the body, so the manifest must be complete before
    // this line.
    signature.strBody = SignForTest(keys, manifest.strBody);
    server.Serve("/version.txt.sig", signature);

    WindowUnderTest window;
    window.pDlg->SetManifestUrl(server.Url("/version.txt"));
    window.pDlg->SetUpdatePublicKey(keys.strPublicHex);
    window.pDlg->show();
    window.msgBox.m_dequeAnswers = {bAnswer};
    auto* pTabs = FindControl<QTabWidget>(window.pDlg.get(), kIdTabs);
    pTabs->setCurrentIndex(2);
    // The results are checked without waiting, so the whole check, question included, has to be
    // finished when click() returns.
    FindControl<QPushButton>(window.pDlg.get(), kIdUpdate)->click();

    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    const ShownBox& box = window.msgBox.m_vecBoxes[0];
    QCOMPARE(box.pOwner, nullptr);  // the update's messages have no owner window
    if (strVersion == QStringLiteral("001005000")) {
        QCOMPARE(box.icon, IMessageBox::Icon::Information);
        QCOMPARE(box.strText, QStringLiteral("最新のバージョンがインストールされています"));
        QCOMPARE(box.strCaption, QStringLiteral("バージョンの確認"));
    } else {
        QCOMPARE(box.icon, IMessageBox::Icon::Question);
        QCOMPARE(box.strCaption, QStringLiteral("新しいバージョンのダウンロード"));
    }

    QCOMPARE(window.desktop.m_vecStarted.size(), std::size_t(bStarted ? 1 : 0));
    // Without this the window would still be visible in the "newer, Yes" row, where starting the
    // updater must also close the program.
    QApplication::processEvents();  // a close request is queued
    QCOMPARE(window.pDlg->isVisible(), !bStarted);
    if (bStarted) {
        const QString strOwn = QCoreApplication::applicationFilePath();
        const StartedProgram& started = window.desktop.m_vecStarted[0];
        QCOMPARE(started.strProgram, QFileInfo(strOwn).absolutePath() + QStringLiteral("/Update"));
        QCOMPARE(started.listArgs,
            (QStringList{strOwn, strOwn, QStringLiteral("http://127.0.0.1:1/glaro"),
                QStringLiteral("123"), QString(), QStringLiteral("0"), QStringLiteral("-a"),
                strVersion, QString::fromStdString(strHash), QString(), QString(), QString(),
                QString()}));
    }
    // The version is recorded in all three rows, even when the answer was No or nothing newer was
    // found.
    QCOMPARE(ReadAll(QStringLiteral("glaro-seen-version")), strVersion.toUtf8() + '\n');
}

#else
// A build without the online update has no update button; the 情報 page says that updates come
// with the system.
void ShellTest::updatesComeWithTheSystem()
{
    WindowUnderTest window;
    window.pDlg->show();
    // isVisible() is true only if all parents are shown too. Without show() and the page switch
    // the button would count as hidden for the wrong reason.
    FindControl<QTabWidget>(window.pDlg.get(), kIdTabs)->setCurrentIndex(2);
    QVERIFY(!FindControl<QPushButton>(window.pDlg.get(), kIdUpdate)->isVisible());
    auto* pLabel = window.pDlg->findChild<QLabel*>(QStringLiteral("updatesWithSystem"));
    QVERIFY(pLabel != nullptr);
    QVERIFY(pLabel->isVisible());
    QCOMPARE(pLabel->text(), CInfoPage::UpdatesWithSystemText());
    // The comparison above would also pass if both texts were empty.
    QVERIFY(!pLabel->text().isEmpty());
}
#endif

void ShellTest::readOnlyFolderMovesToUserFolder()
{
    // The installed templates, one of which the user already has an edited copy of.
    const fs::path installed = fs::current_path() / "share";
    const fs::path user = fs::current_path() / "home" / "data" / "glaro";
    fs::create_directories(installed);
    fs::create_directories(user);
    for (const char* pszName : {"template1.html", "template2.html", "template3.html"})
        WriteText(installed / pszName, std::string("installed ") + pszName);
    WriteText(user / "template2.html", "edited");
    fs::current_path(installed);

    // True means that the working folder was changed. The third argument does not exist here, so
    // the templates can only come from the current folder, which is the installed one.
    QVERIFY(MoveToWritableFolder(false, user, "/nonexistent"));
    QCOMPARE(
        QString::fromStdString(fs::current_path().string()), QString::fromStdString(user.string()));
    QCOMPARE(ReadText("template1.html"), std::string("installed template1.html"));
    // A template already in the user folder is not overwritten; only the missing ones are copied.
    QCOMPARE(ReadText("template2.html"), std::string("edited"));
    QCOMPARE(ReadText("template3.html"), std::string("installed template3.html"));

    // Started anywhere else that cannot be written, the templates come from the install folder.
    const fs::path elsewhere = fs::current_path().parent_path().parent_path() / "elsewhere";
    // The current folder is now home/data/glaro, so two steps up lead to home. user2 is not
    // created here; the call has to do that.
    const fs::path user2 = fs::current_path().parent_path().parent_path() / "user2";
    fs::create_directories(elsewhere);
    fs::current_path(elsewhere);
    // The current folder holds no templates this time, which leaves the third argument as their
    // source.
    QVERIFY(MoveToWritableFolder(false, user2, installed));
    QCOMPARE(ReadText(user2 / "template3.html"), std::string("installed template3.html"));
}

void ShellTest::writableFolderStays()
{
    const fs::path before = fs::current_path();
    QVERIFY(!MoveToWritableFolder(true, before / "user", before));
    // With an empty user folder there is nowhere to move to, so the program stays even though its
    // folder is reported as not writable.
    QVERIFY(!MoveToWritableFolder(false, fs::path(), before));
    QCOMPARE(QString::fromStdString(fs::current_path().string()),
        QString::fromStdString(before.string()));
    // Staying must not leave an unused user folder behind.
    QVERIFY(!fs::exists(before / "user"));
}

WINDOW_TEST_SUITE(ShellTest, "shell")
#include "ShellTest.moc"
