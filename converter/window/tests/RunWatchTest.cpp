// SPDX-License-Identifier: GPL-3.0-or-later
// A run as the user watches it: the window answering while a large picture is converted, 中止
// taking effect at once, the summary a run leaves, the question before a run writes over its own
// sources, and the message for a folder without pictures.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "ConvertDlg.h"
#include "PreviewDlg.h"
#include "ProgressDlg.h"
#include "RunSummaryDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"

namespace {

// The colours are computed from x and y and wrapped with % 256, so the picture has varied content
// and is the same every time: at x = 30 the red value is 270 % 256 = 14. A failed save marks the
// test as failed, but QVERIFY returns only from this helper, so the calling test goes on to its
// next line.
void WritePicture(const QString& strPath, int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(x, y, qRgb(x * 9 % 256, y * 13 % 256, (x + y) * 5 % 256));
    }
    QVERIFY(image.save(strPath));
}

// An 80-megapixel JPEG of one colour made with cjpeg from rows fed to it; false when cjpeg is
// missing or fails.
bool MakeLargeJpeg(const QString& strPath)
{
    // These two must agree with the size spelled out in the "P6" header below; cjpeg reads exactly
    // as many pixels as that header announces.
    constexpr int kWidth = 10000;
    constexpr int kHeight = 8000;
    const QString strCjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (strCjpeg.isEmpty())
        return false;
    QProcess cjpeg;
    cjpeg.setStandardOutputFile(strPath);
    cjpeg.start(strCjpeg, {QStringLiteral("-quality"), QStringLiteral("80")});
    if (!cjpeg.waitForStarted(10000))
        return false;
    cjpeg.write(QByteArrayLiteral("P6\n10000 8000\n255\n"));
    QByteArray rows;
    // One block is 100 rows of 10000 pixels at 3 bytes each, 3,000,000 bytes. The loop below sends
    // it 80 times for the 8000 rows, so the whole 240 MB picture never has to be built in memory.
    // kHeight has to stay a multiple of 100 for the blocks to come out even.
    for (int x = 0; x < kWidth * 100; ++x)
        rows.append("\x5a\x8c\xc8", 3);
    for (int y = 0; y < kHeight; y += 100) {
        cjpeg.write(rows);
        // No event loop runs here, so this wait is what passes buffered rows on to cjpeg. On an
        // early return the QProcess destructor ends the process; a partly written file may stay
        // behind, which is why callers go by the return value and not by the file.
        if (!cjpeg.waitForBytesWritten(30000))
            return false;
    }
    // cjpeg sees the end of its input only once the channel is closed. The exit code is read only
    // after the process has finished in time; a timeout already counts as failure.
    cjpeg.closeWriteChannel();
    return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0;
}

// Runs fnCheck once, on the window's thread, when the next run is about to convert its pictures
// (the run waits for it).
void WhenRunStarts(CConvertDlg& dlg, std::function<void(CProgressDlg*)> fnCheck)
{
    // The connection handle exists only after connect() returns, yet the lambda needs it to
    // disconnect itself. Both therefore share one heap object, which is filled in after the lambda
    // has been made.
    auto pConnection = std::make_shared<QMetaObject::Connection>();
    *pConnection = QObject::connect(
        &dlg, &CConvertDlg::runStarted, &dlg, [pConnection, fnCheck](CProgressDlg* pProgress) {
            // Disconnecting comes first, so a further run, even one started from within fnCheck,
            // does not call it again.
            QObject::disconnect(*pConnection);
            fnCheck(pProgress);
        });
}

QStringList FileNames(const QString& strFolder)
{
    // Folders are left out and the names come sorted. A folder that does not exist also gives an
    // empty list, so comparing with an empty list does not prove that the folder is there.
    return QDir(strFolder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function and each
// of its data rows. The large picture is therefore shared by the whole class, while the working
// folder's contents and the window are set up anew for each row. Relative paths such as "in" and
// the full paths from In() and Out() must mean the same place, so the working folder has to be the
// current folder while a test runs.
class RunWatchTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAnswersWhileALargePictureIsConverted();
    void stopEndsALargePictureAtOnce();
    void summaryAfterARun();
    void summaryListsFailuresAndSavesThem();
    void questionBeforeSourcesAreReplaced_data();
    void questionBeforeSourcesAreReplaced();
    void folderWithoutPictures_data();
    void folderWithoutPictures();
    void previewFollowsTheSettings();
    void textFieldsShowAndRefuseTheirLimit_data();
    void textFieldsShowAndRefuseTheirLimit();

private:
    [[nodiscard]] QLineEdit* Edit(int nId) const
    {
        return FindControl<QLineEdit>(m_pWindow->pDlg.get(), nId);
    }
    [[nodiscard]] QString In(const QString& strName = {}) const
    {
        return m_pWorkDir->FilePath(QStringLiteral("in/") + strName);
    }
    [[nodiscard]] QString Out(const QString& strName = {}) const
    {
        return m_pWorkDir->FilePath(QStringLiteral("out/") + strName);
    }
    // The tests check files, boxes and the summary straight after this call, so they rely on the
    // click returning only when the run is over. Anything to be done during a run has to be set up
    // beforehand, through WhenRunStarts() or a timer.
    void Run() { FindControl<QPushButton>(m_pWindow->pDlg.get(), kIdRun)->click(); }
    // Two copies of the large picture in the input folder; false (with a skip) without cjpeg.
    bool UseLargePictures();

    // Kept apart from the per-test working folder so that it outlives each cleanup();
    // QTemporaryDir removes it together with the test object.
    QTemporaryDir m_largeDir;  // the large picture, made once
    bool m_bLarge = false;
    std::unique_ptr<WindowUnderTest> m_pWindow;
};

void RunWatchTest::initTestCase()
{
    QVERIFY(m_largeDir.isValid());
    // The result is stored and not verified: without cjpeg only the tests that ask for the large
    // picture are skipped, and the others still run.
    m_bLarge = MakeLargeJpeg(m_largeDir.filePath(QStringLiteral("large.jpg")));
}

void RunWatchTest::init()
{
    // The base class goes first because In() and Out() use m_pWorkDir. The folders are made before
    // the window is given their paths.
    CWorkDirTest::init();
    QVERIFY(QDir().mkpath(QStringLiteral("in")));
    QVERIFY(QDir().mkpath(QStringLiteral("out")));
    m_pWindow = std::make_unique<WindowUnderTest>();
    Edit(kIdInput)->setText(In());
    Edit(kIdOutput)->setText(Out());
    m_pWindow->pDlg->show();
}

void RunWatchTest::cleanup()
{
    // The window goes before the base class cleans up, so that it is never left alive without the
    // working folder its fields point to.
    m_pWindow.reset();
    CWorkDirTest::cleanup();
}

// The skip itself is left to the callers: QSKIP returns only from the function it stands in, so in
// here it would not end the test.
bool RunWatchTest::UseLargePictures()
{
    if (!m_bLarge)
        return false;
    for (const QString& strName : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
        // QFile::copy() does not replace an existing file but returns false, so this works once
        // per test, on an input folder without a.jpg and b.jpg.
        if (!QFile::copy(m_largeDir.filePath(QStringLiteral("large.jpg")), In(strName)))
            return false;
    }
    return true;
}

void RunWatchTest::windowAnswersWhileALargePictureIsConverted()
{
    if (!UseLargePictures())
        QSKIP("cjpeg is needed to make the 80-megapixel picture (tools/setup-deps.sh installs it)");
    CConvertDlg& dlg = *m_pWindow->pDlg;
    // A timer on the window's thread every 10 ms: the longest time between two of its ticks is
    // the longest the window went without handling its events.
    QTimer ticker;
    ticker.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 nLongestGap = 0;
    int nTicks = 0;
    QObject::connect(&ticker, &QTimer::timeout, &dlg, [&] {
        // restart() returns the time since the previous tick and starts the next interval in one
        // step, so no time is lost between two measurements.
        nLongestGap = std::max(nLongestGap, sinceTick.restart());
        ++nTicks;
    });
    WhenRunStarts(dlg, [&](CProgressDlg* pProgress) {
        // Started just before the ticker, when conversion is about to begin, so that the first gap
        // covers the start of the conversion and not the preparation before it.
        sinceTick.start();
        ticker.start();
        // With GLARO_SHOTS set, a picture of the progress window in the middle of the run.
        const QString strShots = qEnvironmentVariable("GLARO_SHOTS");
        if (!strShots.isEmpty()) {
            // pProgress is the timer's context object: if the progress window is destroyed within
            // the 400 ms, the call is dropped and the pointer is not used.
            QTimer::singleShot(400, pProgress, [pProgress, strShots] {
                QDir().mkpath(strShots);
                (void)pProgress->grab().save(
                    QDir(strShots).filePath(QStringLiteral("progress-running.png")));
            });
        }
    });
    QElapsedTimer run;
    run.start();
    Run();
    ticker.stop();
    const qint64 nRun = run.elapsed();

    QVERIFY(QFileInfo(Out(QStringLiteral("s_a.jpg"))).size() > 0);
    QVERIFY(QFileInfo(Out(QStringLiteral("s_b.jpg"))).size() > 0);
    qInfo("longest time without events: %lld ms in a %lld ms run", nLongestGap, nRun);
    // In a very short run even a window that was blocked throughout would stay under the 100 ms
    // limit below, so such a run must not count as a pass.
    QVERIFY2(nRun > 200, "the run was too short to tell anything");
    QVERIFY2(nLongestGap < 100,
        qPrintable(
            QStringLiteral("%1 ms without events in a %2 ms run").arg(nLongestGap).arg(nRun)));
    // With no tick at all nLongestGap would keep its initial 0 and pass the check above. Requiring
    // several ticks shows that something was really measured.
    QVERIFY(nTicks > 5);
}

void RunWatchTest::stopEndsALargePictureAtOnce()
{
    if (!UseLargePictures())
        QSKIP("cjpeg is needed to make the 80-megapixel picture (tools/setup-deps.sh installs it)");
    CConvertDlg& dlg = *m_pWindow->pDlg;
    QElapsedTimer sinceStop;
    WhenRunStarts(dlg, [&](CProgressDlg* pProgress) {
        // Well into the first picture's decoding.
        QTimer::singleShot(120, pProgress, [pProgress, &sinceStop] {
            // The clock starts before the click, so any work done inside the click handler counts
            // towards the time the stop takes.
            sinceStop.start();
            FindControl<QPushButton>(pProgress, kIdStop)->click();
        });
    });
    Run();
    // Still invalid if the timer never fired, that is, if the run ended and took the progress
    // window with it before the 120 ms were up. Then 中止 was never pressed and the time below would
    // mean nothing.
    QVERIFY(sinceStop.isValid());
    const qint64 nStopped = sinceStop.elapsed();
    qInfo("the run ended %lld ms after 中止", nStopped);

    QVERIFY2(
        nStopped < 300, qPrintable(QStringLiteral("the run ended %1 ms after 中止").arg(nStopped)));
    QCOMPARE(FileNames(Out()), QStringList{});  // nothing of the stopped pictures is left
    QVERIFY(dlg.isEnabled());
    CRunSummaryDlg* pSummary = dlg.Summary();
    QVERIFY(pSummary != nullptr && pSummary->isVisible());
    // The 2 are the copies made by UseLargePictures(); the 0 shows that the stop came before the
    // first one was finished. A stopped picture counts neither as skipped nor as failed.
    QCOMPARE(pSummary->findChild<QLabel*>(QStringLiteral("summaryMessage"))->text(),
        QStringLiteral("中止しました。2 件中 0 件を処理しました。"));
    QVERIFY(pSummary->SummaryText().startsWith(
        QStringLiteral("変換 0 件　スキップ 0 件　失敗 0 件\n")));
}

void RunWatchTest::summaryAfterARun()
{
    WritePicture(In(QStringLiteral("a.bmp")), 40, 20);
    WritePicture(In(QStringLiteral("b.jpg")), 30, 30);
    FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdHtml)->setChecked(true);
    WriteAll(QStringLiteral("template1.html"), "<body>\n<p>__IMAGE_NAME__</p>\n</body>\n");

    Run();

    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    CRunSummaryDlg* pSummary = m_pWindow->pDlg->Summary();
    QVERIFY(pSummary != nullptr && pSummary->isVisible());
    QCOMPARE(pSummary->findChild<QLabel*>(QStringLiteral("summaryMessage"))->text(),
        QStringLiteral("変換が終わりました。"));
    // The expected totals are taken from the files on disk. Only the pictures are added up; the
    // gallery page lies in the output folder too but is no part of the written amount.
    const qint64 nIn = QFileInfo(In(QStringLiteral("a.bmp"))).size()
        + QFileInfo(In(QStringLiteral("b.jpg"))).size();
    const qint64 nOut = QFileInfo(Out(QStringLiteral("s_a.bmp"))).size()
        + QFileInfo(Out(QStringLiteral("s_b.jpg"))).size();
    const QString strCounts = pSummary->SummaryText();
    // The elapsed time differs from run to run, so the text is compared only up to its label and,
    // below, from the byte counts to the end.
    QVERIFY2(strCounts.startsWith(QStringLiteral("変換 2 件　スキップ 0 件　失敗 0 件\n所要時間 ")),
        qPrintable(strCounts));
    QVERIFY2(strCounts.endsWith(QStringLiteral("読み込み ") + CRunSummaryDlg::BytesText(nIn)
                 + QStringLiteral("　書き出し ") + CRunSummaryDlg::BytesText(nOut)),
        qPrintable(strCounts));
    QVERIFY(pSummary->findChild<QWidget*>(QStringLiteral("summaryTable"))->isHidden());

    // Its buttons open the output folder and the page.
    pSummary->findChild<QPushButton*>(QStringLiteral("openFolder"))->click();
    pSummary->findChild<QPushButton*>(QStringLiteral("openPage"))->click();
    QCOMPARE(
        m_pWindow->desktop.m_listOpened, (QStringList{Out(), Out(QStringLiteral("index.htm"))}));
}

void RunWatchTest::summaryListsFailuresAndSavesThem()
{
    WritePicture(In(QStringLiteral("a.bmp")), 40, 20);
    // These four bytes are the start-of-image marker and the start of the next segment. The file
    // begins like a JPEG but holds no picture data, so it is reported as damaged.
    WriteAll(In(QStringLiteral("b.jpg")), QByteArray("\xFF\xD8\xFF\xE0", 4));  // cut short
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    QVERIFY(icon.save(In(QStringLiteral("c.ico")), "ICO"));

    Run();

    CRunSummaryDlg* pSummary = m_pWindow->pDlg->Summary();
    QVERIFY(pSummary != nullptr);
    QCOMPARE(pSummary->findChild<QLabel*>(QStringLiteral("summaryMessage"))->text(),
        QStringLiteral("2 件の変換に失敗したファイルがあります。"));
    QCOMPARE(pSummary->ProblemText(),
        QStringLiteral("b.jpg\t画像が壊れています\nc.ico\tアイコンや図形のため変換しません\n"));
    QVERIFY(!pSummary->findChild<QWidget*>(QStringLiteral("summaryTable"))->isHidden());
    // The table grows with the window.
    const QSize tableBefore = pSummary->findChild<QWidget*>(QStringLiteral("summaryTable"))->size();
    pSummary->resize(pSummary->size() + QSize(200, 300));
    // The layout passes the new size on to the table while events are handled; without this the
    // sizes could be compared too early.
    QApplication::processEvents();
    const QSize tableAfter = pSummary->findChild<QWidget*>(QStringLiteral("summaryTable"))->size();
    QVERIFY(tableAfter.height() > tableBefore.height() && tableAfter.width() > tableBefore.width());

    // Saved as the JSON Lines glaro-cli writes: one object per failed picture.
    const QString strReport = m_pWorkDir->FilePath(QStringLiteral("report.jsonl"));
    QVERIFY(pSummary->SaveReport(strReport));
    const QList<QByteArray> lines = ReadAll(strReport).split('\n');
    // Each of the two objects ends with a newline, so splitting gives two lines and an empty last
    // piece.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[2].isEmpty());
    // The report carries its reasons in English although the window shows the same failures in
    // Japanese: 画像が壊れています above is "damaged picture" here.
    const struct {
        const char* pszSource;
        const char* pszReason;
    } expected[] = {{"b.jpg", "damaged picture"}, {"c.ico", "icon or drawing, not converted"}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(line.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
        QCOMPARE(line.value(QStringLiteral("reason")).toString(),
            QString::fromUtf8(expected[i].pszReason));
        QVERIFY(line.value(QStringLiteral("source"))
                    .toString()
                    .endsWith(QString::fromUtf8(expected[i].pszSource)));
    }
    // A file that cannot be written is said.
    QVERIFY(!pSummary->SaveReport(m_pWorkDir->FilePath(QStringLiteral("no/such/folder.jsonl"))));
    // One box in the whole test: the two failed pictures opened none, as they are told in the
    // summary, and only the failed save did.
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(
        m_pWindow->msgBox.m_vecBoxes[0].strText, QStringLiteral("一覧を保存できませんでした。"));
}

void RunWatchTest::questionBeforeSourcesAreReplaced_data()
{
    QTest::addColumn<bool>("bDrop");  // the files dropped in place, or the folder run
    QTest::addColumn<bool>("bAnswer");
    QTest::newRow("folder, No") << false << false;
    QTest::newRow("folder, Yes") << false << true;
    QTest::newRow("dropped in place, No") << true << false;
    QTest::newRow("dropped in place, Yes") << true << true;
}

void RunWatchTest::questionBeforeSourcesAreReplaced()
{
    QFETCH(bool, bDrop);
    QFETCH(bool, bAnswer);
    WritePicture(In(QStringLiteral("a.bmp")), 40, 20);
    WritePicture(In(QStringLiteral("b.jpg")), 30, 30);
    const QByteArray a = ReadAll(In(QStringLiteral("a.bmp")));
    const QByteArray b = ReadAll(In(QStringLiteral("b.jpg")));
    // With the input folder as output and renaming switched off, each result gets the name of its
    // own source. This is the case the question is for.
    Edit(kIdOutput)->setText(In());
    FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdRename)->setChecked(false);
    // The answer has to be queued before the run, since the question comes up while the click or
    // the drop is still being handled.
    m_pWindow->msgBox.m_dequeAnswers.push_back(bAnswer);
    bool bStarted = false;
    WhenRunStarts(*m_pWindow->pDlg, [&](CProgressDlg*) { bStarted = true; });

    if (bDrop) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(In(QStringLiteral("a.bmp"))),
            QUrl::fromLocalFile(In(QStringLiteral("b.jpg")))});
        const QPoint pos(m_pWindow->pDlg->width() / 2, m_pWindow->pDlg->height() / 2);
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_pWindow->pDlg.get(), &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_pWindow->pDlg.get(), &drop);
    } else {
        Run();
    }

    QVERIFY(!m_pWindow->msgBox.m_vecBoxes.empty());
    const ShownBox& box = m_pWindow->msgBox.m_vecBoxes[0];
    QCOMPARE(box.icon, IMessageBox::Icon::Question);
    QCOMPARE(box.strCaption, QStringLiteral("上書きの確認"));
    QVERIFY(box.strText.startsWith(QStringLiteral("2 件の元の画像が")));
    QCOMPARE(bStarted, bAnswer);
    // Both sides are booleans: after No the bytes must equal those read before the run, and after
    // Yes they must differ, which shows that the run really wrote over the source.
    QCOMPARE(ReadAll(In(QStringLiteral("a.bmp"))) == a, !bAnswer);
    QCOMPARE(ReadAll(In(QStringLiteral("b.jpg"))) == b, !bAnswer);
    // Written over, not beside: no renamed copy appears.
    QVERIFY(!FileNames(In()).contains(QStringLiteral("s_a.bmp")));
    if (!bAnswer)
        QCOMPARE(m_pWindow->pDlg->Summary(), nullptr);
}

void RunWatchTest::folderWithoutPictures_data()
{
    QTest::addColumn<bool>("bOtherFile");
    QTest::newRow("empty folder") << false;
    QTest::newRow("only a text file") << true;
}

void RunWatchTest::folderWithoutPictures()
{
    QFETCH(bool, bOtherFile);
    if (bOtherFile)
        WriteAll(In(QStringLiteral("notes.txt")), "not a picture\n");

    Run();

    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    const ShownBox& box = m_pWindow->msgBox.m_vecBoxes[0];
    QCOMPARE(box.icon, IMessageBox::Icon::Information);
    QCOMPARE(box.strText, QStringLiteral("入力フォルダに変換できる画像がありません。"));
    // Nothing was converted, so the message box is all the user gets, and no summary window is
    // made.
    QCOMPARE(m_pWindow->pDlg->Summary(), nullptr);
    QVERIFY(m_pWindow->pDlg->isEnabled());
}

void RunWatchTest::previewFollowsTheSettings()
{
    WritePicture(In(QStringLiteral("a.bmp")), 40, 20);
    WritePicture(In(QStringLiteral("b.png")), 30, 30);
    CConvertDlg& dlg = *m_pWindow->pDlg;
    dlg.OnPreview();
    CPreviewDlg* pPreview = dlg.Preview();
    QVERIFY(pPreview != nullptr && pPreview->isVisible());
    QSignalSpy shown(pPreview, &CPreviewDlg::previewShown);
    // The count is read on entry, so only a preview arriving after the call satisfies the wait.
    // This relies on previews being delivered through the event loop, which qWait() keeps going,
    // and not from within the change itself. After 10 seconds it gives up and returns false.
    const auto waitShown = [&] {
        const int nBefore = static_cast<int>(shown.count());
        QElapsedTimer deadline;
        deadline.start();
        while (shown.count() == nBefore && deadline.elapsed() < 10000)
            QTest::qWait(10);
        return shown.count() > nBefore;
    };
    // The first picture of the input folder, at the window's 50 %.
    QVERIFY(waitShown());
    QVERIFY2(pPreview->SourceText().startsWith(QStringLiteral("40 x 20 ピクセル、")),
        qPrintable(pPreview->SourceText()));
    QVERIFY2(pPreview->OutputText().startsWith(QStringLiteral("20 x 10 ピクセル、")),
        qPrintable(pPreview->OutputText()));
    QCOMPARE(FileNames(Out()), QStringList{});  // a preview writes nothing of the run's

    // A changed setting makes a new preview.
    FindControl<QLineEdit>(&dlg, kIdPercent)->setText(QStringLiteral("25"));
    QVERIFY(waitShown());
    QVERIFY2(pPreview->OutputText().startsWith(QStringLiteral("10 x 5 ピクセル、")),
        qPrintable(pPreview->OutputText()));

    // A picture the user picks; its output's bytes are those the run writes.
    pPreview->SetPicture(In(QStringLiteral("b.png")));
    QVERIFY(waitShown());
    Run();
    const qint64 nWritten = QFileInfo(Out(QStringLiteral("s_b.bmp"))).size();
    // QFileInfo gives size 0 for a missing file, so this also checks that the run wrote s_b.bmp
    // before its size is used.
    QVERIFY(nWritten > 0);
    // The 25 % set above still holds: 30 x 0.25 = 7.5, cut to 7 on both sides.
    QCOMPARE(pPreview->OutputText(),
        QStringLiteral("7 x 7 ピクセル、")
            + CRunSummaryDlg::BytesText(static_cast<std::uint64_t>(nWritten)));

    // A format and an option of the 出力 page make a new preview too.
    QVERIFY(ChooseFormat(*m_pWindow, QStringLiteral("PNG")));
    QVERIFY(waitShown());
    const QString strPng = pPreview->OutputText();
    QVERIFY2(strPng.startsWith(QStringLiteral("7 x 7 ピクセル、")), qPrintable(strPng));
    QVERIFY(strPng
        != QStringLiteral("7 x 7 ピクセル、")
            + CRunSummaryDlg::BytesText(static_cast<std::uint64_t>(nWritten)));
    // The depth changes the bytes but not the 7 x 7 size, so the new preview can be told from the
    // last one only by its byte count. That is why the whole text is compared with strPng.
    FindControl<QComboBox>(&dlg, kIdDepth)->setCurrentIndex(2);  // 16 bits a sample
    QVERIFY(waitShown());
    QVERIFY2(pPreview->OutputText() != strPng, qPrintable(pPreview->OutputText()));
}

// The limits count UTF-8 bytes, not characters. サムネイル would need 15 bytes where 10 are allowed:
// サムネ takes 9, the next kana would make 12, so it is refused and 1 byte stays unused. For the
// preset name 13 kana take 39 of 40 bytes, and a fourteenth would make 42.
void RunWatchTest::textFieldsShowAndRefuseTheirLimit_data()
{
    QTest::addColumn<bool>("bPresetName");  // the preset name, or the added text
    QTest::addColumn<QString>("strTyped");
    QTest::addColumn<QString>("strKept");
    QTest::addColumn<int>("nLeft");  // bytes left afterwards, as the tooltip says
    QTest::addColumn<bool>("bRefused");
    QTest::newRow("added text in kana")
        << false << QStringLiteral("サムネイル") << QStringLiteral("サムネ") << 1 << true;
    QTest::newRow("added text that fits")
        << false << QStringLiteral("_s") << QStringLiteral("_s") << 8 << false;
    QTest::newRow("added text in ASCII")
        << false << QStringLiteral("abcdefghijkl") << QStringLiteral("abcdefghij") << 0 << true;
    QTest::newRow("preset name in kana")
        << true << QString(14, QChar(0x3042)) << QString(13, QChar(0x3042)) << 1 << true;
}

void RunWatchTest::textFieldsShowAndRefuseTheirLimit()
{
    QFETCH(bool, bPresetName);
    QFETCH(QString, strTyped);
    QFETCH(QString, strKept);
    QFETCH(int, nLeft);
    QFETCH(bool, bRefused);
    CConvertDlg& dlg = *m_pWindow->pDlg;
    FindControl<QCheckBox>(&dlg, kIdRename)->setChecked(true);
    QLineEdit* pEdit = bPresetName ? FindControl<QComboBox>(&dlg, kIdPresets)->lineEdit()
                                   : FindControl<QLineEdit>(&dlg, kIdAddedText);
    QVERIFY(pEdit != nullptr);
    pEdit->clear();
    pEdit->setFocus();
    // QLineEdit emits inputRejected when typed text is not accepted. Watching it tells a refusal
    // the field reports from text that is merely cut without a sign.
    QSignalSpy rejected(pEdit, &QLineEdit::inputRejected);

    // Setting the whole text at once would not go through the typing path. Sent one by one, the
    // characters that still fit are kept and those past the limit are refused singly, so the kept
    // text is the beginning of the typed one.
    for (const QChar ch : strTyped) {  // as a keyboard (or an input method) gives each one
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pEdit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(pEdit, &release);
    }

    QCOMPARE(pEdit->text(), strKept);
    QCOMPARE(!rejected.isEmpty(), bRefused);
    // In bytes, and in step with the data rows: each nLeft there is this limit less the UTF-8
    // length of strKept, such as 10 - 2 = 8 for "_s".
    const int nMax = bPresetName ? 40 : 10;
    QCOMPARE(pEdit->toolTip(),
        QStringLiteral(
            "最大 %1 バイト（UTF-8）、残り %2 バイト。漢字やかなは 1 文字 3 バイトです。")
            .arg(nMax)
            .arg(nLeft));
}

WINDOW_TEST_SUITE(RunWatchTest, "watch")

#include "RunWatchTest.moc"
