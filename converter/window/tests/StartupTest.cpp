// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the settings file is checked, created or repaired, and the start-up record is shown.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

#include "ConvertDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"

namespace {

QString EditText(const QWidget* pRoot, int nId)
{
    return FindControl<QLineEdit>(pRoot, nId)->text();
}

// The radio buttons of one group that are checked, by id.
QList<int> CheckedRadios(const QWidget* pRoot, std::initializer_list<int> ids)
{
    QList<int> checked;
    for (const int nId : ids) {
        if (FindControl<QRadioButton>(pRoot, nId)->isChecked())
            checked << nId;
    }
    return checked;
}

}  // namespace

class StartupTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void withoutFileCreatesDefaultsAndShowsThem();
    void shortFileKeepsWhatArrivedAndIsCompleted();
    void damagedFileShowsSafely();
    void listingStopsAtIncompleteSlot();
};

void StartupTest::withoutFileCreatesDefaultsAndShowsThem()
{
    WindowUnderTest window;
    const CConvertDlg* pDlg = window.pDlg.get();

    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), RecordBytes(SettingsRecord{}));
    QVERIFY(window.msgBox.m_vecBoxes.empty());

    QCOMPARE(EditText(pDlg, kIdPercent), QStringLiteral("50"));
    QCOMPARE(EditText(pDlg, kIdWidth), QStringLiteral("400"));
    QCOMPARE(EditText(pDlg, kIdHeight), QStringLiteral("300"));
    QCOMPARE(EditText(pDlg, kIdInput), QString());
    QCOMPARE(EditText(pDlg, kIdOutput), QString());
    QCOMPARE(FindControl<QSlider>(pDlg, kIdQuality)->value(), 50);
    QCOMPARE(EditText(pDlg, kIdQualityText), QStringLiteral("50"));
    QCOMPARE(EditText(pDlg, kIdAddedText), QStringLiteral("s_"));
    QCOMPARE(CheckedRadios(pDlg, {kIdByPercent, kIdBySize}), QList<int>{kIdByPercent});
    QCOMPARE(CheckedRadios(pDlg, {kIdBmp, kIdJpeg, kIdAutoFormat}), QList<int>{kIdAutoFormat});
    QVERIFY(FindControl<QCheckBox>(pDlg, kIdHtml)->isChecked());
    QVERIFY(!FindControl<QCheckBox>(pDlg, kIdOpenAfter)->isChecked());
    QVERIFY(FindControl<QCheckBox>(pDlg, kIdRename)->isChecked());
    QCOMPARE(FindControl<QComboBox>(pDlg, kIdTemplate)->currentIndex(), 0);
    QCOMPARE(FindControl<QComboBox>(pDlg, kIdPosition)->currentIndex(), 0);

    // The rules that tie controls together hold for the defaults.
    QVERIFY(FindControl<QComboBox>(pDlg, kIdTemplate)->isEnabled());
    QVERIFY(FindControl<QCheckBox>(pDlg, kIdOpenAfter)->isEnabled());
    QVERIFY(FindControl<QComboBox>(pDlg, kIdPosition)->isEnabled());
    QVERIFY(!FindControl<QLineEdit>(pDlg, kIdAddedText)->isReadOnly());
    QVERIFY(!FindControl<QLineEdit>(pDlg, kIdQualityText)->isReadOnly());
    QVERIFY(!FindControl<QLineEdit>(pDlg, kIdPercent)->isReadOnly());
    QVERIFY(FindControl<QLineEdit>(pDlg, kIdWidth)->isReadOnly());
    QVERIFY(FindControl<QLineEdit>(pDlg, kIdHeight)->isReadOnly());

    // An empty preset list; the first page is current.
    auto* pPresets = FindControl<QComboBox>(pDlg, kIdPresets);
    QCOMPARE(pPresets->count(), 0);
    QCOMPARE(pPresets->currentIndex(), -1);
    QCOMPARE(pDlg->CurrentTab(), 0);
    QCOMPARE(FindControl<QTabWidget>(pDlg, kIdTabs)->currentIndex(), 0);
    QCOMPARE(pDlg->windowTitle(), QStringLiteral("Zelmora"));
}

void StartupTest::shortFileKeepsWhatArrivedAndIsCompleted()
{
    // 16 bytes of integers, then 84 bytes of the output folder, no terminator.
    SettingsRecord stored;
    stored.percent = 77;
    stored.quality = 33;
    stored.height = 120;
    stored.width = 160;
    const QByteArray folder(84, 'f');
    std::memcpy(stored.outputFolder, folder.constData(), static_cast<std::size_t>(folder.size()));
    WriteAll(QStringLiteral("glaro.ini"), RecordBytes(stored).left(100));

    WindowUnderTest window;
    const CConvertDlg* pDlg = window.pDlg.get();

    QCOMPARE(EditText(pDlg, kIdPercent), QStringLiteral("77"));
    QCOMPARE(FindControl<QSlider>(pDlg, kIdQuality)->value(), 33);
    QCOMPARE(EditText(pDlg, kIdQualityText), QStringLiteral("33"));
    QCOMPARE(EditText(pDlg, kIdHeight), QStringLiteral("120"));
    QCOMPARE(EditText(pDlg, kIdWidth), QStringLiteral("160"));
    QCOMPARE(EditText(pDlg, kIdOutput), QString::fromLatin1(folder));
    QCOMPARE(EditText(pDlg, kIdAddedText), QStringLiteral("s_"));  // a later field: its default
    QCOMPARE(CheckedRadios(pDlg, {kIdBmp, kIdJpeg, kIdAutoFormat}), QList<int>{kIdAutoFormat});

    const QByteArray file = ReadAll(QStringLiteral("glaro.ini"));
    QCOMPARE(file.size(), qsizetype(kSettingsRecordSize));
    QCOMPARE(file.left(100), RecordBytes(stored).left(100));
    QCOMPARE(file.mid(100, 16), QByteArray(16, '\0'));  // the rest of the folder text is empty
}

void StartupTest::damagedFileShowsSafely()
{
    // Values no control can show, texts without terminators and a preset name of 127 bytes.
    SettingsRecord rec;
    rec.quality = 500;
    rec.format = 7;
    rec.resizeMode = -3;
    rec.templateType = 9;
    rec.addedTextPosition = -1;
    std::memset(rec.inputFolder, 'i', sizeof rec.inputFolder);
    std::memset(rec.addedText, 'a', sizeof rec.addedText);
    std::memset(rec.preset, 0xE3, sizeof rec.preset);  // byte 0 set: a named slot
    QByteArray bytes = RecordBytes(rec);
    bytes += QByteArray(700, '\xFF');  // and a broken slot 1
    WriteAll(QStringLiteral("glaro.ini"), bytes);

    WindowUnderTest window;
    const CConvertDlg* pDlg = window.pDlg.get();

    QCOMPARE(FindControl<QSlider>(pDlg, kIdQuality)->value(), 100);
    QCOMPARE(EditText(pDlg, kIdQualityText), QStringLiteral("100"));
    QCOMPARE(CheckedRadios(pDlg, {kIdBmp, kIdJpeg, kIdAutoFormat}), QList<int>{});
    QCOMPARE(CheckedRadios(pDlg, {kIdByPercent, kIdBySize}), QList<int>{});
    QCOMPARE(FindControl<QComboBox>(pDlg, kIdTemplate)->currentIndex(), -1);
    QCOMPARE(FindControl<QComboBox>(pDlg, kIdPosition)->currentIndex(), -1);
    QCOMPARE(EditText(pDlg, kIdInput).toUtf8(), QByteArray(1023, 'i'));
    QVERIFY(EditText(pDlg, kIdAddedText).toUtf8().size() <= 11);

    // The one listed name is cut to its 40 bytes.
    auto* pPresets = FindControl<QComboBox>(pDlg, kIdPresets);
    QCOMPARE(pPresets->count(), 1);
    QCOMPARE(pDlg->PresetName(0), pPresets->itemText(0));
    QVERIFY(pDlg->PresetName(0).size() <= int(kPresetNameMax));

    // What the window gathers back is a record the store can hold.
    const SettingsRecord gathered = pDlg->GatherSettings();
    QCOMPARE(gathered.format, 7);  // kept as read; no radio shows it
    QCOMPARE(gathered.templateType, -1);
    QCOMPARE(std::strlen(gathered.inputFolder), std::size_t(1023));
}

void StartupTest::listingStopsAtIncompleteSlot()
{
    // Slots 0 and 1 named, slot 2 cut short, slot 3 would be named but is never reached.
    QByteArray bytes = RecordBytes(NamedRecord("zeta", 11)) + RecordBytes(NamedRecord("Alpha", 22));
    bytes += RecordBytes(NamedRecord("gamma", 33)).left(kIdWidth);
    WriteAll(QStringLiteral("glaro.ini"), bytes);

    WindowUnderTest window;
    const CConvertDlg* pDlg = window.pDlg.get();
    auto* pPresets = FindControl<QComboBox>(pDlg, kIdPresets);
    QCOMPARE(pPresets->count(), 2);
    QCOMPARE(pPresets->itemText(0), QStringLiteral("Alpha"));
    QCOMPARE(pPresets->itemText(1), QStringLiteral("zeta"));
    QCOMPARE(pPresets->currentIndex(), 0);
    QCOMPARE(EditText(pDlg, kIdPercent), QStringLiteral("22"));  // slot 1, first in the list
    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), bytes);  // nothing repaired beyond slot 0
}

WINDOW_TEST_SUITE(StartupTest, "startup")
#include "StartupTest.moc"
