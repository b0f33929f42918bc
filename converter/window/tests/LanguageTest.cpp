// SPDX-License-Identifier: GPL-3.0-or-later
// The window in the user's language, as the program installs it at start (InstallTranslations):
// English under a non-Japanese locale, the seed's Japanese texts under a Japanese one, and in
// either no text cut off (each label's size hint fits the place it has). With GLARO_SHOTS set to
// a folder, the windows are saved there as PNG pictures.

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "ConvertDlg.h"
#include "InfoPage.h"
#include "MessageTexts.h"
#include "PreviewDlg.h"
#include "ProgressDlg.h"
#include "RunSummaryDlg.h"
#include "VariantDlg.h"
#include "WindowFakes.h"
#include "converter/ControlId.h"
#include "converter/RunTexts.h"
#include "imaging/FailReason.h"
#include "qtshared/QtTranslations.h"

namespace {

// The labels and buttons below pRoot whose text does not fit their place, as "name: text": a
// label or check box narrower or lower than its size hint, a push button narrower than its text
// and the style's margins (its size hint adds a least width of its own).
QStringList ClippedTexts(const QWidget* pRoot)
{
    QStringList clipped;
    const auto check = [&](const QWidget* pWidget, const QString& strText) {
        if (strText.isEmpty() || !pWidget->isVisibleTo(pRoot))
            return;
        QSize hint = pWidget->sizeHint();
        if (qobject_cast<const QPushButton*>(pWidget) != nullptr) {
            int nWidest = 0;
            const QStringList lines = strText.split(QLatin1Char('\n'));
            for (const QString& strLine : lines)
                nWidest = std::max(nWidest, pWidget->fontMetrics().horizontalAdvance(strLine));
            hint = QSize(
                nWidest + 6, pWidget->fontMetrics().height() * static_cast<int>(lines.size()));
        } else if (qobject_cast<const QLabel*>(pWidget) == nullptr) {
            // A check box or radio button: its indicator and text, in the form's row height.
            hint.setHeight(std::min(hint.height(), pWidget->fontMetrics().height() + 4));
        }
        if (hint.width() > pWidget->width() || hint.height() > pWidget->height()) {
            clipped << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                           .arg(pWidget->objectName(), strText)
                           .arg(hint.width())
                           .arg(hint.height())
                           .arg(pWidget->width())
                           .arg(pWidget->height());
        }
    };
    for (const QLabel* pLabel : pRoot->findChildren<QLabel*>()) {
        if (!pLabel->wordWrap())
            check(pLabel, pLabel->text());
    }
    for (const QAbstractButton* pButton : pRoot->findChildren<QAbstractButton*>())
        check(pButton, pButton->text());
    return clipped;
}

void Shoot(QWidget* pWidget, const QString& strName)
{
    const QString strFolder = qEnvironmentVariable("GLARO_SHOTS");
    if (strFolder.isEmpty())
        return;
    QDir().mkpath(strFolder);
    const QString strLanguage = IsJapaneseLocale() ? QStringLiteral("ja") : QStringLiteral("en");
    QVERIFY(pWidget->grab().save(
        QDir(strFolder).filePath(strName + QLatin1Char('-') + strLanguage + ".png")));
}

}  // namespace

class LanguageTest : public CWorkDirTest {
    Q_OBJECT
private slots:
    void mainWindowSpeaksTheLocale();
    void progressAndSummarySpeakTheLocale();
    void previewSpeaksTheLocale();
    void runTextsSpeakTheLocale();
};

void LanguageTest::mainWindowSpeaksTheLocale()
{
    WindowUnderTest window;
    CConvertDlg& dlg = *window.pDlg;
    dlg.show();
    const bool bJapanese = IsJapaneseLocale();
    QCOMPARE(FindControl<QPushButton>(&dlg, kIdRun)->text(),
        bJapanese ? QStringLiteral("実行") : QStringLiteral("Run"));
    QCOMPARE(FindControl<QPushButton>(&dlg, kIdQuit)->text(),
        bJapanese ? QStringLiteral("終了") : QStringLiteral("Quit"));
    auto* pTabs = FindControl<QTabWidget>(&dlg, kIdTabs);
    const QStringList tabs = bJapanese
        ? QStringList{QStringLiteral("メイン"), QStringLiteral("詳細設定"), QStringLiteral("情報"),
            QStringLiteral("出力")}
        : QStringList{QStringLiteral("Main"), QStringLiteral("Details"), QStringLiteral("Info"),
            QStringLiteral("Output")};
    QCOMPARE(pTabs->count(), static_cast<int>(tabs.size()));
    for (int nTab = 0; nTab < pTabs->count(); ++nTab) {
        QCOMPARE(pTabs->tabText(nTab), tabs[nTab]);
        pTabs->setCurrentIndex(nTab);
        QApplication::processEvents();
        Shoot(&dlg, QStringLiteral("window-tab%1").arg(nTab));
        const QStringList clipped = ClippedTexts(pTabs->widget(nTab));
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
    }
    const QStringList clipped = ClippedTexts(&dlg);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));

    // The 情報 page's help lists the formats and their options in the locale's language.
    const QString strHelp = CInfoPage::HelpText();
    for (const QString& strLine :
        bJapanese ? QStringList{QStringLiteral("・「出力形式」"),
            QStringLiteral("BMP、JPEG、自動判定、PNG、WebP、AVIF、HEIC、JPEG XL、TIFF、元の形式"),
            QStringLiteral("・「可逆圧縮」"), QStringLiteral("・「複数の出力」")}
                  : QStringList{QStringLiteral("- Format"),
                      QStringLiteral(
                          "BMP, JPEG, Auto, PNG, WebP, AVIF, HEIC, JPEG XL, TIFF, Same as source"),
                      QStringLiteral("- Lossless"), QStringLiteral("- Several outputs")})
        QVERIFY2(strHelp.contains(strLine), qPrintable(strLine));

    // The 出力 page shows each format's own options: none of them is cut off either.
    pTabs->setCurrentIndex(3);
    for (const char* pszSpec : {"fit=1920x1080,no-enlarge,suffix=-large",
             "fit=800x600,format=webp,quality=70,suffix=-medium", "fit=256x256,folder=thumbs"})
        QVERIFY(AddVariant(window, QString::fromLatin1(pszSpec)));
    auto* pFormats = FindControl<QComboBox>(&dlg, kIdFormatList);
    for (int nFormat = 0; nFormat < pFormats->count(); ++nFormat) {
        pFormats->setCurrentIndex(nFormat);
        emit pFormats->activated(nFormat);
        QApplication::processEvents();
        if (nFormat == pFormats->count() - 1)  // 元の形式: every option shown
            Shoot(&dlg, QStringLiteral("window-tab3-all"));
        const QStringList clippedOptions = ClippedTexts(pTabs->widget(3));
        QVERIFY2(clippedOptions.isEmpty(),
            qPrintable(pFormats->itemText(nFormat) + QLatin1Char('\n')
                + clippedOptions.join(QLatin1Char('\n'))));
        // Every control lies inside the page.
        for (const QWidget* pChild : pTabs->widget(3)->findChildren<QWidget*>()) {
            if (!pChild->isVisibleTo(pTabs->widget(3))
                || pChild->parentWidget() != pTabs->widget(3))
                continue;
            QVERIFY2(pTabs->widget(3)->rect().contains(pChild->geometry()),
                qPrintable(pChild->objectName()));
        }
    }

    // The editor of one of the several outputs, for a size that shows every field.
    CVariantDlg variant("fit=800x600,no-enlarge,format=webp,quality=70,suffix=-m,folder=web", &dlg);
    variant.show();
    QApplication::processEvents();
    Shoot(&variant, QStringLiteral("variant"));
    const QStringList clippedVariant = ClippedTexts(&variant);
    QVERIFY2(clippedVariant.isEmpty(), qPrintable(clippedVariant.join(QLatin1Char('\n'))));
    // Why a text does not read, in the locale's language.
    variant.SpecEdit()->setText(QStringLiteral("fit=0x10"));
    emit variant.SpecEdit()->textEdited(variant.SpecEdit()->text());
    QCOMPARE(variant.Reason(),
        bJapanese ? QStringLiteral(
            "この指定は使えません: fit は 幅x高さ で、1x1 から 65535x65535 までです")
                  : QStringLiteral(
                      "This cannot be used: fit takes WIDTHxHEIGHT from 1x1 to 65535x65535"));
}

void LanguageTest::progressAndSummarySpeakTheLocale()
{
    const bool bJapanese = IsJapaneseLocale();
    QWidget owner;
    owner.show();
    {
        CProgressDlg progress(&owner);
        progress.SetCurrentFile(QStringLiteral("IMG_20250704_181532.jpg"));
        progress.SetCount(13, 40);
        progress.SetProgress(32);
        QCOMPARE(progress.windowTitle(),
            bJapanese ? QStringLiteral("変換中...") : QStringLiteral("Converting..."));
        QCOMPARE(progress.findChild<QLabel*>(QStringLiteral("labelCount"))->text(),
            bJapanese ? QStringLiteral("13 / 40 件 (32 %)")
                      : QStringLiteral("13 / 40 files (32 %)"));
        Shoot(&progress, QStringLiteral("progress"));
        const QStringList clipped = ClippedTexts(&progress);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
    }

    RunSummary summary;
    summary.nConverted = 38;
    summary.nFailed = 2;
    summary.nDone = 40;
    summary.nTotal = 40;
    summary.nMilliseconds = 12300;
    summary.nBytesIn = 187'000'000;
    summary.nBytesOut = 9'400'000;
    summary.strMessage = "2 件の変換に失敗したファイルがあります。";
    summary.icon = MessageIcon::Error;
    PictureReport damaged;
    damaged.outcome = PictureReport::Outcome::Failed;
    damaged.strName = "IMG_0042.jpg";
    damaged.strReason = "damaged picture";
    PictureReport taken = damaged;
    taken.strName = "scan 7.png";
    taken.strReason = "unsupported picture";
    summary.vecProblems = {damaged, taken};
    CFakeDesktop desktop;
    CFakeMessageBox msgBox;
    CRunSummaryDlg dlg(summary, desktop, msgBox, &owner);
    dlg.show();
    QApplication::processEvents();
    QCOMPARE(dlg.findChild<QLabel*>(QStringLiteral("summaryMessage"))->text(),
        bJapanese ? QStringLiteral("2 件の変換に失敗したファイルがあります。")
                  : QStringLiteral("2 files could not be converted."));
    // Reasons in Japanese under a Japanese locale, the run's English otherwise.
    QCOMPARE(dlg.ProblemText(),
        bJapanese
            ? QStringLiteral(
                "IMG_0042.jpg\t画像が壊れています\nscan 7.png\t対応していない画像です\n")
            : QStringLiteral("IMG_0042.jpg\tdamaged picture\nscan 7.png\tunsupported picture\n"));
    Shoot(&dlg, QStringLiteral("summary"));
    const QStringList clipped = ClippedTexts(&dlg);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
}

void LanguageTest::previewSpeaksTheLocale()
{
    QVERIFY(QDir().mkpath(QStringLiteral("in")));
    QImage picture(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 640, y * 255 / 400, (x ^ y) & 255));
    }
    QVERIFY(picture.save(QStringLiteral("in/sunset.jpg"), "JPEG", 90));
    WindowUnderTest window;
    CConvertDlg& dlg = *window.pDlg;
    FindControl<QLineEdit>(&dlg, kIdInput)->setText(QDir::current().filePath(QStringLiteral("in")));
    dlg.show();
    dlg.OnPreview();
    CPreviewDlg* pPreview = dlg.Preview();
    QVERIFY(pPreview != nullptr);
    QSignalSpy shown(pPreview, &CPreviewDlg::previewShown);
    QVERIFY(shown.wait(10000));
    const QString strSize = IsJapaneseLocale() ? QStringLiteral("320 x 200 ピクセル、")
                                               : QStringLiteral("320 x 200 pixels, ");
    QVERIFY2(pPreview->OutputText().startsWith(strSize), qPrintable(pPreview->OutputText()));
    Shoot(pPreview, QStringLiteral("preview"));
    const QStringList clipped = ClippedTexts(pPreview);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
}

// Every text the run gives the window, its values filled in, and every reason of the vocabulary
// with what follows it: the seed's Japanese under a Japanese locale, under any other the same
// English glaro-cli prints (RunTextEnglish, the run's own reasons).
void LanguageTest::runTextsSpeakTheLocale()
{
    const bool bJapanese = IsJapaneseLocale();
    for (const RunText& entry : kRunTexts) {
        const std::string strGiven = FillRunText(entry.pszJapanese, {"/photos/out", "V2"});
        const QString strShown = RunMessageText(strGiven);
        const QString strExpected = QString::fromStdString(
            bJapanese ? strGiven : FillRunText(entry.pszEnglish, {"/photos/out", "V2"}));
        QVERIFY2(strShown == strExpected,
            qPrintable(strShown + QStringLiteral(" for ") + QString::fromStdString(strGiven)));
    }
    // A value that is a text of the run's table itself is shown in the same language.
    const std::string strNotMade = FillRunText(
        kCannotCreateFormat, {"/photos/out", FillRunText(kFolderSystemSays, {"I/O"})});
    QCOMPARE(RunMessageText(strNotMade),
        bJapanese ? QString::fromStdString(strNotMade)
                  : QStringLiteral("The output folder \"/photos/out\" could not be made. The "
                                   "system says: I/O"));

    for (int n = static_cast<int>(FailReason::NotFound);
         n <= static_cast<int>(FailReason::DoesNotFit); ++n) {
        const auto reason = static_cast<FailReason>(n);
        const std::string strRest = reason == FailReason::NameTaken ? "scan 7.bmp"
            : reason == FailReason::DoesNotFit                      ? "300000 bytes"
                                                                    : "";
        const std::string strReason = FailReasonText(reason) + strRest;
        const QString strShown = ReasonText(strReason);
        const QString strExpected
            = QString::fromStdString(bJapanese ? FailReasonTextJa(reason) + strRest : strReason);
        QVERIFY2(strShown == strExpected, qPrintable(strShown));
        // Every reason has a Japanese text of its own.
        QVERIFY2(
            std::string(FailReasonTextJa(reason)) != FailReasonText(reason), strReason.c_str());
    }
    QCOMPARE(ReasonText("a reason the run does not have"),
        QStringLiteral("a reason the run does not have"));
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (QFontDatabase::families().contains(QStringLiteral("IPAPGothic")))
        QApplication::setFont(QFont(QStringLiteral("IPAPGothic"), 9));
    if (!IsJapaneseLocale() && !InstallTranslations(app, QStringLiteral("glaro")))
        return 1;  // the English catalogue must be built into the program
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LanguageTest.moc"
