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
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "ConvertDlg.h"
#include "DesktopServices.h"
#include "HandoverKey.h"
#include "TestHttpServer.h"
#include "TestSigning.h"
#include "converter/ControlId.h"
#include "qtshared/MessageBox.h"
#include "update/HttpDownloader.h"
#include "update/Release.h"
#include "update/UpdateConfig.h"

namespace {

constexpr int kUpdaterEndMs = 30000;  // generous: the machine is shared and may be loaded

// Each stand-in carries its version as every glaro build does, where Update reads it.
const QByteArray kOldProgram = "#!/bin/sh\n# glaro-installed-version=001005000;\nexit 0\n";
// The release notes each argument it was started with, one per line, beside itself. The comment
// line makes it span several transfer steps.
// It trusts the key it is signed with, as the publisher's tool demands.
const QByteArray kNewProgram = "#!/bin/sh\n# glaro-installed-version=001006000;\n"
                               "# glaro-update-key="
    + QByteArray(kHandoverPublicKey) + ";\nprintf '%s\\n' \"$@\" > \"$0.started\"\n#"
    + QByteArray(5000, '=') + '\n';

const QString kDownloadError
    = QStringLiteral("error|ファイルのダウンロード|ファイルのダウンロード中にエラーが発生しました");

// What is wrong with the release on the server.
enum class Fault {
    None,
    Tampered,
    ForeignKey,
    NoSignature,
    CutShort,
    UnsignedManifest,
    TamperedManifest,
    OlderManifest
};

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
    [[nodiscard]] QString Root() const { return m_root.path(); }
    [[nodiscard]] CTestHttpServer& Server() { return m_server; }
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

    // Publishes the release with the publisher's tool ("glaro-sign publish") and the key the
    // updater trusts, then serves what it wrote, spoilt by fault.
    [[nodiscard]] bool Publish(Fault fault, const QString& strFlag, const QString& strParam)
    {
        const QString strBuild = m_root.filePath(QStringLiteral("build"));
        const QString strOut = m_root.filePath(QStringLiteral("release"));
        if (!QDir().mkpath(strBuild) || !WriteAll(strBuild + QStringLiteral("/glaro"), kNewProgram))
            return false;
        QStringList listArgs = {QStringLiteral("publish"), QStringLiteral("--key"),
            QStringLiteral(HANDOVER_SECRET_KEY), QStringLiteral("--version"),
            QStringLiteral("001006000"), QStringLiteral("--url"),
            QString::fromStdString(m_server.Url("/1.6.0")), QStringLiteral("--out"), strOut,
            QStringLiteral("--flag"), strFlag, QStringLiteral("--delay"), QStringLiteral("0")};
        if (!strParam.isEmpty())
            listArgs << QStringLiteral("--param") << strParam;
        listArgs << strBuild + QStringLiteral("/glaro");
        QProcess sign;
        sign.start(QStringLiteral(HANDOVER_SIGN_TOOL), listArgs);
        if (!sign.waitForFinished(kUpdaterEndMs) || sign.exitStatus() != QProcess::NormalExit
            || sign.exitCode() != 0)
            return false;

        const auto served = [&](const char* pszName) {
            TestResponse response;
            response.strBody = ReadAll(strOut + '/' + QLatin1String(pszName)).toStdString();
            return response;
        };
        TestResponse file = served("glaro");
        TestResponse signature = served("glaro.file.sig");
        TestResponse manifest = served("version.txt");
        TestResponse manifestSig = served("version.txt.sig");
        switch (fault) {
        case Fault::None:
            break;
        case Fault::Tampered:
            file.strBody[file.strBody.size() / 2] ^= 0x01;
            break;
        case Fault::ForeignKey:
            // The right statement of the right file, signed by a key nobody trusts.
            signature.strBody = SignForTest(MakeTestKeyPair(),
                FileStatement("glaro", kPlatform, "001006000",
                    {reinterpret_cast<const std::uint8_t*>(file.strBody.data()),
                        file.strBody.size()}));
            break;
        case Fault::NoSignature:
            signature.nStatus = 404;
            signature.strBody = "<html><body>404 Not Found</body></html>";
            break;
        case Fault::CutShort:
            file.nDropAfter = file.strBody.size() / 2;
            break;
        case Fault::UnsignedManifest:
            manifestSig.nStatus = 404;
            manifestSig.strBody = "<html><body>404 Not Found</body></html>";
            break;
        case Fault::TamperedManifest:
            manifest.strBody.replace(manifest.strBody.find("Delay=0"), 7, "Delay=9");
            break;
        case Fault::OlderManifest: {
            manifest.strBody.replace(manifest.strBody.find("001006000"), 9, "001004000");
            // Signed properly: an older release is no update, however genuine.
            const std::string strOld = manifest.strBody;
            if (!WriteAll(strOut + QStringLiteral("/old.txt"), QByteArray::fromStdString(strOld)))
                return false;
            QProcess signOld;
            signOld.start(QStringLiteral(HANDOVER_SIGN_TOOL),
                {QStringLiteral("sign"), QStringLiteral(HANDOVER_SECRET_KEY),
                    strOut + QStringLiteral("/old.txt")});
            if (!signOld.waitForFinished(kUpdaterEndMs) || signOld.exitCode() != 0)
                return false;
            manifestSig.strBody = ReadAll(strOut + QStringLiteral("/old.txt.sig")).toStdString();
            break;
        }
        }
        m_server.Serve("/1.6.0/glaro", file);
        m_server.Serve("/1.6.0/glaro.file.sig", signature);
        m_server.Serve("/version.txt", manifest);
        m_server.Serve("/version.txt.sig", manifestSig);
        return true;
    }

    // A manifest that is answered only after nDelayMs.
    void ServeSlowManifest(int nDelayMs)
    {
        TestResponse manifest;
        manifest.strBody = "Version=001006000\r\n";
        manifest.nDelayMs = nDelayMs;
        m_server.Serve("/version.txt", manifest);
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
    // Every case here downloads from a server on 127.0.0.1.
    void initTestCase()
    {
        std::string strWhy;
        if (!LoopbackNetwork(&strWhy))
            QSKIP(("no loopback network here (" + strWhy + ")").c_str());
    }
    void updateButtonHandsOver_data();
    void updateButtonHandsOver();
    void manifestIsCheckedOffTheWindowsThread_data();
    void manifestIsCheckedOffTheWindowsThread();
    void missingUpdaterIsReportedAndGlaroStays();
    void rotatesThePublisherKey();
};

namespace {

// Runs glaro-sign; its standard output, or a null text when it failed.
QByteArray RunSign(const QStringList& listArgs)
{
    QProcess sign;
    sign.start(QStringLiteral(HANDOVER_SIGN_TOOL), listArgs);
    if (!sign.waitForFinished(kUpdaterEndMs) || sign.exitStatus() != QProcess::NormalExit
        || sign.exitCode() != 0)
        return {};
    const QByteArray out = sign.readAllStandardOutput();
    return out.isEmpty() ? QByteArray("\n") : out;
}

// A stand-in program of version strVersion that trusts the key strKeyHex.
QByteArray StandIn(const char* pszVersion, const QByteArray& keyHex)
{
    return QByteArray("#!/bin/sh\n# glaro-installed-version=") + pszVersion
        + ";\n# glaro-update-key=" + keyHex + ";\nexit 0\n#" + QByteArray(3000, '=') + '\n';
}

}  // namespace

void HandoverTest::updateButtonHandsOver_data()
{
    QTest::addColumn<int>("nFault");
    QTest::addColumn<QString>("strFlag");
    QTest::addColumn<QString>("strParam");

    QTest::newRow("signed release, nothing after")
        << int(Fault::None) << QStringLiteral("0") << QString();
    QTest::newRow("signed release, started after")
        << int(Fault::None) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("tampered file")
        << int(Fault::Tampered) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("signed with another key")
        << int(Fault::ForeignKey) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("no signature") << int(Fault::NoSignature) << QStringLiteral("3")
                                  << QStringLiteral("updated");
    QTest::newRow("transfer cut short")
        << int(Fault::CutShort) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("unsigned manifest")
        << int(Fault::UnsignedManifest) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("tampered manifest")
        << int(Fault::TamperedManifest) << QStringLiteral("3") << QStringLiteral("updated");
    QTest::newRow("older manifest, signed")
        << int(Fault::OlderManifest) << QStringLiteral("3") << QStringLiteral("updated");
}

void HandoverTest::updateButtonHandsOver()
{
    QFETCH(int, nFault);
    QFETCH(QString, strFlag);
    QFETCH(QString, strParam);
    const auto fault = static_cast<Fault>(nFault);
    const bool bReplaced = fault == Fault::None;
    const bool bStarted = bReplaced && strFlag == QStringLiteral("3");
    const bool bManifestRefused = fault == Fault::UnsignedManifest
        || fault == Fault::TamperedManifest || fault == Fault::OlderManifest;

    CHandoverScene scene;
    QVERIFY(scene.SetUp());
    QVERIFY(scene.Publish(static_cast<Fault>(nFault), strFlag, strParam));

    CAnswerYes msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    dlg.SetManifestUrl(scene.ManifestUrl());
    dlg.SetUpdatePublicKey(kHandoverPublicKey);
    dlg.SetOwnProgramPath(QFile::encodeName(scene.Program()).toStdString());
    dlg.show();
    FindControl<QTabWidget>(&dlg, kIdTabs)->setCurrentIndex(2);
    FindControl<QPushButton>(&dlg, kIdUpdate)->click();

    if (bManifestRefused) {
        QCOMPARE(msgBox.m_listShown,
            QStringList{fault == Fault::OlderManifest
                    ? QStringLiteral("最新のバージョンがインストールされています")
                    : QStringLiteral("バージョンの確認に失敗しました")});
        QTest::qWait(200);
        QVERIFY(dlg.isVisible());
        QCOMPARE(ReadAll(scene.Program()), kOldProgram);
        QVERIFY(ProcessesFrom(scene.Install()).empty());
        QVERIFY(!QFile::exists(scene.Install() + QStringLiteral("/Update.messages")));
        return;
    }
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
        QCOMPARE(ReadAll(strProgram + QStringLiteral(".started")), strParam.toUtf8() + '\n');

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

void HandoverTest::manifestIsCheckedOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("bCancel");
    QTest::newRow("slow manifest, waited for") << false;
    QTest::newRow("slow manifest, 中止 pressed") << true;
}

// While the manifest is slow, glaro's window keeps running its event loop (a timer keeps firing)
// under a small window with 中止; a failed check says so, a cancelled one says nothing.
void HandoverTest::manifestIsCheckedOffTheWindowsThread()
{
    QFETCH(bool, bCancel);
    CHandoverScene scene;
    QVERIFY(scene.SetUp());
    scene.ServeSlowManifest(60000);

    CAnswerYes msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    dlg.SetManifestUrl(scene.ManifestUrl());
    dlg.SetUpdatePublicKey(kHandoverPublicKey);
    dlg.SetOwnProgramPath(QFile::encodeName(scene.Program()).toStdString());
    CHttpDownloader::Limits limits;
    limits.nDeadlineMs = 1500;
    dlg.SetUpdateCheckLimits(limits);
    dlg.show();
    FindControl<QTabWidget>(&dlg, kIdTabs)->setCurrentIndex(2);

    int nTicks = 0;
    bool bProgressSeen = false;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++nTicks;
        auto* pProgress = dlg.findChild<QProgressDialog*>(QStringLiteral("updateCheckProgress"));
        if (pProgress != nullptr && pProgress->isVisible()) {
            bProgressSeen = true;
            auto* pButton = pProgress->findChild<QPushButton*>();
            if (bCancel && nTicks >= 6 && pButton != nullptr)
                pButton->click();
        }
    });
    ticker.start();
    FindControl<QPushButton>(&dlg, kIdUpdate)->click();  // returns when the check has ended
    ticker.stop();

    QVERIFY(bProgressSeen);
    QVERIFY2(nTicks >= 5, "the window's timer did not fire during the check");
    QCOMPARE(msgBox.m_listShown,
        bCancel ? QStringList() : QStringList{QStringLiteral("バージョンの確認に失敗しました")});
    QVERIFY(dlg.isVisible());
    QVERIFY(ProcessesFrom(scene.Install()).empty());
}

// An updater that cannot be started is reported, and glaro stays open.
void HandoverTest::missingUpdaterIsReportedAndGlaroStays()
{
    CHandoverScene scene;
    QVERIFY(scene.SetUp());
    QVERIFY(scene.Publish(Fault::None, QStringLiteral("3"), QString()));
    QVERIFY(QFile::remove(scene.Install() + QStringLiteral("/Update")));

    CAnswerYes msgBox;
    CQtDesktopServices desktop;
    CConvertDlg dlg(msgBox, desktop);
    dlg.SetManifestUrl(scene.ManifestUrl());
    dlg.SetUpdatePublicKey(kHandoverPublicKey);
    dlg.SetOwnProgramPath(QFile::encodeName(scene.Program()).toStdString());
    dlg.show();
    FindControl<QTabWidget>(&dlg, kIdTabs)->setCurrentIndex(2);
    FindControl<QPushButton>(&dlg, kIdUpdate)->click();

    QCOMPARE(msgBox.m_listShown,
        (QStringList{
            QStringLiteral("新しいバージョンが見つかりました。今すぐアップデートしますか？"),
            QStringLiteral("アップデートプログラムを起動できませんでした")}));
    QTest::qWait(200);
    QVERIFY(dlg.isVisible());
    QCOMPARE(ReadAll(scene.Program()), kOldProgram);
}

// A key rotation from end to end, with real processes. The installed glaro and Update trust the
// old key. The publisher makes a new key, endorses it with the old one and signs the next release
// with the new key; that release carries a new Update too. The old glaro follows the endorsement,
// the old Update installs glaro and replaces itself. The release after that, signed with the new
// key, installs through the new Update under the new glaro. A release signed with a key nobody
// endorsed is refused.
void HandoverTest::rotatesThePublisherKey()
{
    CHandoverScene scene;
    QVERIFY(scene.SetUp());
    const QString strRoot = scene.Root();
    const QString strNewKey = strRoot + QStringLiteral("/new.key");
    const QByteArray newKeyHex = RunSign({QStringLiteral("keygen"), strNewKey}).trimmed();
    QCOMPARE(newKeyHex.size(), 64);
    const QString strEndorsements = strRoot + QStringLiteral("/endorsements.txt");
    QVERIFY(!RunSign(
        {QStringLiteral("endorse"), QStringLiteral("--key"), QStringLiteral(HANDOVER_SECRET_KEY),
            QStringLiteral("--out"), strEndorsements, QString::fromLatin1(newKeyHex)})
                 .isNull());

    // The next Update: this build's updater, marked by bytes after its end (it still runs).
    const QByteArray newUpdater
        = ReadAll(QStringLiteral(HANDOVER_UPDATER)) + "\nthe Update of release 1.6.0\n";
    const auto publish = [&](const char* pszVersion, const QString& strKey,
                             const QByteArray& program, bool bUpdater, bool bEndorse) {
        const QString strName = QString::fromLatin1(pszVersion);
        const QString strBuild = strRoot + QStringLiteral("/build-") + strName;
        const QString strOut = strRoot + QStringLiteral("/release-") + strName;
        if (!QDir().mkpath(strBuild) || !WriteAll(strBuild + QStringLiteral("/glaro"), program)
            || !WriteAll(strBuild + QStringLiteral("/Update"), newUpdater))
            return false;
        QStringList listArgs = {QStringLiteral("publish"), QStringLiteral("--key"), strKey,
            QStringLiteral("--version"), strName, QStringLiteral("--url"),
            QString::fromStdString(scene.Server().Url("/" + strName.toStdString())),
            QStringLiteral("--out"), strOut, QStringLiteral("--flag"), QStringLiteral("2"),
            QStringLiteral("--delay"), QStringLiteral("0")};
        if (bUpdater)
            listArgs << QStringLiteral("--updater") << strBuild + QStringLiteral("/Update");
        if (bEndorse)
            listArgs << QStringLiteral("--endorse") << strEndorsements;
        listArgs << strBuild + QStringLiteral("/glaro");
        if (RunSign(listArgs).isNull())
            return false;
        for (const QString& strFile : QDir(strOut).entryList(QDir::Files)) {
            TestResponse response;
            response.strBody = ReadAll(strOut + '/' + strFile).toStdString();
            const std::string strPath = strFile.startsWith(QStringLiteral("version.txt"))
                ? "/" + strFile.toStdString()
                : "/" + strName.toStdString() + "/" + strFile.toStdString();
            scene.Server().Serve(strPath, response);
        }
        return true;
    };
    const auto pressUpdate = [&](const QByteArray& trustedKeyHex, CAnswerYes& msgBox) {
        CQtDesktopServices desktop;
        CConvertDlg dlg(msgBox, desktop);
        dlg.SetManifestUrl(scene.ManifestUrl());
        dlg.SetUpdatePublicKey(trustedKeyHex.toStdString());
        dlg.SetOwnProgramPath(QFile::encodeName(scene.Program()).toStdString());
        dlg.show();
        FindControl<QTabWidget>(&dlg, kIdTabs)->setCurrentIndex(2);
        FindControl<QPushButton>(&dlg, kIdUpdate)->click();
        QApplication::processEvents();
    };
    const QString strDone = QStringLiteral(
        "information|アップデートの完了|アプリケーションのアップデートが完了しました。");
    const QString strMessages = scene.Install() + QStringLiteral("/Update.messages");
    const QString strUpdater = scene.Install() + QStringLiteral("/Update");

    // 1.6.0: signed with the new key, endorsed by the old one, carrying the new Update.
    const QByteArray program16 = StandIn("001006000", newKeyHex);
    QVERIFY(publish("001006000", strNewKey, program16, true, true));
    {
        CAnswerYes msgBox;
        pressUpdate(kHandoverPublicKey, msgBox);
        QCOMPARE(msgBox.m_listShown,
            QStringList{
                QStringLiteral("新しいバージョンが見つかりました。今すぐアップデートしますか？")});
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(strMessages) && ProcessesFrom(scene.Install()).empty(), kUpdaterEndMs);
    QCOMPARE(scene.UpdaterMessages(), QStringList{strDone});
    QCOMPARE(ReadAll(scene.Program()), program16);
    QCOMPARE(ReadAll(strUpdater), newUpdater);
    QCOMPARE(ModeOf(strUpdater), 0755u);
    QVERIFY(QFile::remove(strMessages));

    // 1.7.0: signed with the new key; the new glaro trusts it, the new Update follows the
    // endorsement from the key built into it.
    const QByteArray program17 = StandIn("001007000", newKeyHex);
    QVERIFY(publish("001007000", strNewKey, program17, false, true));
    {
        CAnswerYes msgBox;
        pressUpdate(newKeyHex, msgBox);
        QCOMPARE(msgBox.m_listShown.size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(strMessages) && ProcessesFrom(scene.Install()).empty(), kUpdaterEndMs);
    QCOMPARE(scene.UpdaterMessages(), QStringList{strDone});
    QCOMPARE(ReadAll(scene.Program()), program17);
    QCOMPARE(ReadAll(strUpdater), newUpdater);
    QVERIFY(QFile::remove(strMessages));

    // 1.8.0: signed with a key nobody endorsed (the file of endorsements holds only the old
    // key's word for the new one): glaro refuses it, and nothing changes.
    const QString strRogueKey = strRoot + QStringLiteral("/rogue.key");
    const QByteArray rogueHex = RunSign({QStringLiteral("keygen"), strRogueKey}).trimmed();
    QVERIFY(publish("001008000", strRogueKey, StandIn("001008000", rogueHex), false, false));
    {
        CAnswerYes msgBox;
        pressUpdate(newKeyHex, msgBox);
        QCOMPARE(msgBox.m_listShown, QStringList{QStringLiteral("バージョンの確認に失敗しました")});
    }
    QTest::qWait(200);
    QVERIFY(ProcessesFrom(scene.Install()).empty());
    QCOMPARE(ReadAll(scene.Program()), program17);
    QVERIFY(!QFile::exists(strMessages));
}

QTEST_MAIN(HandoverTest)
#include "HandoverTest.moc"
