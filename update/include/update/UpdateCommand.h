#pragma once
// The online update command of glaro: reads the manifest, compares its version with the program's
// own, asks the user and hands the update over to the updater program, which lies beside glaro's
// own program file.

#include <functional>
#include <string>
#include <vector>

#include "store/Messages.h"
#include "update/HttpDownloader.h"

// What the command needs from its window; tests pass a fake. Its messages (IMessages) are shown
// without an owner window.
class IUpdateCommandHost : public IMessages {
public:
    // Starts a program with separate arguments, without a shell. True when it was started.
    virtual bool StartProgram(
        const std::string& strProgram, const std::vector<std::string>& vecArgs)
        = 0;
    // Asks the main window to close, as if the user had closed it.
    virtual void RequestClose() = 0;
    // Runs work on another thread and returns when it has ended. Meanwhile a small window shows
    // strText with a cancel button and the program's windows stay responsive; the cancel button
    // calls cancel on the window's thread (work then still runs to its end, which cancel hastens).
    virtual void RunWithProgress(const std::string& strText, const std::string& strCaption,
        const std::function<void()>& work, const std::function<void()>& cancel)
        = 0;
};

#ifdef _WIN32
inline constexpr const char* kUpdaterFileName = "Update.exe";
#else
inline constexpr const char* kUpdaterFileName = "Update";
#endif

inline constexpr const char* kUpToDateText = "最新のバージョンがインストールされています";
inline constexpr const char* kUpToDateCaption = "バージョンの確認";
inline constexpr const char* kNewVersionText
    = "新しいバージョンが見つかりました。今すぐアップデートしますか？";
inline constexpr const char* kNewVersionCaption = "新しいバージョンのダウンロード";
inline constexpr const char* kCheckingText = "バージョンを確認しています";
inline constexpr const char* kCheckFailedText = "バージョンの確認に失敗しました";
inline constexpr const char* kStartFailedText = "アップデートプログラムを起動できませんでした";
inline constexpr const char* kUpdaterFailedText = "アップデートプログラムを更新できませんでした";
inline constexpr const char* kPackageManagerText = "新しいバージョンがあります。アップデートはシス"
                                                   "テムのパッケージマネージャーから行ってください";

// The overall deadline of each transfer of the version check.
inline constexpr std::uint32_t kManifestDeadlineMs = 60 * 1000;
// The overall deadline of each transfer of an Update the release carries.
inline constexpr std::uint32_t kCarriedUpdaterDeadlineMs = 30 * 60 * 1000;

// The highest version kept in strFile (nine digits on its first line); false when there is none.
[[nodiscard]] bool ReadSeenVersion(const std::string& strFile, std::string& strVersion);
// Keeps strVersion in strFile, replacing it whole. False when it could not be written.
bool WriteSeenVersion(const std::string& strFile, const std::string& strVersion);

// The updater's path: the file kUpdaterFileName in the folder of strOwnProgramPath ("./Update"
// when that path has no folder).
[[nodiscard]] std::string UpdaterPathBeside(const std::string& strOwnProgramPath);

// True when this process could put a new file in place of the program file at strProgramPath
// (the file a link finally names): it may write and enter that file's folder, and in a folder
// with the sticky bit the file is its own. An installation owned by the system is not.
[[nodiscard]] bool CanReplaceProgramFile(const std::string& strProgramPath);

// The updater to start: the one beside the own program when that is an executable file (the
// build's run folder, a portable copy), else the installed helper where the build installs it
// (kUpdaterFromProgramFolder from the program's folder: "../libexec/glaro/" for an installed glaro
// in <prefix>/bin). When neither exists, the path beside
// the program, so that starting it fails and the user is told.
[[nodiscard]] std::string UpdaterPath(const std::string& strOwnProgramPath);

// What the update command reads and trusts.
struct UpdateCheckSource {
    std::string strManifestUrl;  // the manifest; its signature lies at SignatureUrlOf() of it
    std::string strOwnVersion;  // nine digits
    std::string strPublicKeyHex;  // the publisher's key; empty trusts nothing
    CHttpDownloader::Limits limits = DefaultCheckLimits();
    // The file that keeps the highest version a verified manifest has named (in glaro's settings
    // folder); empty keeps none. A manifest naming a lower one is a failed check, never "up to
    // date": an old manifest served again cannot freeze glaro at its version.
    std::string strSeenVersionFile = {};
    ManifestRules rules = {};  // the platform and the clock

    [[nodiscard]] static CHttpDownloader::Limits DefaultCheckLimits()
    {
        CHttpDownloader::Limits limits;
        limits.nDeadlineMs = kManifestDeadlineMs;
        return limits;
    }
};

// The update command. Fetches and verifies the manifest on another thread through
// host.RunWithProgress. Only a manifest signed by the built-in key, or by a key it endorses
// (directly or through a chain of the manifest's Endorse lines), counts: when it names a version
// newer than the own one and the user agrees, starts the updater with 13 separate arguments:
// strOwnProgramPath twice, then the manifest's Location, Size, Flag, Delay and Param exactly as
// they stand (an empty value is an empty argument), its Version and SHA256, its Endorse lines
// joined by ';', and its Updater, UpdaterSize and UpdaterSHA256; then asks the window to close.
// When the release carries an Update, that is first fetched and checked as Update checks a file
// of the release (size, SHA-256, file statement signed by a trusted key) and put in place of the
// updater (a failure says so and starts nothing), so an Update of any release is mended.
// A failed start is reported and the window stays. A verified manifest that is not newer gives
// the up-to-date message; any other outcome the check-failed message; a cancelled check ends
// without a word. A newer version that this user could not install (CanReplaceProgramFile of
// strOwnProgramPath, or of the updater when the release carries one, is false) is not offered:
// the message says that updates come from the system's package manager. A verified manifest
// below the highest version seen (strSeenVersionFile) is a failed check; a higher one is kept
// there. Never throws.
void OnOnlineUpdate(const UpdateCheckSource& source, const std::string& strOwnProgramPath,
    IUpdateCommandHost& host);
