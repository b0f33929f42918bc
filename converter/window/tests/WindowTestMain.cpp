// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the window's test suites: "window_tests SUITE [Qt Test options]" runs one suite, no suite
// runs them all. "window_tests --screenshot FOLDER" saves a picture of each page of the window.

#include <cstring>
#include <map>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QTabWidget>

#include "AboutDlg.h"
#include "ConvertDlg.h"
#include "WindowFakes.h"
#include "WindowSuites.h"
#include "converter/ControlId.h"

namespace {

std::map<std::string, SuiteRunner>& Suites()
{
    static std::map<std::string, SuiteRunner> suites;
    return suites;
}

int SaveScreenshots(const QString& strFolder)
{
    CTempWorkDir workDir;
    WindowUnderTest window;
    window.pDlg->show();
    auto* pTabs = FindControl<QTabWidget>(window.pDlg.get(), kIdTabs);
    for (int nTab = 0; nTab < pTabs->count(); ++nTab) {
        pTabs->setCurrentIndex(nTab);
        QApplication::processEvents();
        const QString strFile
            = QDir(strFolder).filePath(QStringLiteral("window-tab%1.png").arg(nTab));
        if (!window.pDlg->grab().save(strFile))
            return 1;
    }
    CAboutDlg about(window.pDlg.get());
    about.show();
    QApplication::processEvents();
    return about.grab().save(QDir(strFolder).filePath(QStringLiteral("about.png"))) ? 0 : 1;
}

}  // namespace

bool RegisterSuite(const char* pszName, SuiteRunner fnRun)
{
    Suites()[pszName] = fnRun;
    return true;
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The Japanese face the program itself uses, so what tests see matches what users see.
    if (QFontDatabase::families().contains(QStringLiteral("IPAPGothic")))
        QApplication::setFont(QFont(QStringLiteral("IPAPGothic"), 9));

    if (argc >= 3 && std::strcmp(argv[1], "--screenshot") == 0)
        return SaveScreenshots(QString::fromLocal8Bit(argv[2]));

    QStringList listArgs = QApplication::arguments();
    std::string strSuite;
    if (listArgs.size() >= 2 && !listArgs[1].startsWith(QLatin1Char('-'))) {
        strSuite = listArgs[1].toStdString();
        listArgs.removeAt(1);
    }
    int nStatus = 0;
    for (const auto& [strName, fnRun] : Suites()) {
        if (strSuite.empty() || strSuite == strName)
            nStatus |= fnRun(listArgs);
    }
    if (!strSuite.empty() && Suites().count(strSuite) == 0)
        return 2;
    return nStatus;
}
