// The online update with real processes: glaro's window presses its update button, starts the
// updater beside a stand-in program file through the real program starter and closes; the
// updater fetches the release and its signature from a loopback server and replaces the stand-in,
// or leaves it alone when anything about the release is wrong.

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "ConvertDlg.h"
#include "DesktopServices.h"
#include "MessageBox.h"
#include "TestHttpServer.h"
#include "TestSigning.h"
#include "converter/ControlId.h"

namespace {

constexpr int kUpdaterEndMs = 30000;  // generous: the machine is shared and may be loaded

const QByteArray kOldProgram = "#!/bin/sh\n# glaro 1.5.0\nexit 0\n";
// The release notes the arguments it was started with beside itself. The comment line makes it
// span several transfer steps.
const QByteArray kNewProgram = "#!/bin/sh\n# glaro 1.6.0\nprintf '%s' \"$*\" > \"$0.started\"\n#"
    + QByteArray(5000, '=') + '\n';

const QString kDownloadError
    = QStringLiteral("error|ファイルのダウンロード|ファイルのダウンロード中にエラーが発生しました");

// What is wrong with the release on the server.
enum class Fault { None, Tampered, ForeignKey, NoSignature, CutShort };

// Answers Yes to every question and records the texts shown.
class CAnswerYes : public IMessageBox {
public:
    bool Show(QWidget* /*pOwner*/, Icon /*icon*/, const QString& strText,
        const QString& /*strCaption*/) override
    {
        m_listShown << strText;
        return true;
    }
    QStringList m_listShown;
};

QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

unsigned ModeOf(const QString& strPath)
{
    struct stat st {};
    return ::stat(QFile::encodeName(strPath).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The running processes started from strFolder: their program or the script they run (the
// first or second argument of their command line) lies in it. This test's own process never
// counts.
std::vector<pid_t> ProcessesFrom(const QString& strFolder)
{
    const QByteArray prefix = QFile::encodeName(strFolder) + '/';
    std::vector<pid_t> vecPids;
    const QStringList listEntries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& strEntry : listEntries) {
        bool bNumber = false;
        const pid_t pid = strEntry.toInt(&bNumber);
        if (!bNumber || pid == ::getpid())
            continue;
        // A process ending meanwhile reads as empty.
        const QList<QByteArray> args
            = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        for (qsizetype i = 0; i < std::min<qsizetype>(args.size(), 2); ++i) {
            if (args[i].startsWith(prefix)) {
                vecPids.push_back(pid);
                break;
            }
        }
    }
    return vecPids;
}

// One installation and one release: a temporary folder with the stand-in program file and the
// updater beside it ("install"), the current directory of the window ("work"), and a server
// with the manifest, the release and its signature. When it goes, no process started from the
// install folder survives.
class CHandoverScene {
public:
    CHandoverScene() : m_oldCwd(QDir::currentPath()) {}
    ~CHandoverScene()
    {
        for (const pid_t pid : ProcessesFrom(Install()))
            ::kill(pid, SIGKILL);
        QDir::setCurrent(m_oldCwd);
    }
    CHandoverScene(const CHandoverScene&) = delete;
    CHandoverScene& operator=(const CHandoverScene&) = delete;

    [[nodiscard]] QString Install() const { return m_root.filePath(QStringLiteral("install")); }
    [[nodiscard]] QString Program() const { return Install() + QStringLiteral("/glaro"); }
    [[nodiscard]] std::string ManifestUrl() const { return m_server.Url("/version.txt"); }

    // The stand-in program (mode 0755) and the test build of the updater, named as glaro looks
    // for it; the window works in its own folder.
    [[nodiscard]] bool SetUp()
    {
        const QString strUpdater = Install() + QStringLiteral("/Update");
        const QString strWork = m_root.filePath(QStringLiteral("work"));
        return m_root.isValid() && QDir().mkpath(Install()) && QDir().mkpath(strWork)
            && WriteAll(Program(), kOldProgram)
            && ::chmod(QFile::encodeName(Program()).constData(), 0755) == 0
            && QFile::copy(QStringLiteral(HANDOVER_UPDATER), strUpdater)
            && ::chmod(QFile::encodeName(strUpdater).constData(), 0755) == 0
            && QDir::setCurrent(strWork);
    }

    // Signs the release with the publisher's tool and the key the updater trusts, then serves
    // it with fault, and a manifest naming a newer version with the given Flag and Param.
    [[nodiscard]] bool Publish(Fault fault, const QString& strFlag, const QString& strParam)
    {
        const QString strRelease = m_root.filePath(QStringLiteral("glaro-1.6.0"));
        if (!WriteAll(strRelease, kNewProgram))
            return false;
        QProcess sign;
        sign.start(QStringLiteral(HANDOVER_SIGN_TOOL),
            {QStringLiteral("sign"), QStringLiteral(HANDOVER_SECRET_KEY), strRelease});
        if (!sign.waitForFinished(kUpdaterEndMs) || sign.exitStatus() != QProcess::NormalExit
            || sign.exitCode() != 0)
            return false;

        TestResponse file;
        file.strBody = kNewProgram.toStdString();
        TestResponse signature;
        signature.strBody = ReadAll(strRelease + QStringLiteral(".sig")).toStdString();
        switch (fault) {
        case Fault::None:
            break;
        case Fault::Tampered:
            file.strBody[file.strBody.size() / 2] ^= 0x01;
            break;
        case Fault::ForeignKey:
            signature.strBody = SignForTest(MakeTestKeyPair(), file.strBody);
            break;
        case Fault::NoSignature:
            signature.nStatus = 404;
            signature.strBody = "<html><body>404 Not Found</body></html>";
            break;
        case Fault::CutShort:
            file.nDropAfter = file.strBody.size() / 2;
            break;
        }
        m_server.Serve("/1.6.0/glaro", file);
        m_server.Serve("/1.6.0/glaro.sig", signature);

        TestResponse manifest;
        manifest.strBody
            = "Version=001006000\r\nName=glaro\r\nLocation=" + m_server.Url("/1.6.0/glaro")
            + "\r\nSize=" + std::to_string(kNewProgram.size()) + "\r\nFlag=" + strFlag.toStdString()
            + "\r\nDelay=0\r\nParam=" + strParam.toStdString() + "\r\n";
        m_server.Serve("/version.txt", manifest);
        return true;
    }

    // The boxes the updater has recorded instead of showing them.
    [[nodiscard]] QStringList UpdaterMessages() const
    {
        return QString::fromUtf8(ReadAll(Install() + QStringLiteral("/Update.messages")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The updater has come to a result (it replaced the program or reported a problem) and
    // nothing started from the install folder is running any more.
    [[nodiscard]] bool UpdaterEnded() const
    {
        const bool bResult = ReadAll(Program()) != kOldProgram
            || QFile::exists(Install() + QStringLiteral("/Update.messages"));
        return bResult && ProcessesFrom(Install()).empty();
    }

private:
    QTemporaryDir m_root;
    QString m_oldCwd;
    CTestHttpServer m_server;
};

}  // namespace

class HandoverTest : public QObject {
    Q_OBJECT
private slots:
    void updateButtonHandsOver_data();
    void updateButtonHandsOver();
};

void HandoverTest::updateButtonHandsOver_data()
{
    QTest::addColumn<int>("nFault");
    QTest::addColumn<QString>("strFlag");
    QTest::addColumn<QString>("strParam");

    QTest::newRow("signed release, nothing after") << int(Fault::None) << QString() << QString();
    QTest::newRow("signed release, started after")
        << int(Fault::None) << QStringLiteral("3") << QStringLiteral("--updated");
    QTest::newRow("tampered file")
        << int(Fault::Tampered) << QStringLiteral("3") << QStringLiteral("--updated");
    QTest::newRow("signed with another key")
        << int(Fault::ForeignKey) << QStringLiteral("3") << QStringLiteral("--updated");
    QTest::newRow("no signature") << int(Fault::NoSignature) << QStringLiteral("3")
                                  << QStringLiteral("--updated");
    QTest::newRow("transfer cut short")
        << int(Fault::CutShort) << QStringLiteral("3") << QStringLiteral("--updated");
}

void HandoverTest::updateButtonHandsOver()
{
    QFETCH(int, nFault);
    QFETCH(QString, strFlag);
    QFETCH(QString, strParam);
    const bool bReplaced = static_cast<Fault>(nFault) == Fault::None;
    const bool bStarted = bReplaced && strFlag == QStringLiteral("3");

    CHandoverScene scene;
    QVERIFY(scene.SetUp());
    QVERIFY(scene.Publish(static_cast<Fault>(nFault), strFlag, strParam));

    CAnswerYes msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    dlg.SetManifestUrl(scene.ManifestUrl());
    dlg.SetOwnProgramPath(QFile::encodeName(scene.Program()).toStdString());
    dlg.show();
    FindControl<QTabWidget>(&dlg, 1026)->setCurrentIndex(2);
    FindControl<QPushButton>(&dlg, 1033)->click();

    QCOMPARE(msgBox.m_listShown,
        QStringList{
            QStringLiteral("新しいバージョンが見つかりました。今すぐアップデートしますか？")});
    QTRY_VERIFY(!dlg.isVisible());  // the window was asked to close

    QTRY_VERIFY_WITH_TIMEOUT(scene.UpdaterEnded(), kUpdaterEndMs);
    const QString strProgram = scene.Program();
    QCOMPARE(ReadAll(strProgram), bReplaced ? kNewProgram : kOldProgram);
    QCOMPARE(ModeOf(strProgram), 0755u);
    QCOMPARE(scene.UpdaterMessages(), bReplaced ? QStringList() : QStringList{kDownloadError});
    if (bReplaced)
        QCOMPARE(ReadAll(strProgram + QStringLiteral(".bakup")), kOldProgram);
    if (bStarted)
        QCOMPARE(ReadAll(strProgram + QStringLiteral(".started")), strParam.toUtf8());

    // Nothing else is left behind: no backup after a failure, no temporary file either way.
    QStringList listExpected = {QStringLiteral("Update"), QStringLiteral("glaro")};
    if (bReplaced)
        listExpected << QStringLiteral("glaro.bakup");
    else
        listExpected << QStringLiteral("Update.messages");
    if (bStarted)
        listExpected << QStringLiteral("glaro.started");
    listExpected.sort();
    QCOMPARE(QDir(scene.Install()).entryList(QDir::Files | QDir::Hidden, QDir::Name), listExpected);
}

QTEST_MAIN(HandoverTest)
#include "HandoverTest.moc"
