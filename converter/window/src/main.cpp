// SPDX-License-Identifier: GPL-3.0-or-later
// glaro: the picture converter's window.

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QTimer>

#include "AppIcon.h"
#include "ConvertDlg.h"
#include "DesktopServices.h"
#include "WorkFolder.h"
#include "converter/HugePages.h"
#include "imaging/AbandonedDecodes.h"
#include "qtshared/QtMessageBox.h"
#include "qtshared/QtTranslations.h"
#include "store/ScratchFiles.h"
#include "store/SettingsHome.h"

namespace {

// The window's Japanese texts want a proportional Gothic face; the desktop's default font is kept
// when none of these is installed.
void UseJapaneseFont(QApplication& app)
{
    const QStringList families = QFontDatabase::families();
    for (const QString& strFamily : {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
             QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic")}) {
        if (families.contains(strFamily)) {
            app.setFont(QFont(strFamily, 9));
            return;
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // Read before anything else: help and version need no window and change nothing, and the
    // paths are made absolute against the folder the program was started in.
    const WindowArguments args = ReadWindowArguments(argc, argv);
    switch (args.action) {
    case WindowArguments::Action::Help:
    case WindowArguments::Action::Version:
        std::fputs(args.strText.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case WindowArguments::Action::Wrong:
        std::fputs(args.strText.c_str(), stderr);
        return 2;
    case WindowArguments::Action::Window:
        break;
    }

    StartWithHugePages(argv);
    QApplication app(argc, argv);
    InstallScratchCleanup();  // ended by a signal mid-write: no half-written file is left
    QApplication::setApplicationName(QStringLiteral("glaro"));
    QApplication::setDesktopFileName(QStringLiteral("glaro"));
    QApplication::setWindowIcon(AppIcon());
    UseJapaneseFont(app);
    (void)InstallTranslations(app, QStringLiteral("glaro"));

    // The presets (and the update check's note beside them) live in the settings folder, the one
    // glaro-cli reads too; the gallery templates are found by the run's own template search.
    MoveToSettingsFolder(SettingsFolder(true));

    CQtMessageBox msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    // Once the window is up, the paths given start as a drop on it does.
    QTimer::singleShot(0, &dlg, [&dlg, &args] { StartWithPaths(dlg, args.vecPaths); });
    dlg.exec();
    // A picture a stopped run abandoned inside its library's call may still decode on its own
    // thread; the libraries' static state must outlive it, so the program waits for it, and past
    // the deadline leaves without running the destructors of static objects.
    if (!WaitForAbandonedDecodes(kAbandonedDecodeWaitMs))
        std::_Exit(0);
    return 0;  // nothing is saved on the way out
}
