// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The updater's window: downloads the new program file on a worker thread while a progress bar
// follows it, checks its signature, puts it in place of the old program (kept as a backup) and
// reports or starts it as the caller asked.

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "qtshared/WorkerJob.h"
#include "store/Messages.h"
#include "update/HttpDownloader.h"
#include "update/UpdaterArgs.h"

class QProgressBar;
class QPushButton;
class QTimer;

// The only way the window talks to the user and starts programs; tests pass a fake.
class IUpdaterHost {
public:
    using Icon = MessageIcon;
    virtual ~IUpdaterHost() = default;
    // A message box without an owner window. Question: Yes and No, true = Yes.
    virtual bool Message(Icon icon, const QString& strText, const QString& strCaption) = 0;
    // Starts strProgram with separate arguments, without a shell; true when it started.
    virtual bool StartProgram(const QString& strProgram, const QStringList& args) = 0;
};

class CUpdateDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;
    static constexpr int kCancelTickMs = 50;  // after a cancel, the end is looked for this often
    // The largest program file taken when the caller gives no size.
    static constexpr std::uint32_t kProgramCeiling = 256u << 20;
    // Overall deadlines of the two transfers.
    static constexpr std::uint32_t kSignatureDeadlineMs = 60 * 1000;
    static constexpr std::uint32_t kProgramDeadlineMs = 30 * 60 * 1000;
    static constexpr int kProgressId = 1000;  // control ids of the window
    static constexpr int kCancelId = 2;

    // vecArgs: the program's arguments after its name, as they stand. strPublicKeyHex: the
    // publisher's key; an empty key trusts no file.
    CUpdateDlg(std::vector<std::string> vecArgs, std::string strPublicKeyHex, IUpdaterHost& host,
        QWidget* pParent = nullptr);
    ~CUpdateDlg() override;  // stops and joins the worker

    // Refuses to run (with a message, returning false) when fewer than four arguments were given;
    // otherwise starts the worker and the progress tick and returns true (false, without a
    // message, when no thread can be had).
    bool Start();

    [[nodiscard]] const UpdaterArgs& Args() const { return m_args; }
    // The connect time-out, stall rule and deadline of both transfers, and in nMaxBytes the
    // ceiling of a program file whose Size is not given (by default kProgramCeiling,
    // kSignatureDeadlineMs and kProgramDeadlineMs). The signature may have exactly its own size;
    // a given Size is the program's limit. Before Start().
    void SetTransferLimits(const CHttpDownloader::Limits& limits);
    // The transfer of the program file, for observers; its data is valid once IsDone().
    [[nodiscard]] const CHttpDownloader& Downloader() const { return m_downloader; }
    // The Update program file this window runs from, replaced when the release carries an
    // Update (main gives the program's own file). Before Start().
    void SetOwnProgramPath(std::string strPath) { m_strOwnPath = std::move(strPath); }

public slots:
    // The cancel command ("中止" and the Escape key): marks the outcome as cancelled and stops the
    // wait and whichever transfer runs; the window stays until the tick that sees the worker
    // ended.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* pEvent) override;  // a close request acts as cancel

private slots:
    void OnTimer();

private:
    void RunWorker();
    void Finish();
    [[nodiscard]] bool IsAuthentic() const;
    // One received file of the release: the handed-over size and SHA-256, and a signature by a
    // trusted key over its file statement.
    [[nodiscard]] bool IsReleaseFile(const CHttpDownloader& file, const CHttpDownloader& signature,
        const std::string& strUrl, std::uint32_t nSize, const std::string& strSha256) const;
    // Null when the release is newer than the installed file's version; else the text that says
    // why not (no version marker, the same version, an older one).
    [[nodiscard]] const char* RefusalAgainstInstalled() const;
    void StartTarget();

    std::vector<std::string> m_vecArgs;
    std::string m_strPublicKeyHex;
    IUpdaterHost* m_pHost;  // not owned
    UpdaterArgs m_args;  // caller, target, url, size, flag, delay, param
    bool m_bContinue = true;
    CHttpDownloader m_downloader;  // the program file
    CHttpDownloader m_sigDownloader;  // its detached signature, fetched first
    CHttpDownloader m_updaterDownloader;  // the Update the release carries, if any
    CHttpDownloader m_updaterSigDownloader;  // its signature
    std::string m_strOwnPath;
    QProgressBar* m_pProgress;  // owned by the window
    QPushButton* m_pCancel;  // owned by the window
    QTimer* m_pTimer;  // owned by the window

    CHttpDownloader::Limits m_sigLimits;
    CHttpDownloader::Limits m_programLimits;

    bool m_bStopped = false;  // cancelled or going, perhaps before the work started
    // The wait and the transfers; its stop flag is watched by every transfer and cuts the wait
    // short. Last: it has ended before the downloaders go.
    CWorkerJob m_job;
};
