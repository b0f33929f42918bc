// Runs started from the window: the 実行 button over a folder, files dropped onto the window, a
// drop while a run is going on, and stopping through the progress window.

#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QtTest>

#include "ConvertDlg.h"
#include "FileDropTarget.h"
#include "ProgressDlg.h"
#include "RunSummaryDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"

namespace {

// Sets an environment variable for one test; the old value comes back at the end.
class CEnvValue {
public:
    CEnvValue(const char* pszName, const QByteArray& value)
        : m_pszName(pszName), m_bHad(qEnvironmentVariableIsSet(pszName)), m_old(qgetenv(pszName))
    {
        qputenv(pszName, value);
    }
    ~CEnvValue()
    {
        if (m_bHad)
            qputenv(m_pszName, m_old);
        else
            qunsetenv(m_pszName);
    }
    CEnvValue(const CEnvValue&) = delete;
    CEnvValue& operator=(const CEnvValue&) = delete;

private:
    const char* m_pszName;
    bool m_bHad;
    QByteArray m_old;
};

const QString kTemplate = QStringLiteral("<html><body>\n<p>__IMAGE_NAME__</p>\n</body></html>\n");

void WritePicture(const QString& strPath, int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(x, y, qRgb(x * 9 % 256, y * 13 % 256, (x + y) * 5 % 256));
    }
    QVERIFY(image.save(strPath));
}

QStringList FileNames(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The lines of the gallery page that name a picture.
QStringList PageItems(const QString& strPage)
{
    QStringList items;
    const QStringList lines = QString::fromUtf8(ReadAll(strPage)).split(QLatin1Char('\n'));
    for (const QString& strLine : lines) {
        if (strLine.startsWith(QStringLiteral("<p>")))
            items << strLine.mid(3, strLine.size() - 7);
    }
    return items;
}

std::unique_ptr<QMimeData> FileDrop(const QStringList& paths)
{
    auto pData = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& strPath : paths)
        urls << QUrl::fromLocalFile(strPath);
    pData->setUrls(urls);
    return pData;
}

// Delivers a whole drag and drop to the window; returns whether the drop was taken.
bool Drop(CConvertDlg& dlg, const QMimeData& data, bool* pbEnterAccepted = nullptr)
{
    const QPoint pos(dlg.width() / 2, dlg.height() / 2);
    QDragEnterEvent enter(
        pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    if (pbEnterAccepted != nullptr)
        *pbEnterAccepted = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    QDropEvent drop(
        QPointF(pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
    return drop.isAccepted();
}

CProgressDlg* ProgressWindow(const CConvertDlg& dlg)
{
    return dlg.findChild<CProgressDlg*>();
}

// Runs fnCheck once, on the window's thread, when the next run is about to convert its pictures
// (the run waits for it).
void WhenRunStarts(CConvertDlg& dlg, std::function<void()> fnCheck)
{
    auto pConnection = std::make_shared<QMetaObject::Connection>();
    *pConnection = QObject::connect(
        &dlg, &CConvertDlg::runStarted, &dlg, [pConnection, fnCheck](CProgressDlg*) {
            QObject::disconnect(*pConnection);
            fnCheck();
        });
}

}  // namespace

class RunTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void folderRunConvertsAndOpensPage();
    void failuresAreCountedOnce();
    void folderWithoutPicturesSaysSo();
    void stopDuringFirstPicture();
    void droppedFilesRunInTheirOrder();
    void dropsWithoutLocalFilesStartNothing_data();
    void dropsWithoutLocalFilesStartNothing();
    void dropDuringRunIsRefused();
    void dropListHoldsLocalPathsDuringRunOnly_data();
    void dropListHoldsLocalPathsDuringRunOnly();
    void templateFoundWhereverGlaroStarts_data();
    void templateFoundWhereverGlaroStarts();
    void outputFolderFromHomeWithNewLevels();
    void outputFolderThatCannotBeMade_data();
    void outputFolderThatCannotBeMade();
    void fittedAndUprightPictures();

private:
    void Press(int nId) { FindControl<QPushButton>(m_pWindow->pDlg.get(), nId)->click(); }
    QLineEdit* Edit(int nId) const { return FindControl<QLineEdit>(m_pWindow->pDlg.get(), nId); }
    [[nodiscard]] QString In(const QString& strName = {}) const
    {
        return m_pWorkDir->FilePath(QStringLiteral("in/") + strName);
    }
    [[nodiscard]] QString Out(const QString& strName = {}) const
    {
        return m_pWorkDir->FilePath(QStringLiteral("out/") + strName);
    }

    std::unique_ptr<WindowUnderTest> m_pWindow;
};

void RunTest::init()
{
    CWorkDirTest::init();
    QVERIFY(QDir().mkpath(QStringLiteral("in/sub")));
    QVERIFY(QDir().mkpath(QStringLiteral("out")));
    WriteAll(QStringLiteral("template1.html"), kTemplate.toUtf8());
    WritePicture(In(QStringLiteral("a.bmp")), 40, 20);
    WritePicture(In(QStringLiteral("b.jpg")), 30, 30);
    WritePicture(In(QStringLiteral("c.bmp")), 64, 16);
    WriteAll(In(QStringLiteral("notes.txt")), "not a picture\n");

    m_pWindow = std::make_unique<WindowUnderTest>();
    Edit(kIdInput)->setText(In());
    Edit(kIdOutput)->setText(Out());
    FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdOpenAfter)
        ->setChecked(true);  // open the page afterwards
    m_pWindow->pDlg->show();
}

void RunTest::cleanup()
{
    m_pWindow.reset();
    CWorkDirTest::cleanup();
}

void RunTest::folderRunConvertsAndOpensPage()
{
    CConvertDlg& dlg = *m_pWindow->pDlg;
    bool bChecked = false;
    WhenRunStarts(dlg, [&] {
        // While pictures are converted: the window is disabled, the folders cannot be edited.
        bChecked = true;
        QVERIFY(dlg.IsRunning());
        QVERIFY(!dlg.isEnabled());
        QVERIFY(Edit(kIdInput)->isReadOnly());
        QVERIFY(Edit(kIdOutput)->isReadOnly());
        QVERIFY(ProgressWindow(dlg) != nullptr && ProgressWindow(dlg)->isVisible());
        QVERIFY(!dlg.close());  // a close request waits for the end of the run
    });
    Press(kIdRun);

    QVERIFY(bChecked);
    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    QCOMPARE(dlg.FailedCount(), 0);
    QCOMPARE(FileNames(Out()),
        (QStringList{QStringLiteral("index.htm"), QStringLiteral("s_a.bmp"),
            QStringLiteral("s_b.jpg"), QStringLiteral("s_c.bmp")}));
    // 50 % of 40 x 20 and 64 x 16: exact halves.
    QCOMPARE(QImage(Out(QStringLiteral("s_a.bmp"))).size(), QSize(20, 10));
    QCOMPARE(QImage(Out(QStringLiteral("s_c.bmp"))).size(), QSize(32, 8));
    QCOMPARE(PageItems(Out(QStringLiteral("index.htm"))),
        (QStringList{
            QStringLiteral("s_a.bmp"), QStringLiteral("s_b.jpg"), QStringLiteral("s_c.bmp")}));
    QVERIFY(ReadAll(Out(QStringLiteral("index.htm"))).endsWith("</body></html>\n"));
    QCOMPARE(m_pWindow->desktop.m_listOpened, QStringList{Out(QStringLiteral("index.htm"))});

    // Afterwards the window is usable again and the progress window is gone.
    QVERIFY(!dlg.IsRunning());
    QVERIFY(dlg.isEnabled());
    QVERIFY(!Edit(kIdInput)->isReadOnly());
    QVERIFY(!Edit(kIdOutput)->isReadOnly());
    QCOMPARE(ProgressWindow(dlg), nullptr);
    QVERIFY(dlg.isVisible());  // the window stays open after a run
}

void RunTest::failuresAreCountedOnce()
{
    // An icon cannot be converted, and the output name of c.bmp is taken by a folder.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    QVERIFY(icon.save(In(QStringLiteral("d.ico")), "ICO"));
    QVERIFY(QDir().mkpath(Out(QStringLiteral("s_c.bmp"))));

    Press(kIdRun);

    // The run's failure message heads its summary; which files failed and why (in Japanese)
    // are its table.
    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    CRunSummaryDlg* pSummary = m_pWindow->pDlg->Summary();
    QVERIFY(pSummary != nullptr && pSummary->isVisible());
    QCOMPARE(pSummary->parentWidget(), static_cast<QWidget*>(m_pWindow->pDlg.get()));
    QCOMPARE(pSummary->findChild<QLabel*>(QStringLiteral("summaryMessage"))->text(),
        QStringLiteral("2 件の変換に失敗したファイルがあります。"));
    QVERIFY(pSummary->SummaryText().startsWith(
        QStringLiteral("変換 2 件　スキップ 0 件　失敗 2 件\n")));
    QCOMPARE(pSummary->ProblemText(),
        QStringLiteral("c.bmp\t書き込みエラー\nd.ico\tアイコンや図形のため変換しません\n"));
    QCOMPARE(m_pWindow->pDlg->FailedCount(), 2);
    QVERIFY(QFile::exists(Out(QStringLiteral("s_a.bmp"))));
    QVERIFY(QFile::exists(Out(QStringLiteral("s_b.jpg"))));
    // The last picture (d.ico) failed: the page is not finished, and still opened.
    QVERIFY(!ReadAll(Out(QStringLiteral("index.htm"))).contains("</body>"));
    QCOMPARE(m_pWindow->desktop.m_listOpened.size(), 1);
}

void RunTest::folderWithoutPicturesSaysSo()
{
    // Only notes.txt is left: no file is a picture, and the run says so in one box.
    for (const char* pszName : {"a.bmp", "b.jpg", "c.bmp"})
        QVERIFY(QFile::remove(In(QString::fromLatin1(pszName))));
    FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdOpenAfter)->setChecked(false);

    Press(kIdRun);

    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    const ShownBox& box = m_pWindow->msgBox.m_vecBoxes[0];
    QCOMPARE(box.icon, IMessageBox::Icon::Information);
    QCOMPARE(box.strText, QStringLiteral("入力フォルダに変換できる画像がありません。"));
    QCOMPARE(box.pOwner, static_cast<QWidget*>(m_pWindow->pDlg.get()));
    QCOMPARE(m_pWindow->pDlg->FailedCount(), 0);
    QVERIFY(m_pWindow->pDlg->isEnabled());
}

void RunTest::stopDuringFirstPicture()
{
    CConvertDlg& dlg = *m_pWindow->pDlg;
    WhenRunStarts(dlg, [&] {
        CProgressDlg* pProgress = ProgressWindow(dlg);
        QVERIFY(pProgress != nullptr);
        auto* pStop = FindControl<QPushButton>(pProgress, kIdStop);
        QVERIFY(pStop != nullptr && pStop->isEnabled());
        pStop->click();
        pStop->click();  // a second press changes nothing more
    });
    Press(kIdRun);

    // No picture was written; the run still ended properly and tried to open the page, which
    // does not exist: a warning says so.
    QCOMPARE(FileNames(Out()), QStringList{});
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes[0].icon, IMessageBox::Icon::Warning);
    QVERIFY(m_pWindow->desktop.m_listOpened.isEmpty());
    QVERIFY(dlg.isEnabled());
    QCOMPARE(ProgressWindow(dlg), nullptr);
}

void RunTest::droppedFilesRunInTheirOrder()
{
    CConvertDlg& dlg = *m_pWindow->pDlg;
    Edit(kIdInput)->clear();  // a drop does not need the input folder
    const auto pData = FileDrop({In(QStringLiteral("c.bmp")), In(QStringLiteral("sub")),
        In(QStringLiteral("a.bmp")), In(QStringLiteral("b.jpg"))});
    bool bEnterAccepted = false;
    QVERIFY(Drop(dlg, *pData, &bEnterAccepted));
    QVERIFY(bEnterAccepted);

    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    QCOMPARE(PageItems(Out(QStringLiteral("index.htm"))),
        (QStringList{
            QStringLiteral("s_c.bmp"), QStringLiteral("s_a.bmp"), QStringLiteral("s_b.jpg")}));
    QCOMPARE(FileNames(Out()).size(), 4);  // the dropped folder was skipped

    // The next press of 実行 works on the input folder again.
    Press(kIdRun);
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes[0].strText,
        QStringLiteral("入力フォルダが設定されていません。"));
}

void RunTest::dropsWithoutLocalFilesStartNothing_data()
{
    QTest::addColumn<QString>("strText");
    QTest::addColumn<QList<QUrl>>("urls");

    QTest::newRow("text") << QStringLiteral("/tmp/a.bmp") << QList<QUrl>{};
    QTest::newRow("web address") << QString()
                                 << QList<QUrl>{
                                        QUrl(QStringLiteral("https://example.invalid/a.jpg"))};
    QTest::newRow("empty list") << QString() << QList<QUrl>{};
}

void RunTest::dropsWithoutLocalFilesStartNothing()
{
    QFETCH(QString, strText);
    QFETCH(QList<QUrl>, urls);
    QMimeData data;
    if (!strText.isEmpty())
        data.setText(strText);
    data.setUrls(urls);

    bool bEnterAccepted = false;
    Drop(*m_pWindow->pDlg, data, &bEnterAccepted);
    QVERIFY(bEnterAccepted);  // the copy pointer shows whatever is dragged
    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    QCOMPARE(FileNames(Out()), QStringList{});
    QVERIFY(m_pWindow->desktop.m_listOpened.isEmpty());
}

void RunTest::dropDuringRunIsRefused()
{
    CConvertDlg& dlg = *m_pWindow->pDlg;
    QVERIFY(QDir().mkpath(QStringLiteral("other")));
    WritePicture(m_pWorkDir->FilePath(QStringLiteral("other/x.bmp")), 8, 8);
    bool bEnterAccepted = true;
    bool bDropAccepted = true;
    WhenRunStarts(dlg, [&] {
        const auto pData = FileDrop({m_pWorkDir->FilePath(QStringLiteral("other/x.bmp"))});
        bDropAccepted = Drop(dlg, *pData, &bEnterAccepted);
    });
    Press(kIdRun);

    QVERIFY(!bEnterAccepted);
    QVERIFY(!bDropAccepted);
    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    QCOMPARE(PageItems(Out(QStringLiteral("index.htm"))),
        (QStringList{
            QStringLiteral("s_a.bmp"), QStringLiteral("s_b.jpg"), QStringLiteral("s_c.bmp")}));
    QVERIFY(!QFile::exists(Out(QStringLiteral("s_x.bmp"))));
    QCOMPARE(m_pWindow->desktop.m_listOpened.size(), 1);  // one run, one page
}

void RunTest::dropListHoldsLocalPathsDuringRunOnly_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QStringList>("expected");  // UTF-8 paths handed to the run; empty: no run

    const auto local = [](const char* pszUrl) { return QUrl(QString::fromUtf8(pszUrl)); };
    QTest::newRow("order kept, escapes decoded")
        << QList<QUrl>{local("file:///p/b%20c.jpg"), local("file:///p/a.bmp"),
               local("file:///p/dir/")}
        << QStringList{
               QStringLiteral("/p/b c.jpg"), QStringLiteral("/p/a.bmp"), QStringLiteral("/p/dir/")};
    QTest::newRow("Japanese names")
        << QList<QUrl>{local("file:///写真/夏.jpg")} << QStringList{QStringLiteral("/写真/夏.jpg")};
    QTest::newRow("web addresses left out") << QList<QUrl>{local("https://example.invalid/x.jpg"),
        local("file:///p/a.bmp")} << QStringList{QStringLiteral("/p/a.bmp")};
    QTest::newRow("nothing local")
        << QList<QUrl>{local("ftp://example.invalid/x.jpg")} << QStringList{};
}

void RunTest::dropListHoldsLocalPathsDuringRunOnly()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QStringList, expected);
    QMimeData data;
    data.setUrls(urls);

    CFileDropTarget target;
    int nRuns = 0;
    QStringList seen;
    target.OnDrop(data, [&] {
        ++nRuns;
        QVERIFY(target.IsListMode());
        for (const std::string& strPath : target.Files())
            seen << QString::fromStdString(strPath);
    });
    QCOMPARE(nRuns, expected.isEmpty() ? 0 : 1);
    QCOMPARE(seen, expected);
    QVERIFY(!target.IsListMode());
    QVERIFY(target.Files().empty());
}

void RunTest::templateFoundWhereverGlaroStarts_data()
{
    QTest::addColumn<bool>("bOwnTemplate");  // the folder glaro started in has one too
    QTest::newRow("only in the data folder") << false;
    QTest::newRow("the started folder's own wins") << true;
}

void RunTest::templateFoundWhereverGlaroStarts()
{
    QFETCH(bool, bOwnTemplate);
    // glaro started in a folder of its own (a terminal's home, a file manager's folder).
    QVERIFY(QFile::remove(QStringLiteral("template1.html")));
    if (bOwnTemplate)
        WriteAll(QStringLiteral("template1.html"), "<body>\n<p>own:__IMAGE_NAME__</p>\n</body>\n");
    const CEnvValue data("XDG_DATA_HOME", QFile::encodeName(m_pWorkDir->FilePath("data")));
    QVERIFY(QDir().mkpath(QStringLiteral("data/glaro")));
    WriteAll(QStringLiteral("data/glaro/template1.html"),
        "<body>\n<p>data:__IMAGE_NAME__</p>\n</body>\n");

    Press(kIdRun);

    QVERIFY(m_pWindow->msgBox.m_vecBoxes.empty());
    const QString strTag = bOwnTemplate ? QStringLiteral("own:") : QStringLiteral("data:");
    QCOMPARE(PageItems(Out(QStringLiteral("index.htm"))),
        (QStringList{strTag + "s_a.bmp", strTag + "s_b.jpg", strTag + "s_c.bmp"}));
}

void RunTest::outputFolderFromHomeWithNewLevels()
{
    const CEnvValue home("HOME", QFile::encodeName(m_pWorkDir->Path()));
    Edit(kIdOutput)->setText(QStringLiteral("~/glaro-out/2024/春"));
    m_pWindow->msgBox.m_dequeAnswers = {true};

    Press(kIdRun);

    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.size(), std::size_t(1));
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes[0].strText,
        QStringLiteral("出力先フォルダが見つかりません。新規に作成しますか？"));
    QCOMPARE(m_pWindow->pDlg->FailedCount(), 0);
    QCOMPARE(FileNames(m_pWorkDir->FilePath(QStringLiteral("glaro-out/2024/春"))),
        (QStringList{QStringLiteral("index.htm"), QStringLiteral("s_a.bmp"),
            QStringLiteral("s_b.jpg"), QStringLiteral("s_c.bmp")}));
    QVERIFY(!QFile::exists(QStringLiteral("~")));
    QCOMPARE(Edit(kIdOutput)->text(), QStringLiteral("~/glaro-out/2024/春"));  // shown as typed
}

void RunTest::outputFolderThatCannotBeMade_data()
{
    QTest::addColumn<QString>("strOutput");  // under the working folder, which holds a file "f"
    QTest::addColumn<QStringList>("listTexts");  // the boxes shown, in order
    QTest::newRow("a file")
        << QStringLiteral("f")
        << QStringList{QStringLiteral(
               "出力先に同じ名前のファイルがあります。フォルダを指定してください。")};
    QTest::newRow("below a file")
        << QStringLiteral("f/new")
        << QStringList{QStringLiteral("出力先フォルダが見つかりません。新規に作成しますか？"),
               QStringLiteral("出力先フォルダ「%1/f」を作成できませんでした。"
                              "同じ名前のファイルがあります。")};
}

void RunTest::outputFolderThatCannotBeMade()
{
    QFETCH(QString, strOutput);
    QFETCH(QStringList, listTexts);
    WriteAll(QStringLiteral("f"), "a file\n");
    Edit(kIdOutput)->setText(m_pWorkDir->FilePath(strOutput));
    m_pWindow->msgBox.m_dequeAnswers = {true};

    Press(kIdRun);

    QStringList shown;
    for (const ShownBox& box : m_pWindow->msgBox.m_vecBoxes)
        shown << box.strText;
    for (QString& strText : listTexts)
        strText = strText.replace(QStringLiteral("%1"), m_pWorkDir->Path());
    QCOMPARE(shown, listTexts);
    QCOMPARE(m_pWindow->msgBox.m_vecBoxes.back().icon, IMessageBox::Icon::Error);
    QCOMPARE(ReadAll(QStringLiteral("f")), QByteArray("a file\n"));
    QVERIFY(!m_pWindow->pDlg->IsRunning());
}

// 枠に収める with 拡大しない, and photos turned by their orientation tag unless
// 写真の向きを補正する is off: the window's choices reach the run.
void RunTest::fittedAndUprightPictures()
{
    // b.jpg becomes a 30 x 20 photo whose tag says to turn it a quarter clockwise.
    QImage photo(30, 20, QImage::Format_RGB32);
    photo.fill(qRgb(200, 40, 40));
    QVERIFY(photo.save(m_pWorkDir->FilePath(QStringLiteral("plain.jpg"))));
    const QByteArray plain = ReadAll(m_pWorkDir->FilePath(QStringLiteral("plain.jpg")));
    QByteArray exif("\xFF\xE1\0\x22"
                    "Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06",
        29);
    exif.append(7, '\0');
    WriteAll(In(QStringLiteral("b.jpg")), plain.left(2) + exif + plain.mid(2));

    FindControl<QRadioButton>(m_pWindow->pDlg.get(), kIdFit)->click();
    Edit(kIdWidth)->setText(QStringLiteral("16"));
    Edit(kIdHeight)->setText(QStringLiteral("16"));
    struct Pass {
        bool bOrient;
        bool bNoEnlarge;
        QSize a;  // 40 x 20
        QSize b;  // 30 x 20 stored, 20 x 30 upright
        QSize c;  // 64 x 16
    };
    for (const Pass& pass : {Pass{true, false, {16, 8}, {11, 16}, {16, 4}},
             Pass{false, true, {16, 8}, {16, 11}, {16, 4}}}) {
        FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdOrient)->setChecked(pass.bOrient);
        FindControl<QCheckBox>(m_pWindow->pDlg.get(), kIdNoEnlarge)->setChecked(pass.bNoEnlarge);
        Press(kIdRun);
        QCOMPARE(m_pWindow->pDlg->FailedCount(), 0);
        QCOMPARE(QImage(Out(QStringLiteral("s_a.bmp"))).size(), pass.a);
        QCOMPARE(QImage(Out(QStringLiteral("s_b.jpg"))).size(), pass.b);
        QCOMPARE(QImage(Out(QStringLiteral("s_c.bmp"))).size(), pass.c);
    }

    // Never enlarged: a box larger than every picture keeps their sizes.
    Edit(kIdWidth)->setText(QStringLiteral("100"));
    Edit(kIdHeight)->setText(QStringLiteral("100"));
    Press(kIdRun);
    QCOMPARE(QImage(Out(QStringLiteral("s_a.bmp"))).size(), QSize(40, 20));
    QCOMPARE(QImage(Out(QStringLiteral("s_c.bmp"))).size(), QSize(64, 16));
}

WINDOW_TEST_SUITE(RunTest, "run")
#include "RunTest.moc"
