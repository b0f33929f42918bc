#pragma once
// The online update command of glaro: reads the manifest, compares its version with the program's
// own, asks the user and hands the update over to the updater program, which lies beside glaro's
// own program file.

#include <string>
#include <vector>

// What the command needs from its window; tests pass a fake.
class IUpdateCommandHost {
public:
    virtual ~IUpdateCommandHost() = default;
    enum class Icon { Error, Warning, Information, Question };
    // Shows a message box without an owner window. Question: Yes and No, true = Yes; the other
    // icons have an OK button and give true.
    virtual bool Message(Icon icon, const std::string& strText, const std::string& strCaption) = 0;
    // Starts a program with separate arguments, without a shell. True when it was started.
    virtual bool StartProgram(
        const std::string& strProgram, const std::vector<std::string>& vecArgs)
        = 0;
    // Asks the main window to close, as if the user had closed it.
    virtual void RequestClose() = 0;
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

// The updater's path: the file kUpdaterFileName in the folder of strOwnProgramPath ("./Update"
// when that path has no folder).
[[nodiscard]] std::string UpdaterPathBeside(const std::string& strOwnProgramPath);

// The updater to start: the one beside the own program when that is an executable file (the
// build's run folder, a portable copy), else the installed helper in "../libexec/glaro/" next to
// the program's folder (an installed glaro in <prefix>/bin). When neither exists, the path beside
// the program, so that starting it fails and the user is told.
[[nodiscard]] std::string UpdaterPath(const std::string& strOwnProgramPath);

// The update command. Fetches the manifest at strManifestUrl (blocking), and when it names a
// version newer than strOwnVersion and the user agrees, starts the updater with seven separate
// arguments: strOwnProgramPath twice, then the manifest's Location, Size, Flag, Delay and Param
// exactly as they stand (an empty value is an empty argument), then asks the window to close,
// also when the start failed. Otherwise tells the user the installed version is the newest
// (also when the manifest could not be fetched or names no version). Never throws.
void OnOnlineUpdate(const std::string& strManifestUrl, const std::string& strOwnVersion,
    const std::string& strOwnProgramPath, IUpdateCommandHost& host);
