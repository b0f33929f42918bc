// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs on the command line: help and version answered without a window and
// without a file written, and wrong options refused.

#include <filesystem>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include "WindowSuites.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDeadlineMs = 20000;  // generous: the machine is shared

// Hidden entries are listed too, so a dot folder made in the home folder would show, while "." and
// ".." are left out and an untouched folder gives an empty list. QDir sorts by name unless told
// otherwise, and the comparisons below rely on that order.
QStringList Entries(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// Each data row starts a built program as a child process in a fresh temporary folder, then checks
// how it ended, what it printed and that the folder tree is as it was before.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutWindow_data();
    void answersWithoutWindow();
};

void CommandLineTest::answersWithoutWindow_data()
{
    // The rows that exit with 0 expect an empty stderr, and the rows that exit with 2 an empty
    // stdout, so an answer sent to the wrong stream fails.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("stdoutStart");  // the whole first line of stdout
    QTest::addColumn<QString>("stderrPart");

    const QString strGlaro = QStringLiteral(GLARO_PROGRAM_PATH);
    const QString strVersion = QStringLiteral(GLARO_VERSION);
    QTest::newRow("glaro --version") << strGlaro << QStringList{QStringLiteral("--version")} << 0
                                     << QStringLiteral("glaro ") + strVersion << QString();
    QTest::newRow("glaro --help") << strGlaro << QStringList{QStringLiteral("--help")} << 0
                                  << QStringLiteral("Usage: glaro [FILE|FOLDER]...") << QString();
    QTest::newRow("glaro -h after a file")
        << strGlaro << QStringList{QStringLiteral("a.bmp"), QStringLiteral("-h")} << 0
        << QStringLiteral("Usage: glaro [FILE|FOLDER]...") << QString();
    QTest::newRow("glaro unknown option")
        << strGlaro << QStringList{QStringLiteral("a.bmp"), QStringLiteral("--bogus")} << 2
        << QString() << QStringLiteral("unknown option --bogus");
    // QApplication takes -style out of the arguments when it is made. The refusal expected here
    // therefore also shows that the arguments are read before Qt sees them.
    QTest::newRow("glaro -style is not Qt's here")
        << strGlaro << QStringList{QStringLiteral("-style"), QStringLiteral("fusion")} << 2
        << QString() << QStringLiteral("unknown option -style");
#ifdef UPDATE_PROGRAM_PATH
    QTest::newRow("Update --version")
        << QStringLiteral(UPDATE_PROGRAM_PATH) << QStringList{QStringLiteral("--version")} << 0
        << QStringLiteral("Update ") + strVersion << QString();
#endif
}

void CommandLineTest::answersWithoutWindow()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, stdoutStart);
    QFETCH(QString, stderrPart);

    // The temporary folder holds just "cwd" and "home" at the start. The config and data paths set
    // below are named but not made, so a program that creates either leaves a third entry for the
    // last checks to find.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString strCwd = tmp.filePath(QStringLiteral("cwd"));
    const QString strHome = tmp.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(strCwd));
    QVERIFY(QDir().mkpath(strHome));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A window could not be opened at all: the answer must come before one is made.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), strHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(strCwd);
    process.start(program, args);
    QVERIFY2(process.waitForStarted(kDeadlineMs), qPrintable(process.errorString()));
    // QFAIL returns at once, so the child is killed and waited for first. Otherwise it could still
    // be running while its working folder is being removed.
    if (!process.waitForFinished(kDeadlineMs)) {
        process.kill();
        process.waitForFinished(kDeadlineMs);
        QFAIL("the program did not end in time");
    }

    // Checked before the exit code, which means something just for a process that ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString strOut = QString::fromUtf8(process.readAllStandardOutput());
    const QString strErr = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == exit, qPrintable(strErr));
    // An empty expectation is strict and wants no output at all. Otherwise the first line alone is
    // compared, so the rest of the help can change without touching the rows.
    if (stdoutStart.isEmpty())
        QCOMPARE(strOut, QString());
    else
        QCOMPARE(strOut.section(QLatin1Char('\n'), 0, 0), stdoutStart);
    QVERIFY2(strOut.isEmpty() || strOut.endsWith(QLatin1Char('\n')), qPrintable(strOut));
    if (stderrPart.isEmpty())
        QCOMPARE(strErr, QString());
    else
        QVERIFY2(strErr.contains(stderrPart), qPrintable(strErr));
    // Nothing was written: no glaro.ini, no settings folder made.
    QCOMPARE(Entries(strCwd), QStringList());
    // The names stand in sorted order, as Entries gives them.
    QCOMPARE(Entries(tmp.path()), (QStringList{QStringLiteral("cwd"), QStringLiteral("home")}));
    QCOMPARE(Entries(strHome), QStringList());
}

WINDOW_TEST_SUITE(CommandLineTest, "cmdline")
#include "CommandLineTest.moc"
