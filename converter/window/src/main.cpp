// SPDX-License-Identifier: GPL-3.0-or-later
// glaro: the picture converter's window.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include "AppIcon.h"
#include "ConvertDlg.h"
#include "DesktopServices.h"
#include "WorkFolder.h"
#include "converter/HugePages.h"
#include "qtshared/QtMessageBox.h"
#include "qtshared/QtTranslations.h"
#include "store/ScratchFiles.h"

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
    StartWithHugePages(argv);
    QApplication app(argc, argv);
    InstallScratchCleanup();  // ended by a signal mid-write: no half-written file is left
    QApplication::setApplicationName(QStringLiteral("glaro"));
    QApplication::setDesktopFileName(QStringLiteral("glaro"));
    QApplication::setWindowIcon(AppIcon());
    UseJapaneseFont(app);
    (void)InstallTranslations(app, QStringLiteral("glaro"));

    MoveToWritableFolder(UserWorkFolder(), GLARO_TEMPLATE_DIR);

    CQtMessageBox msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    dlg.exec();
    return 0;  // nothing is saved on the way out
}
