// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A front end for runs under test: records every call in order, answers questions from a script
// and can ask to stop at a chosen PumpMessages call.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "converter/ConvertEngine.h"

struct RecordedMessage {
    IConvertHost::Icon icon;
    std::string strText;
    std::string strCaption;
    bool operator==(const RecordedMessage&) const = default;
};

inline void PrintTo(const RecordedMessage& m, std::ostream* pOs)
{
    *pOs << "{icon " << static_cast<int>(m.icon) << ", \"" << m.strText << "\", \"" << m.strCaption
         << "\"}";
}

class CFakeHost : public IConvertHost {
public:
    bool Message(Icon icon, const std::string& strText, const std::string& strCaption) override
    {
        m_vecMessages.push_back({icon, strText, strCaption});
        m_vecEvents.push_back("message " + strCaption);
        if (icon != Icon::Question || m_deqAnswers.empty())
            return false;
        const bool bYes = m_deqAnswers.front();
        m_deqAnswers.pop_front();
        return bYes;
    }
    void BeginProgress() override
    {
        m_vecEvents.push_back("begin");
        if (m_fnOnBegin)
            m_fnOnBegin();
    }
    void SetCurrentFile(const std::string& strName) override { m_vecFiles.push_back(strName); }
    void SetProgress(int nPosition) override { m_vecPositions.push_back(nPosition); }
    bool PumpMessages() override { return ++m_nPumps == m_nStopAtPump; }
    void EndProgress() override { m_vecEvents.push_back("end"); }
    void SetFoldersReadOnly(bool bReadOnly) override
    {
        m_vecEvents.push_back(bReadOnly ? "read-only" : "writable");
    }
    void OpenPage(const std::string& strPath) override
    {
        m_vecOpened.push_back(strPath);
        m_vecEvents.push_back("open");
    }
    void ReportFailures(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecFailures) override
    {
        m_vecFailures = vecFailures;
        (void)Message(Icon::Error, strText, strCaption);
    }
    void ReportSkipped(const std::string& strText, const std::string& strCaption,
        const std::vector<std::string>& vecSkipped) override
    {
        m_vecSkipped = vecSkipped;
        (void)Message(Icon::Information, strText, strCaption);
    }
    // "write: name -> output", "overwrite: ...", "skip: ..." or "fail: name: reason".
    void Planned(const PlannedPicture& planned) override
    {
        using Action = PlannedPicture::Action;
        if (planned.action == Action::Fail) {
            m_vecPlan.push_back("fail: " + planned.strName + ": " + planned.strReason);
            return;
        }
        const char* pszAction = planned.action == Action::Write ? "write: "
            : planned.action == Action::Overwrite               ? "overwrite: "
                                                                : "skip: ";
        m_vecPlan.push_back(pszAction + planned.strName + " -> " + planned.strOutput);
    }
    void SetProgressCount(std::size_t nDone, std::size_t nTotal) override
    {
        m_vecCounts.push_back(std::to_string(nDone) + "/" + std::to_string(nTotal));
    }
    bool ReplaceSources(std::size_t nCount) override
    {
        m_vecReplaceQuestions.push_back(nCount);
        return m_bReplaceSources;
    }
    const std::atomic<bool>* StopFlag() override { return m_pStopFlag.get(); }
    void Stopped(std::size_t nDone, std::size_t nTotal) override
    {
        m_vecEvents.push_back("stopped " + std::to_string(nDone) + "/" + std::to_string(nTotal));
    }

    // "converted name -> output (N bytes)", "skipped name -> output" or "failed name: reason".
    void PictureDone(const PictureReport& report) override
    {
        using Outcome = PictureReport::Outcome;
        if (report.outcome == Outcome::Failed)
            m_vecReports.push_back("failed " + report.strName + ": " + report.strReason);
        else if (report.outcome == Outcome::Skipped)
            m_vecReports.push_back("skipped " + report.strName + " -> " + report.strOutput);
        else
            m_vecReports.push_back("converted " + report.strName + " -> " + report.strOutput + " ("
                + std::to_string(report.nBytes) + " bytes)"
                + (report.strNotes.empty() ? std::string() : ": " + report.strNotes));
        m_vecReportSources.push_back(report.strSource);
        m_vecPictureReports.push_back(report);
    }

    std::deque<bool> m_deqAnswers;  // answers to questions, in order; No when none is left
    int m_nStopAtPump = 0;  // the PumpMessages call (1-based) that asks to stop; 0 = never
    std::function<void()> m_fnOnBegin;
    bool m_bReplaceSources = true;  // the answer to ReplaceSources
    // What StopFlag points to (shared, so the host stays movable).
    std::shared_ptr<std::atomic<bool>> m_pStopFlag = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::size_t> m_vecReplaceQuestions;  // each ReplaceSources count
    std::vector<std::string> m_vecCounts;  // each SetProgressCount as "done/total"

    std::vector<RecordedMessage> m_vecMessages;
    std::vector<std::string> m_vecEvents;  // progress, edits, messages and opening, in order
    std::vector<std::string> m_vecFiles;
    std::vector<int> m_vecPositions;
    std::vector<std::string> m_vecOpened;
    std::vector<std::string> m_vecFailures;  // "name: reason" lines of the failure report
    std::vector<std::string> m_vecSkipped;  // names in the report of pictures left alone
    std::vector<std::string> m_vecPlan;  // a dry run's lines, as above
    std::vector<std::string> m_vecReports;  // each picture's outcome, as above
    std::vector<std::string> m_vecReportSources;
    std::vector<PictureReport> m_vecPictureReports;  // as told
    int m_nPumps = 0;
};
