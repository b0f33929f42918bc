// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>

#include "qtshared/QtTranslations.h"
#include "store/ScratchFiles.h"
#include "update/UpdateConfig.h"
#include "updater/ProgramParts.h"
#include "updater/UpdateDlg.h"

int main(int argc, char** argv)
{
    // "--version" as the one argument answers without a window; glaro's hand-over always passes
    // more arguments than that, so it never comes here.
    if (argc == 2 && argv[1] != nullptr && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Update %s\n", kOwnVersionText);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The arguments are the caller's, taken exactly as they stand: Qt gets none of them, so it
    // can neither act on one ("-style", "-platform") nor remove it and shift the rest.
    std::vector<std::string> vecArgs;
    if (argc > 1)
        vecArgs.assign(argv + 1, argv + argc);
    static char szName[] = "Update";
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : szName, nullptr};
    int nQtArgc = 1;
    QApplication app(nQtArgc, qtArgv);
    // Ended by SIGTERM or Ctrl-C while the new program is written: no scratch copy is left.
    InstallScratchCleanup();
    (void)InstallTranslations(app, QStringLiteral("update"));

    const std::unique_ptr<IUpdaterHost> pHost = CreateUpdaterHost();
    CUpdateDlg dlg(std::move(vecArgs), TrustedPublicKeyHex(), *pHost);
    dlg.SetOwnProgramPath(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    if (!dlg.Start())
        return 1;
    dlg.exec();
    return 0;
}
