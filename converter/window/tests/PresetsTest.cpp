// SPDX-License-Identifier: GPL-3.0-or-later
// Presets: the start-up choice, saving, overwriting, the ten-slot limit, deleting, selecting; the
// names table and "glaro.ini" agree after every action.

#include "store/Presets.h"

#include <functional>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include "CliOptions.h"
#include "ConvertDlg.h"
#include "VariantDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"
#include "converter/ConvertEngine.h"
#include "converter/OutputVariant.h"
#include "store/ExtraSettings.h"

// QFETCH and addColumn need this to carry ExtraSettings in a data row. It specialises a Qt
// template, so it must stand at global scope and before the first test that uses such a column.
Q_DECLARE_METATYPE(ExtraSettings)

namespace {

// The window comes in as const, yet the combo box is handed out writable, so the reading helpers
// and the tests that drive the list can share this one lookup.
QComboBox* Presets(const WindowUnderTest& window)
{
    return FindControl<QComboBox>(window.pDlg.get(), kIdPresets);
}

QLineEdit* Edit(const WindowUnderTest& window, int nId)
{
    return FindControl<QLineEdit>(window.pDlg.get(), nId);
}

// Takes the user's route: type a name, press the button. setEditText() changes the text but not
// the current index, so the name may be a listed one, a new one or empty. click() returns only
// after the button's handlers have run, so the text has to be set first and the result can be
// checked right after.
void Save(WindowUnderTest& window, const QString& strName)
{
    Presets(window)->setEditText(strName);
    FindControl<QPushButton>(window.pDlg.get(), kIdSavePreset)->click();
}

// Deletes whatever name stands in the combo box's edit field. The handlers run inside click(), so
// a test that expects the question must put its answer in m_dequeAnswers before calling this.
void Delete(WindowUnderTest& window)
{
    FindControl<QPushButton>(window.pDlg.get(), kIdDeletePreset)->click();
}

// Gives the entries in the order the list shows them, which is not slot order. Several tests
// compare that order directly. The typed text is not included.
QStringList ListedNames(const WindowUnderTest& window)
{
    QStringList names;
    for (int n = 0; n < Presets(window)->count(); ++n)
        names << Presets(window)->itemText(n);
    return names;
}

// The first byte of preset marks the slot as taken; the UTF-8 name starts at the second byte and
// runs to a zero. A free slot gives a null string, which compares equal to the empty name the
// table gives for it.
QString SlotName(const SettingsRecord& rec)
{
    if (rec.preset[0] == 0)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(rec.preset + 1));
}

// The names table, the file's slots and the list tell the same story.
void VerifyTableFileAndList(const WindowUnderTest& window)
{
    // A failing QCOMPARE here returns from this helper only and the calling test goes on, which is
    // why the tests call it as their last step.
    const qint64 nFileSize = QFileInfo(QStringLiteral("glaro.ini")).size();
    QStringList tableNames;
    for (int k = 0; k < kSettingsSlotCount; ++k) {
        const QString strName = window.pDlg->PresetName(k);
        // The file may hold fewer slots than the table. With two records, k = 0 and 1 are read and
        // compared; for k = 2 the offset equals the file size, so nothing is read and the table's
        // name must be empty.
        if (k * qint64(kSettingsRecordSize) < nFileSize)
            QCOMPARE(SlotName(ReadSlot(k)), strName);
        else
            QVERIFY(strName.isEmpty());
        if (!strName.isEmpty())
            tableNames << strName;
    }
    // The list is ordered ignoring case and the table by slot, so both are brought into one order
    // before comparing. A name missing on one side, or present twice, still shows as a difference.
    QStringList listed = ListedNames(window);
    listed.sort();
    tableNames.sort();
    QCOMPARE(listed, tableNames);
}

// Returns a reference into the fake's vector, so it holds only until another box is shown or the
// vector is cleared. With no box shown it returns an empty stand-by entry, since back() on an
// empty vector is undefined. That entry has the Error icon, so a test for an error box must also
// compare the text or the count.
const ShownBox& LastBox(const WindowUnderTest& window)
{
    static const ShownBox none{nullptr, IMessageBox::Icon::Error, {}, {}, {}};
    return window.msgBox.m_vecBoxes.empty() ? none : window.msgBox.m_vecBoxes.back();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without the ending runs once for each row. The tests count
// on not finding an earlier test's glaro.ini: some expect exactly one default record after a
// refused save. Because Q_OBJECT stands in a .cpp file, the moc output has to be included at the
// end.
class PresetsTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void saveNewNameWritesLowestFreeSlot();
    void saveExistingNameOverwritesItsSlot();
    void typingAListedNameLoadsNothing();
    void elevenNamesRefused();
    void saveWithoutNameRefused();
    void folderTooLongForItsFieldRefused();
    void nameDifferingOnlyInCaseIsNewPreset();
    void deleteAsksAndFreesSlot_data();
    void deleteAsksAndFreesSlot();
    void deleteWithNothingSelected();
    void deleteActsOnTheTypedName_data();
    void deleteActsOnTheTypedName();
    void deletedSlotIsReusedFirst();
    void startupChoosesFirstNameIgnoringCase();
    void selectingLoadsPreset();
    void newSettingsTravelWithThePreset();
    void outputSettingsReachTheCommandLine_data();
    void outputSettingsReachTheCommandLine();
    void savingKeepsWhatTheWindowDoesNotChange_data();
    void savingKeepsWhatTheWindowDoesNotChange();
};

void PresetsTest::saveNewNameWritesLowestFreeSlot()
{
    WindowUnderTest window;
    // The default is 50, so a 25 in the slot can only have come from the control.
    Edit(window, kIdPercent)->setText(QStringLiteral("25"));
    Edit(window, kIdOutput)->setText(QStringLiteral("/出力/先"));
    Save(window, QStringLiteral("写真A"));

    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Information);
    QCOMPARE(LastBox(window).strText, QStringLiteral("設定 \"写真A\" を保存しました。"));
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の保存"));
    QCOMPARE(LastBox(window).pOwner, static_cast<QWidget*>(window.pDlg.get()));

    // Slot 0 holds the gathered values under the name; the file stays one slot long.
    SettingsRecord expected = window.pDlg->GatherSettings();
    // GatherSettings() supplies the values, and the test adds the mark and the name itself. The
    // comparison below is byte for byte, and memcpy writes no end zero, so the bytes behind the
    // name must already be zero. "写真A" takes 3 + 3 + 1 = 7 bytes, at positions 1 to 7 of preset.
    expected.preset[0] = 1;
    std::memcpy(expected.preset + 1, "写真A", std::strlen("写真A"));
    // Comparing the whole file with one record also fixes its length: an appended second slot
    // would fail here.
    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), RecordBytes(expected));
    QCOMPARE(ReadSlot(0).percent, 25);
    QCOMPARE(QString::fromUtf8(ReadSlot(0).outputFolder), QStringLiteral("/出力/先"));

    QCOMPARE(ListedNames(window), QStringList{QStringLiteral("写真A")});
    QCOMPARE(Presets(window)->currentIndex(), 0);
    VerifyTableFileAndList(window);
}

void PresetsTest::saveExistingNameOverwritesItsSlot()
{
    WindowUnderTest window;
    // "b" goes to slot 0 and "a" to slot 1, while the list shows "a" first. Row and slot therefore
    // differ, and a save that mistook the row for the slot would overwrite "a".
    Save(window, QStringLiteral("b"));
    Save(window, QStringLiteral("a"));
    Edit(window, kIdPercent)->setText(QStringLiteral("30"));
    Save(window, QStringLiteral("b"));

    QCOMPARE(ListedNames(window), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(ReadSlot(0).percent, 30);
    QCOMPARE(SlotName(ReadSlot(0)), QStringLiteral("b"));
    // Slot 1 belongs to "a", saved before the percentage was changed, so it must still hold the
    // default of 50.
    QCOMPARE(ReadSlot(1).percent, 50);
    QCOMPARE(QFileInfo(QStringLiteral("glaro.ini")).size(), qint64(2 * kSettingsRecordSize));
    VerifyTableFileAndList(window);
}

// Typing a listed name is no choice from the list: leaving the field (for 保存) or pressing
// Enter keeps the values in the controls, which the save then stores and the run uses.
void PresetsTest::typingAListedNameLoadsNothing()
{
    // The two presets hold different percentages, so loading either one by mistake would show as
    // 11 or 22 in the field.
    WriteAll(QStringLiteral("glaro.ini"),
        RecordBytes(NamedRecord("a", 11)) + RecordBytes(NamedRecord("b", 22)));
    WindowUnderTest window;
    window.pDlg->show();
    // Simulated keys and focus changes reach the controls as a user's would only when the window
    // is active, so the test waits for that before typing.
    window.pDlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.pDlg.get()));
    QCOMPARE(Presets(window)->currentText(), QStringLiteral("a"));
    Edit(window, kIdPercent)->setText(QStringLiteral("77"));

    QComboBox* pPresets = Presets(window);
    pPresets->setFocus();
    // Typing replaces the selected text; without the selection "b" would be added to "a" and give
    // a name that is not listed.
    pPresets->lineEdit()->selectAll();
    QTest::keyClicks(pPresets, QStringLiteral("b"));
    auto* pSave = FindControl<QPushButton>(window.pDlg.get(), kIdSavePreset);
    // A mouse press can take the focus from the combo box as a user's would, whereas click(), as
    // used in Save(), leaves the focus alone. Leaving the field is the very step being tested.
    QTest::mouseClick(pSave, Qt::LeftButton);
    QCOMPARE(Edit(window, kIdPercent)->text(), QStringLiteral("77"));
    // Slot 1 held 22 for "b". The 77 shows that the save stored the control's value and did not
    // load the preset first.
    QCOMPARE(ReadSlot(1).percent, 77);
    QCOMPARE(ListedNames(window), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // 66 differs from the 11 stored for "a" and from the 77 just saved, so the check after Enter
    // can tell which value survived.
    Edit(window, kIdPercent)->setText(QStringLiteral("66"));
    pPresets->setFocus();
    pPresets->lineEdit()->selectAll();
    QTest::keyClicks(pPresets, QStringLiteral("a"));
    QTest::keyClick(pPresets, Qt::Key_Return);  // runs; the empty input folder ends the run
    QCOMPARE(Edit(window, kIdPercent)->text(), QStringLiteral("66"));
    // The complaint about the input folder shows that Enter really started a run, so the unchanged
    // 66 is not just the result of a key that did nothing.
    QCOMPARE(window.msgBox.m_vecBoxes.back().strCaption, QStringLiteral("入力フォルダの指定"));
    VerifyTableFileAndList(window);
}

void PresetsTest::elevenNamesRefused()
{
    WindowUnderTest window;
    for (int n = 0; n < 10; ++n) {
        // Each preset gets its own percentage, so a value that lands in the wrong slot is noticed:
        // name7 must be in slot 7 with 17.
        Edit(window, kIdPercent)->setText(QString::number(10 + n));
        Save(window, QStringLiteral("name%1").arg(n));
    }
    for (int k = 0; k < 10; ++k) {
        QCOMPARE(SlotName(ReadSlot(k)), QStringLiteral("name%1").arg(k));
        QCOMPARE(ReadSlot(k).percent, 10 + k);
    }
    const QByteArray before = ReadAll(QStringLiteral("glaro.ini"));
    // The ten saves have shown boxes of their own. Clearing them makes the count below mean the
    // refusal alone.
    window.msgBox.m_vecBoxes.clear();

    Save(window, QStringLiteral("eleventh"));
    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Error);
    QCOMPARE(LastBox(window).strText, QStringLiteral("設定は最大１０件までです。"));
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の追加"));
    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), before);
    QCOMPARE(Presets(window)->count(), 10);
    QVERIFY(!ListedNames(window).contains(QStringLiteral("eleventh")));

    // A listed name can still be saved when all slots are taken.
    Save(window, QStringLiteral("name4"));
    // The caption tells the outcomes apart: 設定の追加 belongs to the refusal for lack of a slot, 設定の保存
    // to a save. Overwriting needs no free slot, so the limit must not be tested before the name
    // is looked up.
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の保存"));
    VerifyTableFileAndList(window);
}

void PresetsTest::saveWithoutNameRefused()
{
    WindowUnderTest window;
    Save(window, QString());
    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Error);
    QCOMPARE(LastBox(window).strText, QStringLiteral("設定の名称が入力されていません。"));
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の変更"));
    // After the refusal the file is one default record, not an empty file. Such a record counts as
    // a free slot, so the list stays empty.
    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), RecordBytes(SettingsRecord{}));
    QCOMPARE(Presets(window)->count(), 0);
}

void PresetsTest::folderTooLongForItsFieldRefused()
{
    WindowUnderTest window;
    // A chosen or dropped folder bypasses the edit's byte limit.
    Edit(window, kIdOutput)->setText(QStringLiteral("/") + QString(1100, QLatin1Char('d')));
    // The folder is 1 + 1100 = 1101 bytes long. The save has to refuse it as a whole and not store
    // a shortened path, which would name another folder.
    Save(window, QStringLiteral("long"));
    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Error);
    QCOMPARE(LastBox(window).strText,
        QStringLiteral("フォルダ名が長すぎるため、設定を保存できません。"));
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の保存"));
    // Comparing the full record shows that neither the name nor part of the folder was written
    // before the refusal.
    QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), RecordBytes(SettingsRecord{}));
}

void PresetsTest::nameDifferingOnlyInCaseIsNewPreset()
{
    WindowUnderTest window;
    Edit(window, kIdPercent)->setText(QStringLiteral("11"));
    // Names are ordered ignoring case but told apart by case. The second save must therefore take
    // slot 1 and leave the 11 in slot 0 as it is.
    Save(window, QStringLiteral("Photo"));
    Edit(window, kIdPercent)->setText(QStringLiteral("22"));
    Save(window, QStringLiteral("PHOTO"));

    QCOMPARE(LastBox(window).strText, QStringLiteral("設定 \"PHOTO\" を保存しました。"));
    QCOMPARE(SlotName(ReadSlot(0)), QStringLiteral("Photo"));
    QCOMPARE(ReadSlot(0).percent, 11);
    QCOMPARE(SlotName(ReadSlot(1)), QStringLiteral("PHOTO"));
    QCOMPARE(ReadSlot(1).percent, 22);
    QCOMPARE(Presets(window)->count(), 2);
    // The box must show the name just saved, not the entry that matches it when case is ignored.
    QCOMPARE(Presets(window)->currentText(), QStringLiteral("PHOTO"));
    VerifyTableFileAndList(window);
}

void PresetsTest::deleteAsksAndFreesSlot_data()
{
    QTest::addColumn<bool>("bYes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void PresetsTest::deleteAsksAndFreesSlot()
{
    QFETCH(bool, bYes);
    WindowUnderTest window;
    // "keep" takes slot 0 and "gone" slot 1. The last name saved stays in the edit field, so
    // Delete() acts on "gone" without a selection step.
    Save(window, QStringLiteral("keep"));
    Edit(window, kIdPercent)->setText(QStringLiteral("77"));
    Save(window, QStringLiteral("gone"));
    const QByteArray before = ReadAll(QStringLiteral("glaro.ini"));

    window.msgBox.m_dequeAnswers = {bYes};
    Delete(window);

    // The question must be the last box for both answers: a box shown after the deletion or after
    // a No would appear here in its place.
    const ShownBox& question = LastBox(window);
    QCOMPARE(question.icon, IMessageBox::Icon::Question);
    QCOMPARE(question.strText, QStringLiteral("設定 \"gone\" を削除しますか？"));
    QCOMPARE(question.strCaption, QStringLiteral("削除の確認"));
    if (bYes) {
        QCOMPARE(ListedNames(window), QStringList{QStringLiteral("keep")});
        // In an editable combo box the index and the text are independent, so both are checked. A
        // name left in the field would be the target of the next deletion.
        QCOMPARE(Presets(window)->currentIndex(), -1);
        QCOMPARE(Presets(window)->currentText(), QString());
        // Skipping slot 0 must leave exactly one default record. This shows both that the slot was
        // reset and that the file was not shortened.
        QCOMPARE(ReadAll(QStringLiteral("glaro.ini")).mid(int(kSettingsRecordSize)),
            RecordBytes(SettingsRecord{}));  // slot 1: the defaults, free
        QCOMPARE(Edit(window, kIdPercent)->text(),
            QStringLiteral("77"));  // the controls keep their values
    } else {
        QCOMPARE(
            ListedNames(window), (QStringList{QStringLiteral("gone"), QStringLiteral("keep")}));
        // A No must leave every byte as it was, not just the names.
        QCOMPARE(ReadAll(QStringLiteral("glaro.ini")), before);
    }
    VerifyTableFileAndList(window);
}

void PresetsTest::deleteWithNothingSelected()
{
    WindowUnderTest window;
    Delete(window);  // empty list
    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Error);
    QCOMPARE(LastBox(window).strText, QStringLiteral("設定を削除できません。"));
    QCOMPARE(LastBox(window).strCaption, QStringLiteral("設定の削除"));

    // After a deletion nothing is selected either.
    Save(window, QStringLiteral("x"));
    window.msgBox.m_dequeAnswers = {true};
    Delete(window);
    // Removes the boxes of the save and of the first deletion. The second deletion has no answer
    // queued, because it must be refused without a question.
    window.msgBox.m_vecBoxes.clear();
    Delete(window);
    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(LastBox(window).strText, QStringLiteral("設定を削除できません。"));
}

void PresetsTest::deleteActsOnTheTypedName_data()
{
    // The expected list also tells which box is expected: one name left means the question was
    // asked and answered, two mean the deletion was refused.
    QTest::addColumn<QString>("strTyped");
    QTest::addColumn<QStringList>("listLeft");  // after answering Yes; empty text: no question
    QTest::newRow("another listed name") << QStringLiteral("Zed") << QStringList{"Alpha"};
    QTest::newRow("an unlisted name") << QStringLiteral("Nobody") << QStringList{"Alpha", "Zed"};
    QTest::newRow("a listed name in other case")
        << QStringLiteral("alpha") << QStringList{"Alpha", "Zed"};
}

void PresetsTest::deleteActsOnTheTypedName()
{
    QFETCH(QString, strTyped);
    QFETCH(QStringList, listLeft);
    WindowUnderTest window;
    Save(window, QStringLiteral("Zed"));
    Save(window, QStringLiteral("Alpha"));
    // Selects "Alpha" and then changes only the text, so index and text disagree. A deletion that
    // went by the index would remove "Alpha"; typing "Zed" must remove "Zed".
    Presets(window)->setCurrentIndex(Presets(window)->findText(QStringLiteral("Alpha")));
    Presets(window)->setEditText(strTyped);
    window.msgBox.m_vecBoxes.clear();
    // Queued for every row, though the refused rows do not use it. If one of them did ask, the Yes
    // would delete a preset and the list check would show it.
    window.msgBox.m_dequeAnswers = {true};

    Delete(window);

    QCOMPARE(window.msgBox.m_vecBoxes.size(), std::size_t(1));
    if (listLeft.size() == 1) {
        QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Question);
        QCOMPARE(LastBox(window).strText,
            QStringLiteral("設定 \"") + strTyped + QStringLiteral("\" を削除しますか？"));
    } else {
        QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Error);
        QCOMPARE(LastBox(window).strText, QStringLiteral("設定を削除できません。"));
    }
    QCOMPARE(ListedNames(window), listLeft);
    VerifyTableFileAndList(window);
}

void PresetsTest::deletedSlotIsReusedFirst()
{
    WindowUnderTest window;
    // The saving order puts slots and rows apart: slots 0 to 4 hold d, c, b, a, e, and the list
    // shows a to e. Deleting row 0 must free slot 3, not slot 0. As "e" still occupies slot 4,
    // this leaves a gap and not a free end.
    for (const char* pszName : {"d", "c", "b", "a", "e"})
        Save(window, QString::fromLatin1(pszName));
    // "a" is in slot 3 and first in the list.
    Presets(window)->setCurrentIndex(0);
    QCOMPARE(Presets(window)->currentText(), QStringLiteral("a"));
    window.msgBox.m_dequeAnswers = {true};
    Delete(window);
    QCOMPARE(SlotName(ReadSlot(3)), QString());

    // The new name must fill the gap at slot 3 instead of going to slot 5 behind "e".
    Save(window, QStringLiteral("z"));
    QCOMPARE(SlotName(ReadSlot(3)), QStringLiteral("z"));
    QCOMPARE(window.pDlg->PresetName(3), QStringLiteral("z"));
    // "z" is last in the list although its slot lies before that of "e": reusing a slot has no
    // influence on the list's order.
    QCOMPARE(ListedNames(window).last(), QStringLiteral("z"));
    VerifyTableFileAndList(window);
}

void PresetsTest::startupChoosesFirstNameIgnoringCase()
{
    // Slot order would choose "B" with 11, and so would an order that puts capitals first (B, C,
    // a). Only an order that ignores case starts with "a" and shows 22.
    WriteAll(QStringLiteral("glaro.ini"),
        RecordBytes(NamedRecord("B", 11)) + RecordBytes(NamedRecord("a", 22))
            + RecordBytes(NamedRecord("C", 33)));
    WindowUnderTest window;
    QCOMPARE(ListedNames(window),
        (QStringList{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(Presets(window)->currentIndex(), 0);
    QCOMPARE(Presets(window)->currentText(), QStringLiteral("a"));
    QCOMPARE(Edit(window, kIdPercent)->text(), QStringLiteral("22"));
    VerifyTableFileAndList(window);
}

void PresetsTest::selectingLoadsPreset()
{
    SettingsRecord second = NamedRecord("second", 44);
    // These three values make loading switch which fields can be edited, not just fill them; the
    // read-only checks further down depend on them.
    second.resizeMode = 1;
    second.format = 0;
    second.rename = 0;
    std::strcpy(second.inputFolder, "/in/二");
    WriteAll(
        QStringLiteral("glaro.ini"), RecordBytes(NamedRecord("first", 11)) + RecordBytes(second));
    WindowUnderTest window;
    QCOMPARE(Edit(window, kIdPercent)->text(), QStringLiteral("11"));

    // The user picks "second" from the list with the keyboard.
    window.pDlg->show();
    window.pDlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.pDlg.get()));
    QComboBox* pPresets = Presets(window);
    pPresets->setFocus();
    // In a focused, closed combo box the Down key moves to the next entry and emits activated(),
    // as a user's choice does. setCurrentIndex() would not emit that signal.
    QTest::keyClick(pPresets, Qt::Key_Down);
    QCOMPARE(pPresets->currentText(), QStringLiteral("second"));
    QVERIFY(FindControl<QPushButton>(window.pDlg.get(), kIdRun)->hasFocus());  // focus goes to 実行
    QCOMPARE(Edit(window, kIdPercent)->text(), QStringLiteral("44"));
    QCOMPARE(Edit(window, kIdInput)->text(), QStringLiteral("/in/二"));
    QVERIFY(Edit(window, kIdQualityText)->isReadOnly());  // BMP
    QVERIFY(!Edit(window, kIdWidth)->isReadOnly());  // by size
    QVERIFY(Edit(window, kIdAddedText)->isReadOnly());  // no renaming
    QCOMPARE(window.pDlg->GatherSettings().resizeMode, 1);
    QVERIFY(window.msgBox.m_vecBoxes.empty());
}

// Fitting, never enlarging, subfolders, orientation and the existing-file choice are saved with a
// preset in the second file (glaro.ini keeps its layout), come back when it is chosen or the
// window starts, reach glaro-cli's preset lookup, and go when it is deleted.
void PresetsTest::newSettingsTravelWithThePreset()
{
    // With true, each of these settings leaves its default; with false, each returns to it.
    // Orientation runs the other way round because it is on by default. Row 2 of the existing-file
    // list stands for ExistingFile::Number.
    const auto SetControls = [](WindowUnderTest& window, bool bOn) {
        FindControl<QRadioButton>(window.pDlg.get(), bOn ? kIdFit : kIdByPercent)->click();
        FindControl<QCheckBox>(window.pDlg.get(), kIdNoEnlarge)->setChecked(bOn);
        FindControl<QCheckBox>(window.pDlg.get(), kIdRecursive)->setChecked(bOn);
        FindControl<QCheckBox>(window.pDlg.get(), kIdOrient)->setChecked(!bOn);
        FindControl<QComboBox>(window.pDlg.get(), kIdExisting)->setCurrentIndex(bOn ? 2 : 0);
    };
    ExtraSettings saved;
    saved.bFit = true;
    saved.bNoEnlarge = true;
    saved.bRecursive = true;
    saved.bOrient = false;
    saved.existing = ExistingFile::Number;
    {
        WindowUnderTest window;
        Save(window, QStringLiteral("plain"));
        SetControls(window, true);
        Edit(window, kIdWidth)->setText(QStringLiteral("800"));
        Save(window, QStringLiteral("縦横"));
        QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Information);
        QCOMPARE(QFileInfo(QStringLiteral("glaro.ini")).size(), qint64(2 * kSettingsRecordSize));
        // The record in glaro.ini says only "to width and height" (1). That the picture is fitted
        // into that size is kept in the second file.
        QCOMPARE(ReadSlot(1).resizeMode, 1);
        QCOMPARE(window.pDlg->GatherExtraSettings(), saved);

        // Another preset shows its own (the defaults), then this one its own again.
        Presets(window)->setCurrentIndex(0);
        // setCurrentIndex() does not emit activated(), so the test calls the handler for a user's
        // choice itself.
        window.pDlg->OnSelectPreset(0);
        QCOMPARE(Presets(window)->currentText(), QStringLiteral("plain"));
        QCOMPARE(window.pDlg->GatherExtraSettings(), ExtraSettings());
        // The combo box is not moved first, so the preset must be loaded by the row passed in.
        window.pDlg->OnSelectPreset(1);
        QCOMPARE(window.pDlg->GatherExtraSettings(), saved);
        // The run's mode combines both files: 1 from the record together with bFit gives 2.
        QCOMPARE(static_cast<int>(window.pDlg->GatherRunSettings().sizeMode), 2);
        QCOMPARE(Edit(window, kIdWidth)->text(), QStringLiteral("800"));
        QVERIFY(FindControl<QRadioButton>(window.pDlg.get(), kIdFit)->isChecked());
    }

    // What glaro-cli reads for --preset.
    SettingsRecord rec;
    ExtraSettings found;
    // The lookup has only the name to go by and fills both results. The width of 800 below comes
    // from glaro.ini, the fitting from the second file.
    QVERIFY(FindPreset("縦横", rec, found));
    QCOMPARE(found, saved);
    QCOMPARE(rec.width, 800);

    {
        // A new window starts with the first preset in the list: "plain" before "縦横".
        WindowUnderTest window;
        QCOMPARE(window.pDlg->GatherExtraSettings(), ExtraSettings());
        Presets(window)->setEditText(QStringLiteral("縦横"));
        window.pDlg->OnSelectPreset(Presets(window)->findText(QStringLiteral("縦横")));
        QCOMPARE(window.pDlg->GatherExtraSettings(), saved);

        window.msgBox.m_dequeAnswers = {true};
        Presets(window)->setEditText(QStringLiteral("縦横"));
        Delete(window);
        // The entry is asked for by slot and name. Once it is gone, the defaults come back.
        QCOMPARE(ReadExtraSettings(1, "縦横"), ExtraSettings());
        // The freed slot is taken by the next new preset, which brings its own settings.
        SetControls(window, false);
        // A deletion leaves the controls as they are, hence the reset just before: otherwise
        // "next" would be saved with the values of the deleted preset.
        Save(window, QStringLiteral("next"));
        QCOMPARE(window.pDlg->PresetName(1), QStringLiteral("next"));
        QCOMPARE(ReadExtraSettings(1, "next"), ExtraSettings());
    }
}

namespace {

// The run settings of the output's formats, colours, metadata, names and outputs in which a and b
// differ, as "field: a / b" lines; empty when they agree.
QString OutputDifferences(const ConvertSettings& a, const ConvertSettings& b)
{
    QStringList listDiff;
    // Gathers the names of all differing fields instead of stopping at the first, so one failure
    // message shows the whole difference. A field that is not listed here, such as sizeMode, can
    // differ unnoticed; a new output setting needs its own line.
    const auto check = [&](const char* pszField, bool bSame) {
        if (!bSame)
            listDiff << QString::fromLatin1(pszField);
    };
    const WriteOptions& oa = a.writeOptions;
    const WriteOptions& ob = b.writeOptions;
    check("format", a.format == b.format);
    check("unknownFormat", a.unknownFormat == b.unknownFormat);
    check("quality", a.nQuality == b.nQuality);
    check("lossless", oa.bLossless == ob.bLossless);
    check("effort", oa.nEffort == ob.nEffort);
    check("chroma", oa.nChroma == ob.nChroma);
    check("depth", oa.nDepth == ob.nDepth);
    check("progressive", oa.bJpegProgressive == ob.bJpegProgressive);
    check("optimize", oa.bJpegOptimize == ob.bJpegOptimize);
    check("background", oa.nBackground == ob.nBackground);
    check("colour", a.colour == b.colour);
    check("metadata", a.metadata == b.metadata);
    check("keep time", a.bKeepTime == b.bKeepTime);
    check("fast", a.bFast == b.bFast);
    check("max bytes", a.nMaxBytes == b.nMaxBytes);
    check("name pattern", a.strNamePattern == b.strNamePattern);
    check("variants", a.vecVariants == b.vecVariants);
    return listDiff.join(QStringLiteral(", "));
}

// Turns a spec into the parsed form that the run settings hold. QVERIFY cannot be used in a
// function that returns a value, so a spec that does not read ends the program through qFatal.
OutputVariant Variant(const std::string& strSpec)
{
    OutputVariant variant;
    std::string strError;
    if (!ParseVariantSpec(strSpec, variant, strError))
        qFatal("a test's variant does not read: %s", strError.c_str());
    return variant;
}

// One case told twice: fnSet works the controls, and fnExpect makes the same change directly in
// the settings. The two must be kept in step, or the case fails at its first comparison.
struct OutputCase {
    const char* pszName;
    std::function<void(WindowUnderTest&)> fnSet;  // what the user does on the pages
    std::function<void(ConvertSettings&)> fnExpect;  // what that makes of the default run
};

// Built once and kept, so the row numbers handed out by the _data slot still mean the same cases
// when the test looks them up.
const std::vector<OutputCase>& OutputCases()
{
    static const std::vector<OutputCase> cases = {
        {"WebP without loss, effort 7",
            [](WindowUnderTest& window) {
                // Inside the lambda a failing QVERIFY leaves only the lambda; the failure is
                // recorded, and the test continues with its comparison.
                QVERIFY(ChooseFormat(window, QStringLiteral("WebP")));
                FindControl<QCheckBox>(window.pDlg.get(), kIdLossless)->setChecked(true);
                FindControl<QSpinBox>(window.pDlg.get(), kIdEffort)->setValue(7);
            },
            [](ConvertSettings& settings) {
                settings.format = OutputFormat::Of(PictureFormat::WebP);
                settings.writeOptions.bLossless = true;
                settings.writeOptions.nEffort = 7;
            }},
        {"AVIF 4:4:4 at 16 bits",
            [](WindowUnderTest& window) {
                QVERIFY(ChooseFormat(window, QStringLiteral("AVIF")));
                // Rows count from 0: row 2 of the chroma list is 4:4:4, stored as 444, and row 2
                // of the depth list is 16 bits.
                FindControl<QComboBox>(window.pDlg.get(), kIdChroma)->setCurrentIndex(2);
                FindControl<QComboBox>(window.pDlg.get(), kIdDepth)->setCurrentIndex(2);
            },
            [](ConvertSettings& settings) {
                settings.format = OutputFormat::Of(PictureFormat::Avif);
                settings.writeOptions.nChroma = 444;
                settings.writeOptions.nDepth = 16;
            }},
        {"JPEG progressive, optimised, on a colour",
            [](WindowUnderTest& window) {
                FindControl<QRadioButton>(window.pDlg.get(), kIdJpeg)->click();
                FindControl<QCheckBox>(window.pDlg.get(), kIdProgressive)->setChecked(true);
                FindControl<QCheckBox>(window.pDlg.get(), kIdOptimize)->setChecked(true);
                // The text mixes upper and lower case hex digits and has no leading sign; it must
                // be read as the number 0x10A0F0.
                FindControl<QLineEdit>(window.pDlg.get(), kIdBackground)
                    ->setText(QStringLiteral("10a0F0"));
            },
            [](ConvertSettings& settings) {
                settings.format = OutputFormat::Of(PictureFormat::Jpeg);
                settings.writeOptions.bJpegProgressive = true;
                settings.writeOptions.bJpegOptimize = true;
                settings.writeOptions.nBackground = 0x10A0F0;
            }},
        {"TIFF chosen, then BMP by its radio button",
            [](WindowUnderTest& window) {
                QVERIFY(ChooseFormat(window, QStringLiteral("TIFF")));
                // The format list and the radio buttons set the same thing, so the later choice
                // must win and leave nothing of TIFF behind.
                FindControl<QRadioButton>(window.pDlg.get(), kIdBmp)->click();
            },
            [](ConvertSettings& settings) {
                settings.format = OutputFormat::Of(PictureFormat::Bmp);
            }},
        {"the source's format, its colours and no metadata, its time, the fast road",
            [](WindowUnderTest& window) {
                QVERIFY(ChooseFormat(window, QStringLiteral("元の形式")));
                FindControl<QComboBox>(window.pDlg.get(), kIdColour)->setCurrentIndex(1);
                FindControl<QComboBox>(window.pDlg.get(), kIdMetadata)->setCurrentIndex(2);
                FindControl<QCheckBox>(window.pDlg.get(), kIdKeepTime)->setChecked(true);
                FindControl<QCheckBox>(window.pDlg.get(), kIdFast)->setChecked(true);
            },
            [](ConvertSettings& settings) {
                settings.format = OutputFormat::Same();
                settings.colour = ConvertSettings::Colour::Keep;
                settings.metadata = MetadataMode::None;
                settings.bKeepTime = true;
                settings.bFast = true;
            }},
        {"all metadata, a budget of 300 KB, dated folders",
            [](WindowUnderTest& window) {
                FindControl<QComboBox>(window.pDlg.get(), kIdMetadata)->setCurrentIndex(0);
                // The field counts in KB of 1024 bytes, so 300 becomes 307200 in the run settings.
                FindControl<QLineEdit>(window.pDlg.get(), kIdMaxBytes)
                    ->setText(QStringLiteral("300"));
                FindControl<QLineEdit>(window.pDlg.get(), kIdNamePattern)
                    ->setText(QStringLiteral("{date:%Y}/{date:%m}/{name}"));
            },
            [](ConvertSettings& settings) {
                settings.metadata = MetadataMode::All;
                settings.nMaxBytes = 300 * 1024;
                settings.strNamePattern = "{date:%Y}/{date:%m}/{name}";
            }},
        {"three outputs of each picture",
            [](WindowUnderTest& window) {
                QVERIFY(
                    AddVariant(window, QStringLiteral("fit=1920x1080,no-enlarge,suffix=-large")));
                QVERIFY(AddVariant(
                    window, QStringLiteral("fit=800x600,format=webp,quality=70,suffix=-m")));
                QVERIFY(AddVariant(window, QStringLiteral("percent=10,folder=thumbs")));
            },
            [](ConvertSettings& settings) {
                // The vectors are compared element by element, so the order in which the outputs
                // were added counts as well.
                settings.vecVariants = {Variant("fit=1920x1080,no-enlarge,suffix=-large"),
                    Variant("fit=800x600,format=webp,quality=70,suffix=-m"),
                    Variant("percent=10,folder=thumbs")};
            }},
    };
    return cases;
}

}  // namespace

// What the 出力 page and the name pattern are set to is what the window runs, is saved with the
// preset, and is what glaro-cli runs for that preset.
void PresetsTest::outputSettingsReachTheCommandLine_data()
{
    // The column carries only the case's number, since an int needs no metatype declaration as the
    // struct with its functions would.
    QTest::addColumn<int>("nCase");
    for (int n = 0; n < static_cast<int>(OutputCases().size()); ++n)
        QTest::newRow(OutputCases()[n].pszName) << n;
}

void PresetsTest::outputSettingsReachTheCommandLine()
{
    QFETCH(int, nCase);
    const OutputCase& test = OutputCases()[nCase];
    QVERIFY(QDir().mkpath(QStringLiteral("in")));
    ConvertSettings expected;
    {
        WindowUnderTest window;
        // Taken before fnSet touches the window, so it holds the defaults plus the case's own
        // changes. Gathered afterwards, it would already contain what the controls were set to,
        // and the comparison would prove little.
        expected = window.pDlg->GatherRunSettings();
        test.fnExpect(expected);
        test.fnSet(window);
        QString strDiff = OutputDifferences(window.pDlg->GatherRunSettings(), expected);
        QVERIFY2(strDiff.isEmpty(), qPrintable(QStringLiteral("the window runs: ") + strDiff));
        Save(window, QStringLiteral("出力"));
        QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Information);
    }
    {
        // A new window shows the preset again, and runs the same.
        WindowUnderTest window;
        // The saved preset is the only one in the list, so the new window loads it at the start
        // without a selection.
        const QString strDiff = OutputDifferences(window.pDlg->GatherRunSettings(), expected);
        QVERIFY2(strDiff.isEmpty(), qPrintable(QStringLiteral("loaded again: ") + strDiff));
    }
    CliOptions options;
    std::string strError;
    QVERIFY2(ParseCliOptions({"--preset", "出力", "in"}, options, strError), strError.c_str());
    // The window, the reloaded window and the command line are each held against the same expected
    // value, so the message's prefix tells which stage lost a setting.
    const QString strDiff = OutputDifferences(options.settings, expected);
    QVERIFY2(strDiff.isEmpty(), qPrintable(QStringLiteral("glaro-cli runs: ") + strDiff));
}

// Saving a preset again from the window keeps what its controls show in a coarser way or not at
// all: a budget that is no whole number of KB, a stored format name the list shows as glaro.ini's
// own or not at all, an output that does not read.
void PresetsTest::savingKeepsWhatTheWindowDoesNotChange_data()
{
    QTest::addColumn<ExtraSettings>("extra");
    ExtraSettings budget;
    // 300000 / 1024 is about 292.97. Rebuilding the budget from a field in whole KB would give
    // 299008 or 300032, so an untouched field must not replace the stored number.
    budget.nMaxBytes = 300000;
    QTest::newRow("budget in bytes") << budget;
    ExtraSettings named;
    named.strFormat = "jpeg";
    QTest::newRow("JPEG by name") << named;
    ExtraSettings foreign;
    foreign.strFormat = "gif";  // no writer: the run takes glaro.ini's format
    QTest::newRow("a format without a writer") << foreign;
    ExtraSettings broken;
    // Outputs are stored as their text here, not in parsed form, so one that does not read can
    // still be kept next to one that does.
    broken.vecVariants = {"percent=50", "percent=0"};
    QTest::newRow("an output that does not read") << broken;
    ExtraSettings all;
    all.bOrient = false;
    all.bFit = true;
    all.bNoEnlarge = true;
    all.bRecursive = true;
    all.existing = ExistingFile::Skip;
    // The JPEG options below are set although the format is heic: what is stored must not depend
    // on which settings the chosen format uses.
    all.strFormat = "heic";
    all.bLossless = true;
    all.nEffort = 3;
    all.nChroma = 422;
    all.nDepth = 8;
    all.bJpegProgressive = true;
    all.bJpegOptimize = true;
    all.nBackground = 0x123456;
    all.strNamePattern = "{n:4}_{camera}";
    all.nMaxBytes = 512 * 1024;
    all.bKeepColours = true;
    all.nMetadata = 0;
    all.bKeepTime = true;
    all.bFast = true;
    all.vecVariants = {"size=640x480,format=png", "fit=100x100,no-enlarge,folder=t"};
    QTest::newRow("everything set") << all;
}

void PresetsTest::savingKeepsWhatTheWindowDoesNotChange()
{
    QFETCH(ExtraSettings, extra);
    SettingsRecord rec = NamedRecord("kept", 40);
    rec.resizeMode = 1;  // to width and height, which fitting refines
    WriteAll(QStringLiteral("glaro.ini"), RecordBytes(rec));
    // Slot number and name must match the record written above. Both files have to exist before
    // the window is created, because it loads the preset as it starts.
    QVERIFY(WriteExtraSettings(0, "kept", extra));
    WindowUnderTest window;
    QCOMPARE(Presets(window)->currentText(), QStringLiteral("kept"));
    // Checked before saving, so a value lost in loading is told apart from one lost in saving.
    QCOMPARE(window.pDlg->GatherExtraSettings(), extra);
    // A row that does not read says why.
    auto* pList = FindControl<QListWidget>(window.pDlg.get(), kIdVariants);
    for (int nRow = 0; nRow < pList->count(); ++nRow) {
        // Row n of the list belongs to entry n of the stored outputs. "percent=50" must have an
        // empty tooltip and "percent=0" one with text; presets without outputs skip the loop.
        const bool bReads = extra.vecVariants[std::size_t(nRow)] != "percent=0";
        QCOMPARE(pList->item(nRow)->toolTip().isEmpty(), bReads);
    }
    // No control was touched since loading, so this save must write back what was there.
    Save(window, QStringLiteral("kept"));
    QCOMPARE(LastBox(window).icon, IMessageBox::Icon::Information);
    // Reads the stored entry again instead of asking the window, which could still hold a value
    // that the save had dropped.
    QCOMPARE(ReadExtraSettings(0, "kept"), extra);
}

WINDOW_TEST_SUITE(PresetsTest, "presets")
#include "PresetsTest.moc"
