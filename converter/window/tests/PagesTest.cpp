// SPDX-License-Identifier: GPL-3.0-or-later
// The tab pages: switching keeps values, the rules that tie controls together, the quality slider
// and its edit, the folder choosers, Enter and Esc, the byte limits and the help text.

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "ConvertDlg.h"
#include "InfoPage.h"
#include "VariantDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"
#include "converter/ConvertEngine.h"
#include "converter/OutputVariant.h"
#include "store/ExtraSettings.h"

namespace {

// Finds a control of the dialog by its id. A missing control ends the whole test program through
// qFatal instead of giving null, which is why the tests use the result without checking it.
template <typename T> T* Ctl(const WindowUnderTest& window, int nId)
{
    T* pControl = FindControl<T>(window.pDlg.get(), nId);
    if (pControl == nullptr)
        qFatal("no control %d", nId);
    return pControl;
}

// The run with the default settings stops at once with this message: it tells that a run started.
const QString kNoInputFolder = QStringLiteral("入力フォルダが設定されていません。");

// Searches the boxes recorded by the fake message box. It recognises a run just by the missing
// input folder, so it works while the input field is as the window starts with it; once a test
// fills that field, a run would no longer give this message.
bool RunStarted(const WindowUnderTest& window)
{
    for (const ShownBox& box : window.msgBox.m_vecBoxes) {
        if (box.strText == kNoInputFolder)
            return true;
    }
    return false;
}

// Types text key by key, as a keyboard or an input method delivers it (any characters).
void TypeText(QWidget* pWidget, const QString& strText)
{
    // One press and one release go out per UTF-16 unit, with key code 0 because the text alone
    // matters. The events are sent straight to the widget, so it receives them even without the
    // focus.
    for (const QChar ch : strText) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pWidget, &release);
    }
}

// Focus changes reach the controls just in an active window, so tests that move the focus or press
// keys call this first. QVERIFY returns from this helper alone: on a timeout the failure is
// recorded and the calling test runs on.
void ShowActive(WindowUnderTest& window)
{
    window.pDlg->show();
    window.pDlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.pDlg.get()));
}

}  // namespace

// Tests of the main dialog build a fresh WindowUnderTest, act on controls found by id, and then
// read the controls, the gathered settings or what the fake message box and desktop recorded.
// Tests of the output editor make a CVariantDlg directly. A slot ending in _data supplies the rows
// for the slot of the same name, which runs once for each of them.
class PagesTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void tabSwitchingKeepsValues();
    void newControlsKeepClearOfTheOthers();
    void fitIsAThirdSizeModeStoredBesideGlaroIni();
    void dependentControls_data();
    void dependentControls();
    void qualityEditGivesItsNumberToSlider_data();
    void qualityEditGivesItsNumberToSlider();
    void qualityEditFollowsSliderAlsoForBmp();
    void folderChoosers_data();
    void folderChoosers();
    void choosersOpenInTheFieldsFolderElseHome_data();
    void choosersOpenInTheFieldsFolderElseHome();
    void enterAndEscDoNothingOnPages_data();
    void enterAndEscDoNothingOnPages();
    void enterRunsAndEscQuitsOnMainControls();
    void textLimitsCountBytes_data();
    void textLimitsCountBytes();
    void numberEditsTakeDigitsOnly();
    void helpText();
    void formatOptionsFollowTheFormat_data();
    void formatOptionsFollowTheFormat();
    void variantEditorShowsOneOutputTwoWays_data();
    void variantEditorShowsOneOutputTwoWays();
    void variantEditorMakesTextFromFields();
    void variantListAddsEditsAndRemoves();
    void namePatternFieldSaysWhatItTakes();
};

// Values are set on two pages, every change of page is made by index, and the values are read back
// first from the controls and then from the gathered record, so both the display and the stored
// result are covered.
void PagesTest::tabSwitchingKeepsValues()
{
    WindowUnderTest window;
    auto* pTabs = Ctl<QTabWidget>(window, kIdTabs);
    Ctl<QLineEdit>(window, kIdInput)->setText(QStringLiteral("/in/写真"));
    Ctl<QRadioButton>(window, kIdBySize)->click();
    Ctl<QLineEdit>(window, kIdWidth)->setText(QStringLiteral("640"));

    pTabs->setCurrentIndex(1);
    QCOMPARE(window.pDlg->CurrentTab(), 1);
    // The dialog is not shown in this test, so isVisible would be false for every control.
    // isVisibleTo asks whether the control would be visible if the dialog were, which here depends
    // on the current page.
    QVERIFY(!Ctl<QLineEdit>(window, kIdInput)->isVisibleTo(window.pDlg.get()));
    Ctl<QLineEdit>(window, kIdAddedText)->setText(QStringLiteral("小_"));
    Ctl<QRadioButton>(window, kIdBmp)->click();
    Ctl<QSlider>(window, kIdQuality)->setValue(80);

    // The way back leads over a third page, so the values must survive more than one change.
    pTabs->setCurrentIndex(2);
    pTabs->setCurrentIndex(0);
    QCOMPARE(window.pDlg->CurrentTab(), 0);
    QCOMPARE(Ctl<QLineEdit>(window, kIdInput)->text(), QStringLiteral("/in/写真"));
    QCOMPARE(Ctl<QLineEdit>(window, kIdWidth)->text(), QStringLiteral("640"));
    QVERIFY(Ctl<QRadioButton>(window, kIdBySize)->isChecked());

    pTabs->setCurrentIndex(1);
    QCOMPARE(Ctl<QLineEdit>(window, kIdAddedText)->text(), QStringLiteral("小_"));
    QVERIFY(Ctl<QRadioButton>(window, kIdBmp)->isChecked());
    QCOMPARE(Ctl<QLineEdit>(window, kIdQualityText)->text(), QStringLiteral("80"));

    // In the record, size mode 1 stands for the chosen "by size" radio and format 0 for BMP. The
    // added text is kept as UTF-8 bytes and is decoded before it is compared.
    const SettingsRecord rec = window.pDlg->GatherSettings();
    QCOMPARE(rec.resizeMode, 1);
    QCOMPARE(rec.format, 0);
    QCOMPARE(rec.quality, 80);
    QCOMPARE(rec.width, 640);
    QCOMPARE(QString::fromUtf8(rec.addedText), QStringLiteral("小_"));
}

// Every control with an id lies inside its page, and the ones added after the first (ids from
// kIdFit on) cover no other control: they took free room and moved nothing.
void PagesTest::newControlsKeepClearOfTheOthers()
{
    WindowUnderTest window;
    // The dialog is shown and each page made current before it is measured, so that the positions
    // and sizes compared are the ones on the screen.
    window.pDlg->show();
    auto* pTabs = Ctl<QTabWidget>(window, kIdTabs);
    for (int nPage = 0; nPage < pTabs->count(); ++nPage) {
        QWidget* pPage = pTabs->widget(nPage);
        pTabs->setCurrentIndex(nPage);
        QList<QWidget*> listControls;
        for (QWidget* pChild : pPage->findChildren<QWidget*>()) {
            // Widgets without an id, such as plain labels or the inner parts of a control, are
            // left out of the comparison.
            if (pChild->property(kCtrlIdProperty).isValid())
                listControls << pChild;
        }
        QVERIFY(!listControls.isEmpty());
        for (int i = 0; i < listControls.size(); ++i) {
            // A control may sit inside another container, and its own position is relative to that
            // parent. Mapping to the page puts all rectangles in one coordinate system before they
            // are compared.
            const QRect rect(listControls[i]->mapTo(pPage, QPoint(0, 0)), listControls[i]->size());
            QVERIFY2(pPage->rect().contains(rect), qPrintable(listControls[i]->objectName()));
            // Starting at i + 1 looks at each pair once and never compares a control with itself.
            for (int j = i + 1; j < listControls.size(); ++j) {
                // The first controls themselves keep their places as they were.
                const auto IsNew = [](const QWidget* pControl) {
                    return pControl->property(kCtrlIdProperty).toInt() >= kIdFit;
                };
                // A pair counts as soon as one of the two is new. Two older controls are skipped,
                // whatever their places.
                if (!IsNew(listControls[i]) && !IsNew(listControls[j]))
                    continue;
                const QRect other(
                    listControls[j]->mapTo(pPage, QPoint(0, 0)), listControls[j]->size());
                // Controls that merely touch pass: one at x 0 with width 10 covers columns 0 to 9,
                // and its neighbour may begin at 10.
                QVERIFY2(!rect.intersects(other),
                    qPrintable(listControls[i]->objectName() + QStringLiteral(" / ")
                        + listControls[j]->objectName()));
            }
        }
    }
}

// "枠に収める" is one of the three size radios; glaro.ini keeps "サイズ指定" for it (its mode
// field stays 0 or 1) and the fitting goes to the second file's settings.
void PagesTest::fitIsAThirdSizeModeStoredBesideGlaroIni()
{
    WindowUnderTest window;
    Ctl<QRadioButton>(window, kIdFit)->click();
    QVERIFY(!Ctl<QRadioButton>(window, kIdByPercent)->isChecked());
    QVERIFY(!Ctl<QRadioButton>(window, kIdBySize)->isChecked());
    Ctl<QLineEdit>(window, kIdWidth)->setText(QStringLiteral("800"));
    Ctl<QLineEdit>(window, kIdHeight)->setText(QStringLiteral("600"));
    // This click must follow the choice of fitting. The check box is enabled in that mode alone,
    // and click() on a disabled button does nothing.
    Ctl<QCheckBox>(window, kIdNoEnlarge)->click();

    // One choice is read in three forms: 1 in the record for glaro.ini, a separate flag in the
    // extra settings, and 2 in the settings handed to a run. Dropping the flag on the way to the
    // second file would turn a stored fitting into a plain "by size".
    QCOMPARE(window.pDlg->GatherSettings().resizeMode, 1);
    QVERIFY(window.pDlg->GatherExtraSettings().bFit);
    ConvertSettings settings = window.pDlg->GatherRunSettings();
    QCOMPARE(static_cast<int>(settings.sizeMode), 2);
    QCOMPARE(settings.nWidth, 800);
    QCOMPARE(settings.nHeight, 600);
    QVERIFY(settings.bNoEnlarge);

    // Back to "サイズ指定": the sizes stay and nothing is fitted; "拡大しない" waits, unchecked
    // by nobody, for the next fitting.
    Ctl<QRadioButton>(window, kIdBySize)->click();
    // The settings are a copy taken at the time of the call, so they are gathered again after the
    // radio button changes.
    settings = window.pDlg->GatherRunSettings();
    QCOMPARE(static_cast<int>(settings.sizeMode), 1);
    QCOMPARE(settings.nWidth, 800);
    QVERIFY(!window.pDlg->GatherExtraSettings().bFit);
    // Disabled and checked are separate states: the box cannot be used in this mode, but its check
    // mark is kept.
    QVERIFY(!Ctl<QCheckBox>(window, kIdNoEnlarge)->isEnabled());
    QVERIFY(Ctl<QCheckBox>(window, kIdNoEnlarge)->isChecked());
}

void PagesTest::dependentControls_data()
{
    // A control is clicked; then each governed control has the expected state, and the values of
    // the governed controls stay as they were.
    QTest::addColumn<int>("nClicked");
    QTest::addColumn<bool>("bHtmlListsEnabled");  // kIdTemplate and kIdOpenAfter
    QTest::addColumn<bool>("bRenameEnabled");  // kIdPosition enabled, kIdAddedText writable
    QTest::addColumn<bool>("bQualityWritable");  // kIdQualityText
    QTest::addColumn<bool>(
        "bSizeWritable");  // kIdWidth and kIdHeight writable, kIdPercent read-only
    QTest::addColumn<bool>("bNoEnlargeEnabled");  // kIdNoEnlarge

    // Each row is a single click on a fresh window. The first two clicks switch a check box off,
    // so both boxes are on at the start, and "JPEG" and "by percentage" expect the same state
    // because neither click governs anything differently from the other.
    QTest::newRow("HTML off") << kIdHtml << false << true << true << false << false;
    QTest::newRow("rename off") << kIdRename << true << false << true << false << false;
    QTest::newRow("BMP") << kIdBmp << true << true << false << false << false;
    QTest::newRow("JPEG") << kIdJpeg << true << true << true << false << false;
    QTest::newRow("by size") << kIdBySize << true << true << true << true << false;
    QTest::newRow("by percentage") << kIdByPercent << true << true << true << false << false;
    // Fitting shares the writable width and height with "by size"; what sets the two rows apart is
    // the last column.
    QTest::newRow("fit") << kIdFit << true << true << true << true << true;
}

void PagesTest::dependentControls()
{
    QFETCH(int, nClicked);
    QFETCH(bool, bHtmlListsEnabled);
    QFETCH(bool, bRenameEnabled);
    QFETCH(bool, bQualityWritable);
    QFETCH(bool, bSizeWritable);
    QFETCH(bool, bNoEnlargeEnabled);

    WindowUnderTest window;
    // These values are set before the click so that the checks at the end can tell a control that
    // was merely disabled from one that was also reset.
    Ctl<QComboBox>(window, kIdTemplate)->setCurrentIndex(2);
    Ctl<QCheckBox>(window, kIdOpenAfter)->setChecked(true);
    Ctl<QComboBox>(window, kIdPosition)->setCurrentIndex(1);
    // The row may name a check box or a radio button, so the control is fetched as their common
    // base class. click() acts as a user's click does and sends the signals the dialog's rules
    // hang on.
    Ctl<QAbstractButton>(window, nClicked)->click();

    QCOMPARE(Ctl<QComboBox>(window, kIdTemplate)->isEnabled(), bHtmlListsEnabled);
    QCOMPARE(Ctl<QCheckBox>(window, kIdOpenAfter)->isEnabled(), bHtmlListsEnabled);
    QCOMPARE(Ctl<QComboBox>(window, kIdPosition)->isEnabled(), bRenameEnabled);
    QCOMPARE(Ctl<QLineEdit>(window, kIdAddedText)->isReadOnly(), !bRenameEnabled);
    QCOMPARE(Ctl<QLineEdit>(window, kIdQualityText)->isReadOnly(), !bQualityWritable);
    QCOMPARE(Ctl<QLineEdit>(window, kIdWidth)->isReadOnly(), !bSizeWritable);
    QCOMPARE(Ctl<QLineEdit>(window, kIdHeight)->isReadOnly(), !bSizeWritable);
    // The percentage is the opposite of the two sizes: whichever of them the chosen mode does not
    // use is read-only. Hence no negation here, unlike the lines above.
    QCOMPARE(Ctl<QLineEdit>(window, kIdPercent)->isReadOnly(), bSizeWritable);
    QCOMPARE(Ctl<QCheckBox>(window, kIdNoEnlarge)->isEnabled(), bNoEnlargeEnabled);
    // The slider stays usable in every row, also for BMP, where the number beside it is read-only.
    QVERIFY(Ctl<QSlider>(window, kIdQuality)->isEnabled());
    // A read-only edit shows it: its background is the window's, a writable one's is not.
    for (const int nId :
        {kIdAddedText, kIdQualityText, kIdWidth, kIdHeight, kIdPercent, kIdInput, kIdOutput}) {
        const auto* pEdit = Ctl<QLineEdit>(window, nId);
        const QPalette& palette = pEdit->palette();
        // Both sides are yes or no answers and must agree. A read-only edit with a writable one's
        // background fails, and so does the reverse.
        QVERIFY2((palette.color(QPalette::Base) == palette.color(QPalette::Window))
                == pEdit->isReadOnly(),
            qPrintable(QString::number(nId)));
    }

    // Disabling keeps values.
    QCOMPARE(Ctl<QComboBox>(window, kIdTemplate)->currentIndex(), 2);
    // The lists may be disabled by now, but what was chosen in them must still be there. The added
    // text below was not set by this test: it is the one the window starts with.
    QVERIFY(Ctl<QCheckBox>(window, kIdOpenAfter)->isChecked());
    QCOMPARE(Ctl<QComboBox>(window, kIdPosition)->currentIndex(), 1);
    QCOMPARE(Ctl<QLineEdit>(window, kIdAddedText)->text(), QStringLiteral("s_"));

    // Clicking the check box again restores the controls it governs.
    if (nClicked == kIdHtml || nClicked == kIdRename) {
        // Just the two check boxes are clicked twice, as a second click switches them back on. A
        // second click on a checked radio button would change nothing.
        Ctl<QAbstractButton>(window, nClicked)->click();
        QVERIFY(Ctl<QComboBox>(window, kIdTemplate)->isEnabled());
        QVERIFY(Ctl<QComboBox>(window, kIdPosition)->isEnabled());
        QVERIFY(!Ctl<QLineEdit>(window, kIdAddedText)->isReadOnly());
    }
}

void PagesTest::qualityEditGivesItsNumberToSlider_data()
{
    QTest::addColumn<QString>("strTyped");
    QTest::addColumn<int>("nSlider");

    // The rows describe one rule: leading blanks and a sign are accepted, digits count up to the
    // first other character, no digits give 0, and the result is held within 0 to 100. So "42x"
    // gives 42, "-5" gives 0 and "150" gives 100; a number too large for int also ends at 100.
    QTest::newRow("in range") << QStringLiteral("75") << 75;
    QTest::newRow("above the maximum") << QStringLiteral("150") << 100;
    QTest::newRow("letters") << QStringLiteral("abc") << 0;
    QTest::newRow("digits then letters") << QStringLiteral("42x") << 42;
    QTest::newRow("blanks and sign") << QStringLiteral("  +9") << 9;
    QTest::newRow("negative") << QStringLiteral("-5") << 0;
    QTest::newRow("beyond int") << QStringLiteral("99999999999999") << 100;
    QTest::newRow("empty") << QString() << 0;
}

void PagesTest::qualityEditGivesItsNumberToSlider()
{
    QFETCH(QString, strTyped);
    QFETCH(int, nSlider);

    WindowUnderTest window;
    ShowActive(window);
    // The quality edit is on the second page, and a control on a hidden page cannot take the
    // focus.
    Ctl<QTabWidget>(window, kIdTabs)->setCurrentIndex(1);
    auto* pEdit = Ctl<QLineEdit>(window, kIdQualityText);
    auto* pSlider = Ctl<QSlider>(window, kIdQuality);
    pEdit->setFocus();
    QVERIFY(pEdit->hasFocus());
    // The old number is deleted by key, as a user would do it, so what follows is typed into an
    // empty field. In the "empty" row this deletion is the whole edit.
    pEdit->selectAll();
    QTest::keyClick(pEdit, Qt::Key_Backspace);
    TypeText(pEdit, strTyped);
    // The slider starts at 50, a value no row expects at the end. A row can therefore pass just
    // when leaving the field really moves the slider.
    QCOMPARE(pSlider->value(), 50);  // typing alone changes nothing

    // Leaving the field is what hands the number over. The edit is then rewritten from the slider,
    // so "42x" becomes "42" and an emptied field shows "0".
    Ctl<QCheckBox>(window, kIdHtml)->setFocus();  // the edit loses the focus
    QCOMPARE(pSlider->value(), nSlider);
    QCOMPARE(pEdit->text(), QString::number(nSlider));
    QCOMPARE(window.pDlg->GatherSettings().quality, nSlider);
}

void PagesTest::qualityEditFollowsSliderAlsoForBmp()
{
    WindowUnderTest window;
    Ctl<QRadioButton>(window, kIdBmp)->click();
    auto* pEdit = Ctl<QLineEdit>(window, kIdQualityText);
    // Read-only stops the user's typing, not a text set by the program, so the edit can still
    // follow the slider.
    QVERIFY(pEdit->isReadOnly());
    // None of these is the value before it (50, 0 and 37 in turn), so each step is a real change;
    // a slider sends no signal when it is set to the value it already has. Both ends of the range
    // are included.
    for (const int nValue : {0, 37, 100}) {
        Ctl<QSlider>(window, kIdQuality)->setValue(nValue);
        QCOMPARE(pEdit->text(), QString::number(nValue));
    }
}

void PagesTest::folderChoosers_data()
{
    QTest::addColumn<int>("nButton");
    QTest::addColumn<int>("nEdit");
    QTest::addColumn<QString>("strTitle");
    QTest::addColumn<bool>("bMayCreate");

    // The input folder has to exist already, so its chooser must not offer to make one; the output
    // folder's chooser may.
    QTest::newRow("input") << kIdPickInput << kIdInput
                           << QStringLiteral("画像が保存されているフォルダを選択します") << false;
    QTest::newRow("output") << kIdPickOutput << kIdOutput
                            << QStringLiteral("画像を出力するフォルダを選択します") << true;
}

void PagesTest::folderChoosers()
{
    QFETCH(int, nButton);
    QFETCH(int, nEdit);
    QFETCH(QString, strTitle);
    QFETCH(bool, bMayCreate);

    WindowUnderTest window;
    auto* pEdit = Ctl<QLineEdit>(window, nEdit);
    pEdit->setText(QStringLiteral("/before"));

    // The fake chooser hands these out in order, one per click: first a folder, then an empty
    // string, which stands for a cancelled chooser and must leave the field alone.
    window.desktop.m_dequePicks = {QStringLiteral("/chosen/フォルダ"), QString()};
    Ctl<QPushButton>(window, nButton)->click();
    QCOMPARE(pEdit->text(), QStringLiteral("/chosen/フォルダ"));
    Ctl<QPushButton>(window, nButton)->click();  // cancelled
    QCOMPARE(pEdit->text(), QStringLiteral("/chosen/フォルダ"));

    // The cancelled click also counts as a request, hence two. The first one is examined for its
    // title, its right to create folders and its owner window.
    QCOMPARE(window.desktop.m_vecRequests.size(), std::size_t(2));
    const FolderRequest& request = window.desktop.m_vecRequests.front();
    QCOMPARE(request.strTitle, strTitle);
    QCOMPARE(request.bMayCreate, bMayCreate);
    QCOMPARE(request.pOwner, static_cast<QWidget*>(window.pDlg.get()));
}

void PagesTest::choosersOpenInTheFieldsFolderElseHome_data()
{
    // "@w/" stands for the test's working folder, "@h" for the home folder.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("start");

    QTest::newRow("an existing folder") << QStringLiteral("@w/pics") << QStringLiteral("@w/pics");
    QTest::newRow("a folder under ~") << QStringLiteral("~/photos") << QStringLiteral("@h/photos");
    QTest::newRow("~ alone") << QStringLiteral("~") << QStringLiteral("@h");
    QTest::newRow("a missing folder") << QStringLiteral("@w/gone") << QStringLiteral("@h");
    QTest::newRow("a missing folder under ~") << QStringLiteral("~/gone") << QStringLiteral("@h");
    QTest::newRow("a file") << QStringLiteral("@w/notes.txt") << QStringLiteral("@h");
    // The folder "pics" does exist in the working folder, yet home is expected: a relative name is
    // not looked up against the folder the program happens to run in.
    QTest::newRow("a relative name of the working folder's")
        << QStringLiteral("pics") << QStringLiteral("@h");
    QTest::newRow("empty") << QString() << QStringLiteral("@h");
}

void PagesTest::choosersOpenInTheFieldsFolderElseHome()
{
    QFETCH(QString, field);
    QFETCH(QString, start);
    const QString strWork = QDir::currentPath();
    // The home folder is a made-up one inside the working folder, so the result does not depend on
    // what the account running the tests has in its own.
    const QString strHome = strWork + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(strHome + QStringLiteral("/photos")));
    QVERIFY(QDir().mkpath(QStringLiteral("pics")));
    WriteAll(QStringLiteral("notes.txt"), "text\n");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", strHome.toUtf8());
    // The guard puts HOME back on every way out, including a failed check, which returns early.
    // The variable belongs to the whole process, so later tests would otherwise inherit this
    // folder.
    const auto restoreHome = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });
    // Fills in the placeholders of a row. A text with "~" has none and reaches the field as
    // written, so expanding it is left to the window.
    const auto resolve = [&](QString strText) {
        return strText.replace(QStringLiteral("@w"), strWork)
            .replace(QStringLiteral("@h"), strHome);
    };

    WindowUnderTest window;
    for (const auto& [nButton, nEdit] :
        {std::pair{kIdPickInput, kIdInput}, std::pair{kIdPickOutput, kIdOutput}}) {
        Ctl<QLineEdit>(window, nEdit)->setText(resolve(field));
        Ctl<QPushButton>(window, nButton)->click();  // cancelled: the fake picks nothing
        // back() is the request of the click just made, since the requests of both buttons gather
        // in one list.
        QCOMPARE(window.desktop.m_vecRequests.back().strStart, resolve(start));
        // A cancelled chooser leaves the text as typed: "~/photos" is not replaced by the full
        // path.
        QCOMPARE(Ctl<QLineEdit>(window, nEdit)->text(), resolve(field));
    }
}

void PagesTest::enterAndEscDoNothingOnPages_data()
{
    QTest::addColumn<int>("nTab");
    QTest::addColumn<int>("nControl");
    QTest::addColumn<int>("nKey");

    const struct {
        const char* pszName;
        int nTab;
        int nControl;
    } controls[] = {
        {"percent edit", 0, kIdPercent},
        {"input edit", 0, kIdInput},
        {"chooser button", 0, kIdPickInput},
        {"size radio", 0, kIdBySize},
        {"HTML check box", 1, kIdHtml},
        {"template list", 1, kIdTemplate},
        {"added text", 1, kIdAddedText},
        {"quality edit", 1, kIdQualityText},
        {"quality slider", 1, kIdQuality},
        {"help text", 2, kIdHelpText},
        {"update button", 2, kIdUpdate},
        {"name pattern", 1, kIdNamePattern},
        {"format list", 3, kIdFormatList},
        {"size budget", 3, kIdMaxBytes},
        {"list of outputs", 3, kIdVariants},
    };
    // Every control is paired with each of the three keys: 15 controls give 45 rows, named like
    // "percent edit, Enter".
    for (const auto& control : controls) {
        for (const auto& [pszKey, nKey] :
            {std::pair{"Enter", int(Qt::Key_Return)}, std::pair{"keypad Enter", int(Qt::Key_Enter)},
                std::pair{"Esc", int(Qt::Key_Escape)}}) {
            QTest::addRow("%s, %s", control.pszName, pszKey)
                << control.nTab << control.nControl << nKey;
        }
    }
}

void PagesTest::enterAndEscDoNothingOnPages()
{
    QFETCH(int, nTab);
    QFETCH(int, nControl);
    QFETCH(int, nKey);

    WindowUnderTest window;
    ShowActive(window);
    // The page must be in front before its control can take the focus, which is why each row
    // carries the page's number.
    Ctl<QTabWidget>(window, kIdTabs)->setCurrentIndex(nTab);
    auto* pControl = Ctl<QWidget>(window, nControl);
    pControl->setFocus();
    const QString strText = Ctl<QLineEdit>(window, kIdInput)->text();

    QTest::keyClick(pControl, static_cast<Qt::Key>(nKey));

    QVERIFY(!RunStarted(window));
    // Stricter than the check before it: no box of any kind may have appeared. The checks that
    // follow rule out the other effects a key could have, such as closing the window, changing the
    // page, opening a chooser or starting a program.
    QVERIFY(window.msgBox.m_vecBoxes.empty());
    QVERIFY(window.pDlg->isVisible());
    QCOMPARE(window.pDlg->CurrentTab(), nTab);
    QVERIFY(window.desktop.m_vecRequests.empty());  // the chooser button was not pressed
    QVERIFY(window.desktop.m_vecStarted.empty());
    QCOMPARE(Ctl<QLineEdit>(window, kIdInput)->text(), strText);
}

void PagesTest::enterRunsAndEscQuitsOnMainControls()
{
    {
        // The preset list lies outside the pages, and there the dialog's own keys work. Enter and
        // Esc each get a window of their own because Esc closes it.
        WindowUnderTest window;
        ShowActive(window);
        auto* pPresets = Ctl<QComboBox>(window, kIdPresets);
        pPresets->setFocus();
        // A name is typed first, so that Enter could be taken as a wish to add it as a preset. The
        // key must start the run instead and leave the list empty.
        QTest::keyClicks(pPresets, QStringLiteral("name"));
        QTest::keyClick(pPresets, Qt::Key_Return);
        QVERIFY(RunStarted(window));
        // The input folder is not set, so the run stops with one message, and that message belongs
        // to the dialog.
        QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
        QCOMPARE(window.msgBox.m_vecBoxes[0].strCaption, QStringLiteral("入力フォルダの指定"));
        QCOMPARE(window.msgBox.m_vecBoxes[0].pOwner, static_cast<QWidget*>(window.pDlg.get()));
        QVERIFY(window.pDlg->isVisible());
        QCOMPARE(pPresets->count(), 0);  // Enter added no preset
    }
    {
        WindowUnderTest window;
        ShowActive(window);
        // The file is read after the window is up, so the comparison covers just what happens
        // while it closes.
        const QByteArray before = ReadAll(QStringLiteral("glaro.ini"));
        auto* pPresets = Ctl<QComboBox>(window, kIdPresets);
        pPresets->setFocus();
        QTest::keyClick(pPresets, Qt::Key_Escape);
        QVERIFY(!window.pDlg->isVisible());
        QCOMPARE(window.pDlg->result(), int(QDialog::Rejected));
        QVERIFY(window.msgBox.m_vecBoxes.empty());
        QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), before);  // nothing saved on the way out
    }
}

void PagesTest::textLimitsCountBytes_data()
{
    QTest::addColumn<int>("nControl");
    QTest::addColumn<QString>("strStart");
    QTest::addColumn<QString>("strTyped");
    QTest::addColumn<QString>("strResult");

    // "あ" takes 3 bytes.
    QTest::newRow("added text, ASCII")
        << kIdAddedText << QString() << QStringLiteral("abcdefghijkl")
        << QStringLiteral("abcdefghij");
    QTest::newRow("added text, three-byte characters")
        << kIdAddedText << QString() << QStringLiteral("あいうえ") << QStringLiteral("あいう");
    // Three such characters take 9 bytes, which leaves room for "x" and nothing after it.
    QTest::newRow("added text, one byte after three characters")
        << kIdAddedText << QStringLiteral("あいう") << QStringLiteral("xyz")
        << QStringLiteral("あいうx");
    const QString strFolder(1020, QLatin1Char('d'));
    // 1020 bytes and the 3 of "あ" make exactly 1023, so "b" is refused.
    QTest::newRow("input folder up to 1023 bytes")
        << kIdInput << strFolder << QStringLiteral("あb") << strFolder + QStringLiteral("あ");
    // From 1022 bytes "あ" would reach 1025 and is refused whole, but the "d" after it still fits
    // as byte 1023. A refused character does not end the typing.
    QTest::newRow("output folder refuses a character that does not fit")
        << kIdOutput << strFolder + QStringLiteral("dd") << QStringLiteral("あd")
        << strFolder + QStringLiteral("ddd");
    // 38 and 3 would be 41, so "あ" is refused; "x" and "y" fill the 40 bytes and "z" no longer
    // fits.
    QTest::newRow("preset name up to 40 bytes")
        << kIdPresets << QString(38, QLatin1Char('n')) << QStringLiteral("あxyz")
        << QString(38, QLatin1Char('n')) + QStringLiteral("xy");
}

void PagesTest::textLimitsCountBytes()
{
    QFETCH(int, nControl);
    QFETCH(QString, strStart);
    QFETCH(QString, strTyped);
    QFETCH(QString, strResult);

    WindowUnderTest window;
    ShowActive(window);
    // The preset list is an editable combo box, so its text lives in the line edit inside it.
    QLineEdit* pEdit = nControl == kIdPresets ? Ctl<QComboBox>(window, nControl)->lineEdit()
                                              : Ctl<QLineEdit>(window, nControl);
    // The added text is on the second page. For the folder fields the first page is needed, and
    // for the preset list either would do.
    Ctl<QTabWidget>(window, kIdTabs)->setCurrentIndex(nControl == kIdAddedText ? 1 : 0);
    pEdit->setText(strStart);
    pEdit->setFocus();
    // The cursor goes to the end so that the typed characters are appended to the starting text.
    pEdit->end(false);
    TypeText(pEdit, strTyped);
    QCOMPARE(pEdit->text(), strResult);
}

void PagesTest::numberEditsTakeDigitsOnly()
{
    WindowUnderTest window;
    ShowActive(window);
    for (const int nId : {kIdPercent, kIdWidth, kIdHeight}) {
        auto* pEdit = Ctl<QLineEdit>(window, nId);
        // Width and height are read-only while the percentage is the chosen size, so the edit is
        // opened directly instead of changing the mode.
        pEdit->setReadOnly(false);
        pEdit->clear();
        pEdit->setFocus();
        // Dropped are the letter, the minus sign, the blank and the full-width "３", which is a
        // digit to Unicode but not an ASCII one. What remains is 1, 2 and 4.
        TypeText(pEdit, QStringLiteral("1a-2 ３4"));
        QCOMPARE(pEdit->text(), QStringLiteral("124"));
    }
}

void PagesTest::helpText()
{
    // The text is compared character by character, with its line ends, so a new control's entry
    // must be added here in the same place.
    const QString strExpected = QStringLiteral(
        "Zelmora Ver 1.5.0\r\n"
        "\r\n"
        "・「％指定」\r\n"
        "　％でサイズを指定\r\n"
        "・「サイズ指定」\r\n"
        "　直接サイズを指定\r\n"
        "・「入力」\r\n"
        "　読み込み先ディレクトリ\r\n"
        "・「出力」\r\n"
        "　出力先ディレクトリ\r\n"
        "・「HTMLの生成」\r\n"
        "　HTMLファイルの生成\r\n"
        "・「タイプ」\r\n"
        "　HTMLのスタイルを選択\r\n"
        "・「ファイル名の変更」\r\n"
        "　出力される画像ファイルのファイル名を変更\r\n"
        "・「前に/後に」\r\n"
        "　ファイル名の前/後に以下の文字を追加\r\n"
        "・「追加文字」\r\n"
        "　ファイル名に追加する文字\r\n"
        "・「イメージオプション」\r\n"
        "　出力されるイメージ。自動は拡張子で判断\r\n"
        "・「JPEGの品質」\r\n"
        "　JPEGの場合に画像の品質。％で指定\r\n"
        "・「出力形式」\r\n"
        "　BMP、JPEG、自動判定、PNG、WebP、AVIF、HEIC、JPEG XL、TIFF、元の形式 "
        "(書けない形式はJPEG)\r\n"
        "・「可逆圧縮」\r\n"
        "　WebP、AVIF、HEIC、JPEG XLを劣化なしで保存\r\n"
        "・「圧縮の手間」\r\n"
        "　0 (速い) から 9 (小さい)。WebP、AVIF、HEIC、JPEG XL、TIFF\r\n"
        "・「色の間引き」\r\n"
        "　JPEG、AVIF、HEICの色の間引き。4:2:0、4:2:2、4:4:4\r\n"
        "・「ビット深度」\r\n"
        "　PNG、TIFF、AVIF、HEIC、JPEG XLの色の深さ。8ビット、16ビット\r\n"
        "・「プログレッシブ」\r\n"
        "　JPEGを段階的に表示される形式で保存\r\n"
        "・「ハフマン表の最適化」\r\n"
        "　JPEGを少し小さく保存\r\n"
        "・「背景色」\r\n"
        "　BMPとJPEGで透明な部分を塗る色\r\n"
        "・「色」\r\n"
        "　カラープロファイルの付いた画像をsRGBに変換するか、そのまま残すか\r\n"
        "・「メタデータ」\r\n"
        "　撮影日時やカメラなどの情報。すべて残す、位置情報を除く、残さない\r\n"
        "・「更新日時を元のファイルに合わせる」\r\n"
        "　出力の更新日時を元のファイルと同じにする\r\n"
        "・「速度優先」\r\n"
        "　JPEGの写真を速く縮小。結果はわずかに変わる\r\n"
        "・「サイズの上限」\r\n"
        "　1ファイルの上限 (KB)。収まる最も高い品質で保存\r\n"
        "・「名前の形式」\r\n"
        "　{name}、{date:%Y}などからファイル名を作る。空欄は「ファイル名の変更」に従う\r\n"
        "・「複数の出力」\r\n"
        "　1枚の画像から大きさや形式の違うファイルを作る\r\n");
    QCOMPARE(CInfoPage::HelpText(), strExpected);
    // The explanations are indented with the full-width blank U+3000. This guards the expected
    // text itself against an editor that turns it into ordinary blanks.
    QVERIFY(strExpected.contains(QChar(0x3000)));

    // The edit shows the same lines, one per text line, without stray carriage returns; the
    // text's final line end leaves an empty last line.
    WindowUnderTest window;
    auto* pHelp = Ctl<QPlainTextEdit>(window, kIdHelpText);
    QVERIFY(pHelp->isReadOnly());
    // Splitting at the line ends gives one more piece than there are line ends; the last piece is
    // empty, as the edit's last line is.
    QStringList expectedLines = strExpected.split(QStringLiteral("\r\n"));
    QStringList shownLines;
    for (QTextBlock block = pHelp->document()->begin(); block.isValid(); block = block.next())
        shownLines << block.text();
    QCOMPARE(shownLines, expectedLines);
    // Two lines at the top, 26 entries of two lines each and the empty last line make 55. An added
    // entry raises this by two.
    QCOMPARE(shownLines.size(), 55);
}

// The 出力 page shows the options the chosen format has and no others; choosing one of glaro.ini's
// own formats checks its radio button on the 詳細設定 page, another format checks none and leaves
// the quality writable.
void PagesTest::formatOptionsFollowTheFormat_data()
{
    QTest::addColumn<QString>("strFormat");
    QTest::addColumn<QList<int>>("listShown");  // the options' ids that are shown
    QTest::addColumn<int>("nRadio");  // the radio button checked, 0 for none
    // Shared by two rows: the automatic choice is expected to offer the same options as JPEG.
    const QList<int> jpeg{kIdChroma, kIdProgressive, kIdOptimize, kIdBackground};
    QTest::newRow("BMP") << QStringLiteral("BMP") << QList<int>{kIdBackground} << kIdBmp;
    QTest::newRow("JPEG") << QStringLiteral("JPEG") << jpeg << kIdJpeg;
    QTest::newRow("自動判定") << QStringLiteral("自動判定") << jpeg << kIdAutoFormat;
    QTest::newRow("PNG") << QStringLiteral("PNG") << QList<int>{kIdDepth} << 0;
    QTest::newRow("WebP") << QStringLiteral("WebP") << QList<int>{kIdLossless, kIdEffort} << 0;
    QTest::newRow("AVIF") << QStringLiteral("AVIF")
                          << QList<int>{kIdLossless, kIdEffort, kIdChroma, kIdDepth} << 0;
    QTest::newRow("JPEG XL") << QStringLiteral("JPEG XL")
                             << QList<int>{kIdLossless, kIdEffort, kIdDepth} << 0;
    QTest::newRow("TIFF") << QStringLiteral("TIFF") << QList<int>{kIdEffort, kIdDepth} << 0;
}

void PagesTest::formatOptionsFollowTheFormat()
{
    QFETCH(QString, strFormat);
    QFETCH(QList<int>, listShown);
    QFETCH(int, nRadio);
    WindowUnderTest window;
    window.pDlg->show();
    // BMP is the one choice that makes the quality read-only. Starting there means the rows for
    // other formats must see it become writable again, not just find it so.
    Ctl<QRadioButton>(window, kIdBmp)->click();  // the quality edit read-only to begin with
    QVERIFY(Ctl<QLineEdit>(window, kIdQualityText)->isReadOnly());
    // isVisible is true just for a control on the current page of a shown dialog, so the page with
    // the options comes to the front first.
    Ctl<QTabWidget>(window, kIdTabs)->setCurrentIndex(3);
    QVERIFY(ChooseFormat(window, strFormat));
    QApplication::processEvents();
    // All seven options are checked in each row, so one that is shown too many fails just as one
    // that is missing.
    const QList<int> listOptions{
        kIdLossless, kIdEffort, kIdChroma, kIdDepth, kIdProgressive, kIdOptimize, kIdBackground};
    for (const int nId : listOptions) {
        QWidget* pOption = Ctl<QWidget>(window, nId);
        QVERIFY2(
            pOption->isVisible() == listShown.contains(nId), qPrintable(pOption->objectName()));
    }
    // The value 0 is the id of none of the three radio buttons, so such a row expects all of them
    // unchecked.
    for (const int nId : {kIdBmp, kIdJpeg, kIdAutoFormat})
        QCOMPARE(Ctl<QRadioButton>(window, nId)->isChecked(), nId == nRadio);
    QCOMPARE(Ctl<QLineEdit>(window, kIdQualityText)->isReadOnly(), nRadio == kIdBmp);
    // glaro.ini keeps a format it has a value for; the record's byte is untouched by another.
    QCOMPARE(window.pDlg->GatherSettings().format,
        nRadio == kIdJpeg             ? 1
            : nRadio == kIdAutoFormat ? 2
                                      : 0);
}

// One output is edited as its fields or as its text: a text that reads shows in the fields, one
// that does not keeps OK disabled and says why.
void PagesTest::variantEditorShowsOneOutputTwoWays_data()
{
    QTest::addColumn<QString>("strSpec");
    // The choices shown are 1 for percent, 2 for size and 3 for fit; 0 is the run's own size.
    QTest::addColumn<int>("nSize");  // the size choice shown, -1 when the text does not read
    QTest::addColumn<QString>("strReason");  // part of the reason shown
    QTest::newRow("nothing") << QString() << -1 << QStringLiteral("空の項目があります");
    QTest::newRow("percent, quality, suffix")
        << QStringLiteral("percent=25,quality=60,suffix=-s") << 1 << QString();
    QTest::newRow("a size and a folder")
        << QStringLiteral("size=640x480,folder=web/small") << 2 << QString();
    QTest::newRow("fit, no enlarging, a format")
        << QStringLiteral("fit=800x600,no-enlarge,format=avif") << 3 << QString();
    QTest::newRow("percent out of range") << QStringLiteral(
        "percent=0") << -1 << QStringLiteral("percent は 1 から 10000 までの整数です");
    QTest::newRow("no-enlarge without fit") << QStringLiteral("size=10x10,no-enlarge") << -1
                                            << QStringLiteral("no-enlarge は fit と指定します");
    QTest::newRow("a format glaro does not write") << QStringLiteral(
        "format=gif") << -1 << QStringLiteral("format は出力できる形式か auto です");
    // Two different size items are refused together, even though each would read well alone. The
    // row with quality twice covers the other case, the same item repeated.
    QTest::newRow("a size given twice")
        << QStringLiteral("size=1x1,fit=2x2") << -1
        << QStringLiteral("percent、size、fit はどれか1つだけ指定できます");
    QTest::newRow("a size out of range") << QStringLiteral(
        "fit=0x10") << -1 << QStringLiteral("fit は 幅x高さ で、1x1 から 65535x65535 までです");
    QTest::newRow("an item given twice") << QStringLiteral("quality=1,quality=2") << -1
                                         << QStringLiteral("quality が2回指定されています");
    QTest::newRow("an unknown item")
        << QStringLiteral("colour=red") << -1 << QStringLiteral("colour という項目はありません");
    QTest::newRow("a folder above the output folder") << QStringLiteral(
        "folder=../up") << -1 << QStringLiteral("folder は出力先ディレクトリの下のフォルダです");
    // The text is 257 bytes long, 7 for "folder=" and 250 for the name.
    QTest::newRow("longer than a preset keeps")
        << QStringLiteral("folder=") + QString(250, QLatin1Char('a')) << -1
        << QStringLiteral("長すぎます");
}

void PagesTest::variantEditorShowsOneOutputTwoWays()
{
    QFETCH(QString, strSpec);
    QFETCH(int, nSize);
    QFETCH(QString, strReason);
    QWidget owner;
    CVariantDlg dlg({}, &owner);
    dlg.SpecEdit()->setText(strSpec);
    // setText does not send textEdited, which Qt keeps for changes made by the user, so the signal
    // is sent by hand to stand for typing.
    emit dlg.SpecEdit()->textEdited(strSpec);
    auto* pOk = dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QCOMPARE(dlg.IsValid(), nSize >= 0);
    QCOMPARE(pOk->isEnabled(), nSize >= 0);
    // For a text that does not read, the reason is all there is to check; the fields have nothing
    // definite to show.
    if (nSize < 0) {
        QVERIFY2(dlg.Reason().contains(strReason), qPrintable(dlg.Reason()));
        return;
    }
    QVERIFY(dlg.Reason().isEmpty());
    QCOMPARE(dlg.SizeChoice()->currentIndex(), nSize);
    // Reading a text into the fields must not rewrite it: it comes back exactly as typed.
    QCOMPARE(dlg.Spec(), strSpec.toStdString());
    // The fields made into a text again give the same output.
    emit dlg.SizeChoice()->currentIndexChanged(nSize);
    // The signal sent above, without any change of the choice, makes the editor build its text
    // from the fields. Both texts are then parsed and the outputs compared, because the same
    // output may be spelled in more than one way.
    OutputVariant fromText;
    OutputVariant fromFields;
    std::string strError;
    QVERIFY(ParseVariantSpec(strSpec.toStdString(), fromText, strError));
    QVERIFY2(ParseVariantSpec(dlg.Spec(), fromFields, strError), dlg.Spec().c_str());
    QVERIFY(fromFields == fromText);
}

void PagesTest::variantEditorMakesTextFromFields()
{
    QWidget owner;
    CVariantDlg dlg({}, &owner);
    // Choice 3 is the fitting, which the no-enlarge box set below belongs to.
    dlg.SizeChoice()->setCurrentIndex(3);
    dlg.findChild<QSpinBox*>(QStringLiteral("variantWidth"))->setValue(1200);
    dlg.findChild<QSpinBox*>(QStringLiteral("variantHeight"))->setValue(900);
    dlg.findChild<QCheckBox*>(QStringLiteral("variantNoEnlarge"))->setChecked(true);
    auto* pFormat = dlg.findChild<QComboBox*>(QStringLiteral("variantFormat"));
    // The format is found by its shown name, so the test does not depend on its place in the list.
    pFormat->setCurrentIndex(pFormat->findText(QStringLiteral("JPEG XL")));
    dlg.findChild<QSpinBox*>(QStringLiteral("variantQuality"))->setValue(85);
    auto* pSuffix = dlg.findChild<QLineEdit*>(QStringLiteral("variantSuffix"));
    // Typed by key events, which send textEdited as a user's typing does; a plain setText would
    // not.
    TypeText(pSuffix, QStringLiteral("-大"));
    // The items come in the order size, no-enlarge, format, quality, suffix, whatever order the
    // fields were filled in. The format shown as "JPEG XL" is written as "jxl".
    QCOMPARE(dlg.Spec(), std::string("fit=1200x900,no-enlarge,format=jxl,quality=85,suffix=-大"));
    QVERIFY(dlg.IsValid());
    // A suffix with '/' does not read: the text shows what the fields say, OK waits.
    TypeText(pSuffix, QStringLiteral("/x"));
    // The bad suffix is still carried into the text, so the user sees what is refused next to the
    // reason for it.
    QVERIFY(!dlg.IsValid());
    QVERIFY2(dlg.Reason().contains(
                 QStringLiteral("suffix は「/」を含まない 1 から 64 バイトの文字です")),
        qPrintable(dlg.Reason()));
    QCOMPARE(dlg.Spec(), std::string("fit=1200x900,no-enlarge,format=jxl,quality=85,suffix=-大/x"));
    // Back to the run's own size: no-enlarge goes with fit.
    dlg.SizeChoice()->setCurrentIndex(0);
    // clear() is a change by the program and sends no textEdited, hence the signal sent by hand on
    // the next line. An emptied suffix drops its item from the text altogether.
    pSuffix->clear();
    emit pSuffix->textEdited(QString());
    QCOMPARE(dlg.Spec(), std::string("format=jxl,quality=85"));
    QVERIFY(dlg.IsValid());
}

// Rows are added, edited and removed; the list's order is the preset's; at most kMaxVariants.
void PagesTest::variantListAddsEditsAndRemoves()
{
    WindowUnderTest window;
    QVERIFY(AddVariant(window, QStringLiteral("percent=50")));
    QVERIFY(AddVariant(window, QStringLiteral("fit=256x256,folder=thumbs")));
    QVERIFY(AddVariant(window, QStringLiteral("format=webp,suffix=-w")));
    auto* pList = Ctl<QListWidget>(window, kIdVariants);
    QCOMPARE(pList->count(), 3);

    // Edit the first row: its editor starts from its text.
    pList->setCurrentRow(0);
    std::string strStart;
    // The click further down opens a modal editor and returns when that closes, so the actions
    // inside it must be queued beforehand. If no editor appears, strStart stays empty and the
    // comparison after the click fails.
    WhenEventsRun([&] {
        auto* pEditor = qobject_cast<CVariantDlg*>(QApplication::activeModalWidget());
        if (pEditor == nullptr)
            return;
        strStart = pEditor->Spec();
        pEditor->SpecEdit()->setText(QStringLiteral("percent=75"));
        emit pEditor->SpecEdit()->textEdited(QStringLiteral("percent=75"));
        pEditor->accept();
    });
    Ctl<QPushButton>(window, kIdEditVariant)->click();
    QCOMPARE(strStart, std::string("percent=50"));
    // An editor left with a text that does not read changes nothing.
    pList->setCurrentRow(1);
    // The editor is accepted in code here, which goes past the disabled OK button. The row must
    // keep its old text all the same.
    WhenEventsRun([&] {
        auto* pEditor = qobject_cast<CVariantDlg*>(QApplication::activeModalWidget());
        if (pEditor == nullptr)
            return;
        pEditor->SpecEdit()->setText(QStringLiteral("percent=0"));
        emit pEditor->SpecEdit()->textEdited(QStringLiteral("percent=0"));
        pEditor->accept();
    });
    Ctl<QPushButton>(window, kIdEditVariant)->click();
    pList->setCurrentRow(2);
    Ctl<QPushButton>(window, kIdRemoveVariant)->click();
    // The first row carries the edit, the second is as it was added and the third is gone, in the
    // order of the list.
    QCOMPARE(window.pDlg->GatherExtraSettings().vecVariants,
        (std::vector<std::string>{"percent=75", "fit=256x256,folder=thumbs"}));
    QCOMPARE(window.pDlg->GatherRunSettings().vecVariants.size(), std::size_t(2));

    // Fills the list to its limit. The number comes from the current count, so with two rows left
    // the added ones are percent=3, percent=4 and so on, each different.
    while (pList->count() < static_cast<int>(kMaxVariants))
        QVERIFY(AddVariant(window, QStringLiteral("percent=%1").arg(pList->count() + 1)));
    QVERIFY(!Ctl<QPushButton>(window, kIdAddVariant)->isEnabled());
    // At the limit adding must fail as well, and the count checked next shows that nothing slipped
    // in.
    QVERIFY(!AddVariant(window, QStringLiteral("percent=99")));
    QCOMPARE(window.pDlg->GatherExtraSettings().vecVariants.size(), kMaxVariants);
}

// The pattern's field lists its tokens in its tooltip and marks a text that is no pattern; an
// empty field leaves renaming as it was.
void PagesTest::namePatternFieldSaysWhatItTakes()
{
    WindowUnderTest window;
    auto* pPattern = Ctl<QLineEdit>(window, kIdNamePattern);
    // A sample of tokens, some with a format after the colon, must each appear in the tooltip
    // literally.
    for (const char* pszToken :
        {"{name}", "{ext}", "{w}", "{h}", "{variant}", "{n:4}", "{date:%Y-%m-%d}", "{camera}"})
        QVERIFY2(pPattern->toolTip().contains(QString::fromLatin1(pszToken)), pszToken);
    QVERIFY(!pPattern->toolTip().contains(QStringLiteral("使えません")));
    // The misspelled token is set by the program, so the mark must follow any change of the text,
    // not just typing. A valid pattern then has to take the mark away again.
    pPattern->setText(QStringLiteral("{nmae}"));
    QVERIFY(pPattern->toolTip().contains(QStringLiteral("使えません")));
    pPattern->setText(QStringLiteral("{date:%Y}/{name}"));
    QVERIFY(!pPattern->toolTip().contains(QStringLiteral("使えません")));
    QCOMPARE(window.pDlg->GatherRunSettings().strNamePattern, std::string("{date:%Y}/{name}"));
    // With the pattern empty, the rename check box alone decides, and its setting must reach the
    // run unchanged.
    pPattern->clear();
    Ctl<QCheckBox>(window, kIdRename)->setChecked(true);
    const ConvertSettings settings = window.pDlg->GatherRunSettings();
    QVERIFY(settings.strNamePattern.empty());
    QVERIFY(settings.bRename);
}

WINDOW_TEST_SUITE(PagesTest, "pages")
#include "PagesTest.moc"
