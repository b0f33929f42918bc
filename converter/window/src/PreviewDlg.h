// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pane the user opens beside the window: one picture (one the user picks, or the first picture
// of the input folder) before and after conversion with the current settings, with its source
// size, its output size and the output's bytes. The output is made by a real run of that one
// picture into a folder of its own, on a worker thread; the pane follows the settings as they
// change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "converter/ConvertEngine.h"
#include "qtshared/WorkerJob.h"

class QLabel;

// What one preview run gave.
struct PreviewResult {
    bool bDone = false;  // converted
    QString strReason;  // why not, as the user reads it
    QImage source;  // the picture as the loader reads it (null when it cannot)
    QImage output;  // the converted file read back
    std::uint64_t nOutputBytes = 0;
    std::uint64_t nSourceBytes = 0;
};

class CPreviewDlg : public QDialog {
    Q_OBJECT
public:
    // fnSettings gives the window's current run settings; it is asked on the window's thread.
    CPreviewDlg(std::function<ConvertSettings()> fnSettings, QWidget* pOwner);
    ~CPreviewDlg() override;
    CPreviewDlg(const CPreviewDlg&) = delete;
    CPreviewDlg& operator=(const CPreviewDlg&) = delete;

    // Shows strPath (empty: the first picture of the input folder) and makes its preview.
    void SetPicture(const QString& strPath);
    [[nodiscard]] QString Picture() const { return m_strPicture; }
    // The texts under the two pictures, as shown.
    [[nodiscard]] QString SourceText() const;
    [[nodiscard]] QString OutputText() const;
    // True while a preview is being made.
    [[nodiscard]] bool IsBusy() const { return m_bBusy; }

    // The first file of strFolder, in name order, that Qt reads as a picture; empty when none.
    [[nodiscard]] static QString FirstPicture(const QString& strFolder);

signals:
    // A preview has been made and shown.
    void previewShown();

private:
    void OnPick();
    void CheckSettings();  // on the timer: a new preview when the settings changed
    void Start();
    void Show(const PreviewResult& result);

    std::function<ConvertSettings()> m_fnSettings;
    QString m_strPicture;
    std::string m_strKey;  // the settings the last preview was made with
    QLabel* m_pBefore = nullptr;
    QLabel* m_pAfter = nullptr;
    QLabel* m_pSourceText = nullptr;
    QLabel* m_pOutputText = nullptr;
    QTimer m_poll;
    bool m_bBusy = false;
    bool m_bAgain = false;  // the settings changed while a preview was being made
    CWorkerJob m_job;  // makes the preview; last, so it has ended before the rest goes
};
