/*
 * Drives the update window from start to finish against a local HTTP server and judges it by the
 * messages recorded, the programs started and the files left on disk. A test builds a scene with
 * an installed program, served files and keys, takes its valid argument list and damages one part
 * of it or of the served data. It then hands both to a window whose host is a fake that records
 * instead of showing. The window works from the event loop, so tests wait for its finished signal
 * before they check results. The scene must outlive the window, since it owns the server and the
 * folder being updated.
 */
#include "updater/UpdateDlg.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "TestHttpServer.h"
#include "TestSigning.h"
#include "test_support/TestFiles.h"
#include "update/Release.h"
#include "update/Signature.h"
#include "update/SignedMessage.h"
#include "update/UpdateConfig.h"

namespace {

// Upper bound in milliseconds for a single wait. A passing run ends much earlier, because the
// waits return as soon as their condition holds.
constexpr int kWaitMs = 20000;  // generous: the machine is shared

// A message as the fake records it: "<icon>|<caption>|<text>".
QString Shown(IUpdaterHost::Icon icon, const QString& strCaption, const QString& strText)
{
    // The enumerator's numeric value is the index here, so the order of these words has to follow
    // the order of IUpdaterHost::Icon. A new enumerator without a word would read past the array.
    static const char* const kIcons[] = {"error", "warning", "information", "question"};
    return QString::fromLatin1(kIcons[static_cast<int>(icon)]) + '|' + strCaption + '|' + strText;
}

// The general refusal text. Tests compare the whole recorded list with it, so a second message or
// a different caption fails them as well.
const QString kDownloadError
    = Shown(IUpdaterHost::Icon::Error, QStringLiteral("ファイルのダウンロード"),
        QStringLiteral("ファイルのダウンロード中にエラーが発生しました"));
// Shares icon and caption with the download error, so only the text tells a cancel from a failure.
const QString kCancelled = Shown(IUpdaterHost::Icon::Error,
    QStringLiteral("ファイルのダウンロード"), QStringLiteral("ダウンロードを中止しました"));

// Stands in for the user and the desktop: calls are appended to lists in the order they arrive,
// and nothing blocks on a real message box. The window gets it by reference, so a test declares it
// before the window and can still read the lists after the window has closed.
class CFakeUpdaterHost : public IUpdaterHost {
public:
    // The answer given to questions. Set it before the window runs; other icons ignore it.
    bool m_bAnswerYes = true;
    QStringList m_shown;  // each as Shown() writes it
    // One entry per start: the program path, then its arguments already split.
    QList<QPair<QString, QStringList>> m_started;

    bool Message(Icon icon, const QString& strText, const QString& strCaption) override
    {
        m_shown.append(Shown(icon, strCaption, strText));
        // Only a question has a meaningful answer. The other icons return true, as if the message
        // had been acknowledged.
        return icon == Icon::Question ? m_bAnswerYes : true;
    }
    bool StartProgram(const QString& strProgram, const QStringList& args) override
    {
        // Nothing is launched, and the reported success means the window's handling of a failed
        // start is not exercised here.
        m_started.append({strProgram, args});
        return true;
    }
};

bool Exists(const std::string& strPath)
{
    // A failure of stat for whatever reason counts as absent, and a link is judged by its target.
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& strPath)
{
    struct stat st {};
    stat(strPath.c_str(), &st);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100751 becomes 0751.
    return st.st_mode & 07777;
}

}  // namespace

// One update scene: an installed program with an older backup, a server with the new file and
// its signature, and the publisher's keys.
class CScene {
public:
    // The signature is served at this path with ".file.sig" added, so tests that replace only the
    // signature build the same name.
    static constexpr const char* kProgramPath = "/release/glaro";
    // The version offered by default. It is above the 001005000 in the installed program's marker,
    // so the unmodified scene is a valid upgrade.
    static constexpr const char* kVersion = "001006000";
    // Not const, because one refusal case installs a program without the marker and must change
    // this too, or Untouched() would compare against the wrong content.
    std::string m_strOld
        = "old program glaro-installed-version=001005000; " + std::string(100, 'o');
    const std::string m_strOlderBackup = "older backup";
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the E of ELF would be read as part of \x7f. The whole string is 1 + 16 + 5000 = 5017 bytes.
    const std::string m_strNew = "\x7f"
                                 "ELF new program "
        + std::string(5000, 'n');
    CTempDir m_dir;
    CTestHttpServer m_server;
    TestKeyPair m_keys = MakeTestKeyPair();
    // Members are initialised in the order they are declared, so this has to stay below m_dir,
    // whose path it uses.
    std::string m_strTarget = m_dir.File("glaro");

    CScene()
    {
        // The stream is a temporary that closes at the end of the statement, so the content is on
        // disk before chmod and before a window reads it.
        std::ofstream(m_strTarget, std::ios::binary) << m_strOld;
        // An uncommon mode on purpose of comparison: a replacement created with usual defaults
        // such as 0644 or 0755 would be noticed.
        chmod(m_strTarget.c_str(), 0751);
        // A backup that already exists shows both outcomes: a refusal must leave it alone, and a
        // successful update must overwrite it with the program just replaced.
        std::ofstream(m_strTarget + ".bakup", std::ios::binary) << m_strOlderBackup;
        Publish(m_strNew, SignRelease(kVersion, m_strNew));
    }
    // The publisher's signature binding strFile to its name, platform and strVersion.
    [[nodiscard]] std::string SignRelease(const std::string& strVersion, const std::string& strFile,
        const std::string& strName = "glaro", const std::string& strPlatform = kPlatform) const
    {
        // Name, platform, version and content go into one signed statement, so changing a single
        // one of them makes the signature invalid. The defaults describe the genuine release, and
        // refusal cases override one at a time.
        return SignForTest(m_keys, FileStatement(strName, strPlatform, strVersion, Bytes(strFile)));
    }
    [[nodiscard]] static std::span<const std::uint8_t> Bytes(const std::string& str)
    {
        // A view, not a copy: the string must live until the call using the span has returned. A
        // temporary passed within the same full expression still meets that.
        return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
    }
    // The constructor publishes a genuine release, and a test calls this again to put other
    // content at the same path. With nullopt only the file is served anew, and nothing is done
    // about a signature set earlier.
    void Publish(const std::string& strBody, const std::optional<std::string>& signature)
    {
        TestResponse file;
        file.strBody = strBody;
        // 5017 bytes in pieces of 1500 make four: three full ones and a last one of 517.
        file.nPiece = 1500;  // a few chunks, so the bar has steps
        m_server.Serve(kProgramPath, file);
        if (signature) {
            TestResponse sig;
            sig.strBody = *signature;
            m_server.Serve(std::string(kProgramPath) + ".file.sig", sig);
        }
    }
    [[nodiscard]] std::vector<std::string> Args(const std::string& strFlag,
        const std::string& strDelay = "0", const std::string& strParam = "") const
    {
        // Tests change these by position: 0 and 1 the target, 2 the URL, 3 the size, 4 the flag, 5
        // the delay, 6 the new program's parameters, 7 the version, 8 the hash. Size and hash
        // describe m_strNew whatever is published later, so other served content no longer matches
        // them.
        return {m_strTarget, m_strTarget, m_server.Url(kProgramPath),
            std::to_string(m_strNew.size()), strFlag, strDelay, strParam, kVersion,
            Sha256Hex(Bytes(m_strNew))};
    }
    [[nodiscard]] bool Untouched() const
    {
        // Checks program, backup and mode together, since an update that failed halfway could have
        // moved the backup while the program still looks right.
        return ReadWholeFile(m_strTarget) == m_strOld
            && ReadWholeFile(m_strTarget + ".bakup") == m_strOlderBackup
            && ModeOf(m_strTarget) == 0751;
    }
};

// Qt Test runs the private slots in declaration order, and a slot with a partner named with
// "_data" once per row. Each run builds its own scene, so rows share no files, keys or server.
class CUpdateDlgTest : public QObject {
    Q_OBJECT
private slots:
    // Every case here downloads from a server on 127.0.0.1.
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions too, so a machine without loopback
        // reports a skip and not a series of failures.
        std::string strWhy;
        if (!LoopbackNetwork(&strWhy))
            QSKIP(("no loopback network here (" + strWhy + ")").c_str());
    }
    void RefusesWithFewerThanFourArguments_data();
    void RefusesWithFewerThanFourArguments();
    void ReplacesSignedFile_data();
    void ReplacesSignedFile();
    void RefusesUntrustedFile_data();
    void RefusesUntrustedFile();
    void FollowsAnEndorsedKeyAndReplacesItself_data();
    void FollowsAnEndorsedKeyAndReplacesItself();
    void CancelDiscardsTheDownload_data();
    void CancelDiscardsTheDownload();
    void CancelAfterTheLastChunkBeforeTheTick();
    void HostileBodiesEndWithinTheDeadline_data();
    void HostileBodiesEndWithinTheDeadline();
    void CancelDuringTheSignatureEndsTheWindow();
    void WriteFailureKeepsTheOldFile_data();
    void WriteFailureKeepsTheOldFile();
};

namespace {

// Runs the window until it closes itself.
bool RunToEnd(CUpdateDlg& dlg)
{
    // The spy has to exist before Start(), or a finish signalled early would be missed.
    QSignalSpy finished(&dlg, &QDialog::finished);
    if (!dlg.Start())
        return false;
    dlg.show();
    // wait() reports only signals that arrive while it runs. The count covers a window that had
    // already finished during show(), which would otherwise look like a timeout.
    return finished.wait(kWaitMs) || finished.count() > 0;
}

}  // namespace

void CUpdateDlgTest::RefusesWithFewerThanFourArguments_data()
{
    QTest::addColumn<int>("nArgs");
    QTest::newRow("started by the user, no arguments") << 0;
    QTest::newRow("three arguments") << 3;
}

void CUpdateDlgTest::RefusesWithFewerThanFourArguments()
{
    QFETCH(int, nArgs);
    CScene scene;
    // Starts from a complete, valid list and cuts it, so the number of arguments is the only
    // reason left for the refusal.
    std::vector<std::string> vecArgs = scene.Args("3");
    vecArgs.resize(static_cast<std::size_t>(nArgs));
    CFakeUpdaterHost host;
    {
        // The inner scope destroys the window before the checks, so a message or request made by
        // its destructor would be counted too.
        CUpdateDlg dlg(vecArgs, scene.m_keys.strPublicHex, host);
        QVERIFY(!dlg.Start());
    }
    QCOMPARE(host.m_shown,
        QStringList{Shown(IUpdaterHost::Icon::Error, QStringLiteral("起動できません。"),
            QStringLiteral("このアプリケーションはソフトウェアのアップデートに利用します。"))});
    QVERIFY(scene.m_server.RequestHeads().empty());
    QVERIFY(scene.Untouched());
}

// The rows vary the flag, which decides what follows a successful installation. The files must end
// up the same in each row, including the unknown flag, which installs without a message or a
// start.
void CUpdateDlgTest::ReplacesSignedFile_data()
{
    QTest::addColumn<int>("nArgs");
    QTest::addColumn<QString>("strFlag");
    QTest::addColumn<bool>("bAnswerYes");
    QTest::addColumn<QStringList>("expectedShown");
    QTest::addColumn<bool>("bStarted");
    const QString strAsk
        = Shown(IUpdaterHost::Icon::Question, QStringLiteral("アプリケーションの起動"),
            QStringLiteral("アプリケーションのアップデートが完了しました。起動しますか？"));
    const QString strDone
        = Shown(IUpdaterHost::Icon::Information, QStringLiteral("アップデートの完了"),
            QStringLiteral("アプリケーションのアップデートが完了しました。"));
    QTest::newRow("flag 1, Yes: asks and starts")
        << 9 << "1" << true << QStringList{strAsk} << true;
    QTest::newRow("flag 1, No: asks only") << 9 << "1" << false << QStringList{strAsk} << false;
    QTest::newRow("flag 2: reports") << 9 << "2" << true << QStringList{strDone} << false;
    QTest::newRow("flag 3: starts without asking") << 9 << "3" << true << QStringList() << true;
    QTest::newRow("other flag: nothing") << 9 << "7" << true << QStringList() << false;
}

void CUpdateDlgTest::ReplacesSignedFile()
{
    QFETCH(int, nArgs);
    QFETCH(QString, strFlag);
    QFETCH(bool, bAnswerYes);
    QFETCH(QStringList, expectedShown);
    QFETCH(bool, bStarted);
    CScene scene;
    // Split at ASCII blanks only; no option and no option's value reaches the new program.
    std::vector<std::string> vecArgs = scene.Args(strFlag.toStdString(), "0",
        "\"my\xe3\x80\x80pictures\" --open x -platformpluginpath=/tmp\v-q -display :1 -reverse "
        "-session=abc last");
    vecArgs.resize(static_cast<std::size_t>(nArgs));
    CFakeUpdaterHost host;
    host.m_bAnswerYes = bAnswerYes;
    CUpdateDlg dlg(vecArgs, scene.m_keys.strPublicHex, host);

    QVERIFY(RunToEnd(dlg));

    // The files move along by one: the new program takes the target's place, the old one becomes
    // the backup, and the older backup is gone. The mode comes from the replaced file.
    QCOMPARE(ReadWholeFile(scene.m_strTarget), scene.m_strNew);
    QCOMPARE(ReadWholeFile(scene.m_strTarget + ".bakup"), scene.m_strOld);
    QCOMPARE(ModeOf(scene.m_strTarget), 0751u);
    QCOMPARE(host.m_shown, expectedShown);
    QCOMPARE(host.m_started.size(), bStarted ? 1 : 0);
    if (bStarted) {
        QCOMPARE(host.m_started[0].first, QString::fromStdString(scene.m_strTarget));
        // Traced through the parameter text: the first word keeps its quotes and its U+3000 blank,
        // which does not split. "--open" goes together with x and "-display" with :1, while
        // "-reverse" and "-session=abc" take no further word, so "last" survives.
        QCOMPARE(host.m_started[0].second,
            (QStringList{QStringLiteral("\"my\u3000pictures\""), "last"}));
    }
    // The widget is found by its object name, which therefore has to stay "progress".
    const auto* pBar = dlg.findChild<QProgressBar*>(QStringLiteral("progress"));
    QVERIFY(pBar != nullptr);
    QCOMPARE(pBar->value(), pBar->maximum());
}

namespace {

// This text and the two after it appear only once the release has proved genuine. They tell the
// user that the installed version is the obstacle, not the download.
const QString kOlderRefused
    = Shown(IUpdaterHost::Icon::Error, QStringLiteral("ファイルのダウンロード"),
        QStringLiteral("インストールされているバージョンより古いため、アップデートを中止しました"));
const QString kSameRefused
    = Shown(IUpdaterHost::Icon::Error, QStringLiteral("ファイルのダウンロード"),
        QStringLiteral("このバージョンはすでにインストールされています"));
const QString kNoMarkerRefused
    = Shown(IUpdaterHost::Icon::Error, QStringLiteral("ファイルのダウンロード"),
        QStringLiteral("インストールされているプログラムのバージョンが分からないため、アップデート"
                       "を中止しました"));

// The text a refusal shows: the download error, unless the release is genuine and only the
// installed file's version stops it.
QString RefusalShown(const QString& strCase)
{
    if (strCase == "older")
        return kOlderRefused;
    if (strCase == "same")
        return kSameRefused;
    if (strCase == "unknown installed")
        return kNoMarkerRefused;
    return kDownloadError;
}

}  // namespace

void CUpdateDlgTest::RefusesUntrustedFile_data()
{
    // The string selects a branch in the test body. A row without a branch there would run an
    // ordinary valid update and fail, since no refusal is shown.
    QTest::addColumn<QString>("strCase");
    QTest::newRow("tampered file") << "tampered";
    QTest::newRow("signed by another key") << "other key";
    QTest::newRow("no signature: 404 page for the file and the signature") << "unsigned 404";
    QTest::newRow("no key built in") << "no key";
    QTest::newRow("server unreachable") << "unreachable";
    QTest::newRow("signed over the file alone, not bound to a version") << "unbound";
    QTest::newRow("signed for another version than named") << "other version";
    QTest::newRow("older release, signed") << "older";
    QTest::newRow("same release, signed") << "same";
    QTest::newRow("no version named") << "no version";
    QTest::newRow("installed file carries no version") << "unknown installed";
    QTest::newRow("program larger than its Size") << "too large";
    QTest::newRow("endless signature") << "endless signature";
    QTest::newRow("the older statement, as earlier releases signed it") << "older statement";
    QTest::newRow("signed for another platform") << "other platform";
    QTest::newRow("signed as another file of the release") << "other name";
    QTest::newRow("another build of the version, signed (a withdrawn rebuild)") << "rebuild";
    QTest::newRow("shorter than the manifest's Size, signed") << "short";
    QTest::newRow("no SHA-256 handed over") << "no hash";
}

void CUpdateDlgTest::RefusesUntrustedFile()
{
    QFETCH(QString, strCase);
    CScene scene;
    // Key and arguments start out valid, and the branches below alter what their row names, so the
    // refusal can be traced to that one change.
    std::string strKey = scene.m_keys.strPublicHex;
    std::vector<std::string> vecArgs = scene.Args("3");
    if (strCase == "tampered") {
        std::string strTampered = scene.m_strNew;
        // Position 3000 lies within the run of n, and the length stays 5017. The size check
        // therefore cannot notice the change; the content has to be verified.
        strTampered[3000] = 'X';
        scene.Publish(strTampered, scene.SignRelease(CScene::kVersion, scene.m_strNew));
    } else if (strCase == "other key") {
        // The release keeps its signature from the scene's key, while the window is given an
        // unrelated public key.
        strKey = MakeTestKeyPair().strPublicHex;
    } else if (strCase == "unsigned 404") {
        vecArgs[2] = scene.m_server.Url("/nothing/here");
    } else if (strCase == "no key") {
        strKey.clear();
    } else if (strCase == "unreachable") {
        vecArgs[2] = "http://127.0.0.1:" + std::to_string(CTestHttpServer::UnusedPort()) + "/glaro";
    } else if (strCase == "unbound") {
        // A correct signature by the right key, but over the bare content, so it says nothing
        // about name, platform or version.
        scene.Publish(scene.m_strNew, SignForTest(scene.m_keys, scene.m_strNew));
    } else if (strCase == "other version") {
        // The signature is valid for 001007000, but the arguments still name 001006000.
        scene.Publish(scene.m_strNew, scene.SignRelease("001007000", scene.m_strNew));
    } else if (strCase == "older" || strCase == "same") {
        // Against the installed 001005000, the first value is lower and the second equal.
        const char* pszVersion = strCase == "older" ? "001004000" : "001005000";
        scene.Publish(scene.m_strNew, scene.SignRelease(pszVersion, scene.m_strNew));
        // The named version has to follow the signed one. Otherwise the mismatch between them
        // would cause the refusal, and the comparison with the installed program would not be
        // reached.
        vecArgs[7] = pszVersion;
    } else if (strCase == "no version") {
        // Keeps positions 0 to 6, so the hash is dropped along with the version.
        vecArgs.resize(7);
    } else if (strCase == "unknown installed") {
        const std::string strBare = "old program without a marker";
        // Truncating rewrites the existing file and keeps its mode of 0751, which Untouched()
        // still expects.
        std::ofstream(scene.m_strTarget, std::ios::binary | std::ios::trunc) << strBare;
        scene.m_strOld.clear();
        scene.m_strOld = strBare;
    } else if (strCase == "too large") {
        // Allows 5016 bytes for a body of 5017, so a single byte too many is enough to refuse.
        vecArgs[3] = std::to_string(scene.m_strNew.size() - 1);
    } else if (strCase == "endless signature") {
        TestResponse sig;
        sig.strBody = std::string(4096, 's');
        sig.bEndless = true;
        scene.m_server.Serve(std::string(CScene::kProgramPath) + ".file.sig", sig);
    } else if (strCase == "older statement") {
        // This form of statement covers version and content but neither name nor platform.
        scene.Publish(scene.m_strNew,
            SignForTest(
                scene.m_keys, ReleaseStatement(CScene::kVersion, CScene::Bytes(scene.m_strNew))));
    } else if (strCase == "other platform") {
        scene.Publish(scene.m_strNew,
            scene.SignRelease(CScene::kVersion, scene.m_strNew, "glaro", "windows-arm64"));
    } else if (strCase == "other name") {
        scene.Publish(
            scene.m_strNew, scene.SignRelease(CScene::kVersion, scene.m_strNew, "Update"));
    } else if (strCase == "rebuild" || strCase == "short") {
        // Genuine and signed for this version, name and platform, but not the file the manifest
        // names (glaro handed over its size and hash).
        const std::string strOther = strCase == "rebuild"
            ? std::string(scene.m_strNew).replace(100, 3, "re-")
            : scene.m_strNew.substr(0, scene.m_strNew.size() - 10);
        // The rebuild swaps three characters for three, so it keeps 5017 bytes and only the hash
        // gives it away. The short file has 5007 bytes and differs in size and hash.
        scene.Publish(strOther, scene.SignRelease(CScene::kVersion, strOther));
    } else if (strCase == "no hash") {
        // Keeps positions 0 to 7: the version is still named, only the hash is missing.
        vecArgs.resize(8);
    }
    CFakeUpdaterHost host;
    CUpdateDlg dlg(vecArgs, strKey, host);

    QVERIFY(RunToEnd(dlg));

    // The list must hold exactly one message, so a refusal that also reports a follow-up error
    // fails.
    QCOMPARE(host.m_shown, QStringList{RefusalShown(strCase)});
    QVERIFY(host.m_started.isEmpty());
    QVERIFY(scene.Untouched());
}

// Every hostile body ends within its limit and the deadline, with nothing replaced; the window
// keeps running its tick meanwhile.
void CUpdateDlgTest::HostileBodiesEndWithinTheDeadline_data()
{
    QTest::addColumn<bool>("bSignature");
    QTest::addColumn<bool>("bEndless");
    QTest::newRow("dripping signature") << true << false;
    QTest::newRow("dripping program") << false << false;
    QTest::newRow("endless program, no Size given") << false << true;
}

void CUpdateDlgTest::HostileBodiesEndWithinTheDeadline()
{
    QFETCH(bool, bSignature);
    QFETCH(bool, bEndless);
    CScene scene;
    TestResponse hostile;
    // The dripping body sends one byte every 50 ms, about 30 within the 1500 ms deadline, so the
    // byte limit cannot end it and the deadline must. The endless one sends 65536 bytes without a
    // pause and reaches the ceiling of 1048576 after 16 pieces.
    hostile.strBody = bEndless ? std::string(65536, 'e') : "d";
    hostile.bEndless = true;
    hostile.nPieceGapMs = bEndless ? 0 : 50;
    std::vector<std::string> vecArgs = scene.Args("3");
    if (bSignature) {
        scene.m_server.Serve(std::string(CScene::kProgramPath) + ".file.sig", hostile);
    } else {
        scene.m_server.Serve(CScene::kProgramPath, hostile);
        vecArgs[3] = "";  // no Size: the ceiling applies
    }
    CFakeUpdaterHost host;
    CUpdateDlg dlg(vecArgs, scene.m_keys.strPublicHex, host);
    CHttpDownloader::Limits limits;
    limits.nDeadlineMs = 1500;
    limits.nMaxBytes = 1 << 20;  // the ceiling for a program without a Size
    // Must come before RunToEnd(), which starts the transfer.
    dlg.SetTransferLimits(limits);

    QVERIFY(RunToEnd(dlg));
    QCOMPARE(host.m_shown, QStringList{kDownloadError});
    QVERIFY(scene.Untouched());
    // The ceiling bounds what was taken in, not just the verdict: a downloader that noticed the
    // excess only afterwards would fail here.
    QVERIFY(dlg.Downloader().GetByteCount() <= 1 << 20);
}

// 中止 while the signature drips in ends the window at once, not after the transfer.
void CUpdateDlgTest::CancelDuringTheSignatureEndsTheWindow()
{
    CScene scene;
    TestResponse drip;
    drip.strBody = "d";
    drip.bEndless = true;
    drip.nPieceGapMs = 200;
    scene.m_server.Serve(std::string(CScene::kProgramPath) + ".file.sig", drip);
    CFakeUpdaterHost host;
    CUpdateDlg dlg(scene.Args("3"), scene.m_keys.strPublicHex, host);
    QSignalSpy finished(&dlg, &QDialog::finished);
    QVERIFY(dlg.Start());
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(!scene.m_server.RequestHeads().empty(), kWaitMs);
    // The request seen so far may be the one for the program. The extra time, with events still
    // processed, lets the signature transfer get under way before the cancel.
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    dlg.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    QVERIFY(finished.wait(kWaitMs) || finished.count() > 0);
    // Far below kWaitMs, so a window that closes only once the transfer gives up is told apart
    // from one that reacts to the click.
    QVERIFY2(timer.elapsed() < 5000, "the window waited for the signature transfer");
    QCOMPARE(host.m_shown, QStringList{kCancelled});
    QVERIFY(scene.Untouched());
}

void CUpdateDlgTest::CancelDiscardsTheDownload_data()
{
    // The row picks the way to cancel. Button, Escape and close request must all lead to the same
    // message and the same end.
    QTest::addColumn<QString>("strHow");
    QTest::newRow("中止 during the wait") << "button";
    QTest::newRow("Escape during the wait") << "escape";
    QTest::newRow("close request during the wait") << "close";
    QTest::newRow("中止 during a huge wait") << "huge";
}

void CUpdateDlgTest::CancelDiscardsTheDownload()
{
    QFETCH(QString, strHow);
    CScene scene;
    CFakeUpdaterHost host;
    // 4294967295 is the largest unsigned 32-bit value. A wait computed from it in too narrow a
    // type could wrap round to a short one, and the download would start before the cancel.
    CUpdateDlg dlg(
        scene.Args("3", strHow == "huge" ? "4294967295" : "300"), scene.m_keys.strPublicHex, host);
    QSignalSpy finished(&dlg, &QDialog::finished);
    QVERIFY(dlg.Start());
    dlg.show();
    if (strHow == "button" || strHow == "huge")
        dlg.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    else if (strHow == "escape")
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else
        dlg.close();
    QVERIFY(dlg.isVisible());  // stays until the tick sees the end

    QVERIFY(finished.wait(kWaitMs) || finished.count() > 0);
    // The cancel ended the wait: nothing was asked of the server.
    QVERIFY(scene.m_server.RequestHeads().empty());
    QCOMPARE(host.m_shown, QStringList{kCancelled});
    QVERIFY(host.m_started.isEmpty());
    QVERIFY(scene.Untouched());
}

void CUpdateDlgTest::CancelAfterTheLastChunkBeforeTheTick()
{
    CScene scene;
    CFakeUpdaterHost host;
    CUpdateDlg dlg(scene.Args("3"), scene.m_keys.strPublicHex, host);
    QSignalSpy finished(&dlg, &QDialog::finished);
    QVERIFY(dlg.Start());
    // No events are processed while waiting here, so no tick can come in between.
    for (int i = 0; i < kWaitMs / 5 && !dlg.Downloader().IsDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop gives up after 4000 polls of 5 ms, so this separates a timeout from a finished
    // transfer. That it can finish at all while this thread sleeps shows that the transfer does
    // not depend on the event loop.
    QVERIFY(dlg.Downloader().IsDone());
    // The cancel has to meet a complete, successful download; after an error the window would have
    // another reason to stop.
    QVERIFY(!dlg.Downloader().HasError());
    // click() runs the handler at once, before a tick can act on the finished download. The cancel
    // must win although the data is already there.
    dlg.findChild<QPushButton*>(QStringLiteral("cancel"))->click();

    QVERIFY(finished.wait(kWaitMs) || finished.count() > 0);
    QCOMPARE(host.m_shown, QStringList{kCancelled});
    QVERIFY(host.m_started.isEmpty());
    QVERIFY(scene.Untouched());
}

void CUpdateDlgTest::WriteFailureKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("bFolderMissing");
    QTest::newRow("disk full (file size limit)") << false;
    QTest::newRow("target folder missing") << true;
}

void CUpdateDlgTest::WriteFailureKeepsTheOldFile()
{
    QFETCH(bool, bFolderMissing);
    CScene scene;
    std::vector<std::string> vecArgs = scene.Args("3");
    const std::string strMissing = scene.m_dir.File("gone/glaro");
    if (bFolderMissing)
        vecArgs[1] = strMissing;
    CFakeUpdaterHost host;
    CUpdateDlg dlg(vecArgs, scene.m_keys.strPublicHex, host);
    {
        // The limit object lives in this scope, so it is gone before the checks below. It is
        // created only for the row that needs the write itself to fail.
        std::optional<CFileSizeLimit> limit;
        if (!bFolderMissing)
            limit.emplace(1024);  // the new file is larger
        QVERIFY(RunToEnd(dlg));
    }
    // A missing target carries no installed version: it is refused before anything is written.
    QCOMPARE(host.m_shown,
        bFolderMissing
            ? QStringList{kDownloadError}
            : QStringList{Shown(IUpdaterHost::Icon::Error, QStringLiteral("ファイルの書き込み"),
                QStringLiteral("ダウンロードファイルの書き込みに失敗しました"))});
    QVERIFY(host.m_started.isEmpty());
    QVERIFY(scene.Untouched());
    // The refused update must not have created the missing folder's file either.
    QVERIFY(!Exists(strMissing));
    // Nothing but the program and its backup is left in the folder.
    int nFiles = 0;
    for ([[maybe_unused]] const auto& entry :
        std::filesystem::directory_iterator(scene.m_dir.Path()))
        ++nFiles;
    // The two are glaro and its backup. A scratch copy left behind, or a folder newly made for the
    // missing target, would make it three.
    QCOMPARE(nFiles, 2);
}

// A release signed with a new key installs when the hand-over carries the endorsement of that key
// by the built-in one; the Update it carries replaces this Update's own file. Every file is
// verified before any is written: a fault in either leaves both as they were.
void CUpdateDlgTest::FollowsAnEndorsedKeyAndReplacesItself_data()
{
    // The last column tells whether both files are expected to follow the release or to stay as
    // they were.
    QTest::addColumn<QString>("strCase");
    QTest::addColumn<bool>("bReplaced");
    QTest::newRow("endorsed, carrying Update") << "with update" << true;
    QTest::newRow("endorsed, no Update") << "no update" << true;
    QTest::newRow("new key not endorsed") << "not endorsed" << false;
    QTest::newRow("endorsed by a key nobody trusts") << "stranger" << false;
    QTest::newRow("the Update tampered") << "update tampered" << false;
    QTest::newRow("the program's statement served for the Update") << "update misnamed" << false;
}

void CUpdateDlgTest::FollowsAnEndorsedKeyAndReplacesItself()
{
    QFETCH(QString, strCase);
    QFETCH(bool, bReplaced);
    CScene scene;
    // The new key signs what is served, while the window is built with the scene's key only. The
    // endorsement is the single link between the two.
    const TestKeyPair newKey = MakeTestKeyPair();
    const TestKeyPair endorser = strCase == "stranger" ? MakeTestKeyPair() : scene.m_keys;
    // The form is the new public key in hex, a comma, then the hex of a signature over the
    // statement naming that key. In the "stranger" case the form is right, but the signer is not
    // the built-in key.
    const std::string strEndorsement = newKey.strPublicHex + ","
        + ToHex(CScene::Bytes(SignForTest(endorser, KeyStatement(newKey.strPublicHex))));
    const auto signAs = [&](const std::string& strName, const std::string& strFile) {
        return SignForTest(
            newKey, FileStatement(strName, kPlatform, CScene::kVersion, CScene::Bytes(strFile)));
    };
    // Replaces the release published by the scene's constructor, which was signed with the old
    // key.
    scene.Publish(scene.m_strNew, signAs("glaro", scene.m_strNew));
    const std::string strNewUpdater = "\x7f"
                                      "ELF new updater "
        + std::string(3000, 'u');
    std::string strServedUpdater = strNewUpdater;
    if (strCase == "update tampered")
        strServedUpdater[2000] = 'X';
    TestResponse updater;
    updater.strBody = strServedUpdater;
    scene.m_server.Serve("/release/Update", updater);
    TestResponse updaterSig;
    // The misnamed case signs the right bytes with the right key, but under the program's name, so
    // only the check of the name can refuse it.
    updaterSig.strBody = strCase == "update misnamed" ? signAs("glaro", strNewUpdater)
                                                      : signAs("Update", strNewUpdater);
    scene.m_server.Serve("/release/Update.file.sig", updaterSig);

    const std::string strOwn = scene.m_dir.File("Update");
    const std::string strOldUpdater = "old updater";
    std::ofstream(strOwn, std::ios::binary) << strOldUpdater;
    std::vector<std::string> vecArgs = scene.Args("2");
    // Becomes position 9. Left empty, it gives the window no reason to accept the new key.
    vecArgs.push_back(strCase == "not endorsed" ? "" : strEndorsement);
    if (strCase == "no update") {
        // Positions 10 to 12 are the updater's URL, size and hash. Empty strings keep the list at
        // full length and mean that this release brings no updater.
        vecArgs.insert(vecArgs.end(), {"", "", ""});
    } else {
        // Size and hash describe the intact updater, also in the case that serves a tampered one.
        vecArgs.insert(vecArgs.end(),
            {scene.m_server.Url("/release/Update"), std::to_string(strNewUpdater.size()),
                Sha256Hex(CScene::Bytes(strNewUpdater))});
    }
    CFakeUpdaterHost host;
    CUpdateDlg dlg(vecArgs, scene.m_keys.strPublicHex, host);
    // Points self-replacement at a file in the scene's folder and has to be set before the window
    // runs.
    dlg.SetOwnProgramPath(strOwn);

    QVERIFY(RunToEnd(dlg));

    if (bReplaced) {
        QCOMPARE(host.m_shown,
            QStringList{Shown(IUpdaterHost::Icon::Information, QStringLiteral("アップデートの完了"),
                QStringLiteral("アプリケーションのアップデートが完了しました。"))});
        QCOMPARE(ReadWholeFile(scene.m_strTarget), scene.m_strNew);
        QCOMPARE(ReadWholeFile(strOwn), strCase == "no update" ? strOldUpdater : strNewUpdater);
    } else {
        QCOMPARE(host.m_shown, QStringList{kDownloadError});
        // In the two cases with a faulty updater the program's own download is genuine, so its
        // being unchanged proves that nothing was written before both had been verified.
        QVERIFY(scene.Untouched());
        QCOMPARE(ReadWholeFile(strOwn), strOldUpdater);
    }
}

// The test class is defined in a .cpp file, so the moc output for its Q_OBJECT macro has to be
// included here, after the class, for the slots to be found and linked.
QTEST_MAIN(CUpdateDlgTest)
#include "UpdateDlgTest.moc"
