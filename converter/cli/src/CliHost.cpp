// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliHost.h"

#include <algorithm>
#include <csignal>
#include <cstdint>

#include <sys/ioctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "converter/RunTexts.h"
#include "imaging/FailReason.h"
#include "store/ScratchFiles.h"

namespace {

// Prints a conversion run on the console and carries signals into it. The signal handlers raise a
// flag that PumpMessages hands to the run as a stop request. Finished pictures are counted for the
// closing line and, when a report is set, written one picture late, so that the last one can be
// marked at the end. Draw leaves the terminal on an unfinished line, which Message, Planned,
// Stopped and PrintSummary close through EndLine before they write. The flag is a volatile
// sig_atomic_t because a handler may set it at any point of the program.
volatile std::sig_atomic_t g_bInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_bInterrupted = 1;
    InstallScratchCleanup();  // the handler is back at its default: the next one ends the program
}

// The reader of the output went away (glaro-cli ... | head): the run stops as on Ctrl-C, and
// later writes to the closed pipe fail instead of ending the program.
extern "C" void OnBrokenPipe(int)
{
    // Shares the flag with Ctrl-C, so the run cannot tell the two apart: PumpMessages answers true
    // for both.
    g_bInterrupted = 1;
    std::signal(SIGPIPE, SIG_IGN);
}

// The widest the bar gets, in characters. Draw gives up part of it, down to 10, when the file name
// needs the room.
constexpr int kBarWidth = 30;

// One line of output in both languages. The markers are numbered, so a translation may use them in
// another order: Stopped has %1 before %2 in English and %2 before %1 in Japanese.
struct CliTextEntry {
    CliText text;
    const char* pszEnglish;
    const char* pszJapanese;
};

// CliLine finds a row by its CliText, so the order of the rows is free, but a new CliText needs a
// row here or its line comes out empty. Each text carries its own line end.
constexpr CliTextEntry kCliTexts[] = {
    {CliText::Summary, "glaro-cli: converted %1, skipped %2, failed %3 in %4 s (%5 pictures/s)\n",
        "glaro-cli: 変換 %1 件、スキップ %2 件、失敗 %3 件、%4 秒 (毎秒 %5 枚)\n"},
    {CliText::NoPictures, "glaro-cli: notice: no picture found in the input folder\n",
        "glaro-cli: お知らせ: 入力フォルダに画像がありません\n"},
    {CliText::NoOpener, "glaro-cli: could not start xdg-open for %1\n",
        "glaro-cli: %1 を開く xdg-open を起動できませんでした\n"},
    {CliText::AnsweredYes, "glaro-cli: answered yes (--yes)\n",
        "glaro-cli: はい と答えました (--yes)\n"},
    {CliText::AnsweredNo, "glaro-cli: answered no; run again with --yes to say yes\n",
        "glaro-cli: いいえ と答えました。はい と答えるには --yes を付けて実行してください\n"},
    {CliText::Stopped, "glaro-cli: stopped after %1 of %2\n",
        "glaro-cli: %2 件中 %1 件で中止しました\n"},
    {CliText::Notes, "%1: %2\n", "%1: %2\n"},
    {CliText::ReportsRefused, "glaro-cli: %1\nglaro-cli: no gallery page written\n",
        "glaro-cli: %1\nglaro-cli: HTMLファイルを作成しませんでした\n"},
    {CliText::NoPageFromReports,
        "glaro-cli: no converted picture in the reports: no gallery page written\n",
        "glaro-cli: レポートに変換済みの画像がないため、HTMLファイルを作成しませんでした\n"},
    {CliText::PageFromReports, "glaro-cli: gallery page with %1 pictures from %2 reports\n",
        "glaro-cli: %2 件のレポートから %1 枚の画像のHTMLファイルを作成しました\n"},
    {CliText::WrongOptions, "glaro-cli: %1\nTry 'glaro-cli --help'.\n",
        "glaro-cli: %1\n使い方は 'glaro-cli --help' で確認してください。\n"},
    {CliText::ReportNotMade, "glaro-cli: cannot create the report %1: %2\n",
        "glaro-cli: レポート %1 を作成できません: %2\n"},
    {CliText::ReportIncomplete, "glaro-cli: the report %1 could not be written completely\n",
        "glaro-cli: レポート %1 を最後まで書き込めませんでした\n"},
    {CliText::ReportIncompleteOnStdout,
        "glaro-cli: the report on standard output could not be written completely\n",
        "glaro-cli: 標準出力へのレポートを最後まで書き込めませんでした\n"},
};

}  // namespace

// Takes the first row with the wanted text, picks the language and lets FillRunText put in the
// values. CliLine itself does not escape them: OpenPage passes its path through TerminalSafe
// before the call.
std::string CliLine(CliText text, bool bJapanese, std::initializer_list<std::string> values)
{
    for (const CliTextEntry& entry : kCliTexts) {
        if (entry.text == text)
            return FillRunText(bJapanese ? entry.pszJapanese : entry.pszEnglish, values);
    }
    return {};
}

std::string CliMessageText(const std::string& strText, bool bJapanese)
{
    return bJapanese ? strText : RunTextEnglish(strText);
}

// ReasonTextJa giving back its input unchanged is the sign that the rest is not a known reason.
// For "a: b.jpg: REASON" the first split tries "b.jpg: REASON", which stays as it is; the second
// tries "REASON" and its translation is joined to "a: b.jpg: ".
std::string FailureLineJa(const std::string& strLine)
{
    // The name may hold ": " itself: the first split whose rest is a reason is the one.
    for (std::size_t nColon = strLine.find(": "); nColon != std::string::npos;
         nColon = strLine.find(": ", nColon + 1)) {
        const std::string strReason = strLine.substr(nColon + 2);
        const std::string strJapanese = ReasonTextJa(strReason);
        if (strJapanese != strReason)
            return strLine.substr(0, nColon + 2) + strJapanese;
    }
    return strLine;
}

// A signal goes to the handler set last, so the scratch cleanup is installed before OnInterrupt;
// the other way round it could take the first Ctrl-C away from the run.
void InstallInterruptHandler()
{
    InstallScratchCleanup();  // SIGTERM, and SIGINT once it is back at its default
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the program
    sigaction(SIGINT, &action, nullptr);
    struct sigaction current {};
    // With no new action given, sigaction just reads the present one. If the program was started
    // with SIGPIPE ignored, that is kept: writes to a closed pipe fail, but no stop request is
    // raised.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        // No SA_RESETHAND here: the default action of SIGPIPE ends the program, so OnBrokenPipe
        // switches the signal to ignored itself.
        struct sigaction pipe {};
        pipe.sa_handler = OnBrokenPipe;
        sigemptyset(&pipe.sa_mask);
        sigaction(SIGPIPE, &pipe, nullptr);
    }
}

// Works byte by byte. An escape byte followed by "[2J" comes out as the text \x1b[2J, and a lone
// backslash as two, so a name that really contains the characters \x1b cannot be confused with an
// escaped control byte.
std::string TerminalSafe(const std::string& strText)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string strOut;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        // Unsigned, because where char is signed a byte such as 0xE5 would be negative, pass the
        // test for values below 0x20 and be escaped although it is part of a normal character.
        const auto ch = static_cast<unsigned char>(strText[i]);
        // C1 controls arrive in UTF-8 as C2 80 to C2 9F.
        const bool bC1 = ch == 0xC2 && i + 1 < strText.size()
            && static_cast<unsigned char>(strText[i + 1]) >= 0x80
            && static_cast<unsigned char>(strText[i + 1]) <= 0x9F;
        if (ch < 0x20 || ch == 0x7F || bC1) {
            // A C1 control takes two bytes, so the index moves on to the second one, which is also
            // the value shown: C2 9B becomes \x9b. The test above made sure that this byte exists.
            const unsigned char code = bC1 ? static_cast<unsigned char>(strText[++i]) : ch;
            strOut += "\\x";
            strOut += kHex[code >> 4];
            strOut += kHex[code & 15];
        } else if (ch == '\\') {
            strOut += "\\\\";
        } else {
            strOut += static_cast<char>(ch);
        }
    }
    return strOut;
}

// With variants this is called for single outputs, so one picture can come in several times under
// the same nPosition. The plain counters count calls; the map gathers the outcomes per picture.
void CCliHost::PictureDone(const PictureReport& report)
{
    if (report.variant) {
        using Outcome = PictureReport::Outcome;
        m_nOutputs += report.outcome == Outcome::Converted ? 1 : 0;
        // The bits are joined, not replaced: a picture with one converted and one failed output
        // ends at 1 | 4 = 5, which PrintSummary counts as failed.
        m_mapPictureOutcomes[report.nPosition] |= report.outcome == Outcome::Converted ? 1U
            : report.outcome == Outcome::Skipped                                       ? 2U
                                                                                       : 4U;
    }
    switch (report.outcome) {
    case PictureReport::Outcome::Converted:
        ++m_nConverted;
        // What was left out of the picture without failing it: "name: colour profile ignored:
        // damaged".
        if (!report.strNotes.empty()) {
            (void)std::fputs(
                CliLine(CliText::Notes, m_bJapanese,
                    {report.strName, m_bJapanese ? NotesTextJa(report.strNotes) : report.strNotes})
                    .c_str(),
                stderr);
        }
        break;
    case PictureReport::Outcome::Skipped:
        ++m_nSkipped;
        break;
    case PictureReport::Outcome::Failed:
        ++m_nFailed;
        break;
    }
    if (m_pReport == nullptr)
        return;
    // Writes the picture before this one and then holds this one back. The last picture of a run
    // therefore reaches the report only through EndReport.
    if (m_lastReport)
        (void)std::fputs(ReportLine(*m_lastReport, &m_reportSet).c_str(), m_pReport);
    m_lastReport = report;
}

void CCliHost::EndReport()
{
    // Without any finished picture there is no line to mark, so nothing is written. The reset
    // below makes a second call do nothing. Stopped has to be called before this, since m_bStopped
    // decides whether the line is marked as the end.
    if (m_pReport == nullptr || !m_lastReport)
        return;
    (void)std::fputs(ReportLine(*m_lastReport, &m_reportSet, !m_bStopped).c_str(), m_pReport);
    m_lastReport.reset();
}

void CCliHost::PrintSummary(double nSeconds)
{
    EndLine();
    if (m_streams.bQuiet)
        return;
    if (!m_mapPictureOutcomes.empty()) {  // a run of variants: pictures and their outputs
        std::size_t aCounts[3] = {};  // converted, skipped, failed: a failed output fails it
        // Failed outranks converted, and converted outranks skipped: 5 (converted and failed) goes
        // to place 2, 3 (converted and skipped) to place 0, and 2 alone to place 1.
        for (const auto& [nPosition, nOutcomes] : m_mapPictureOutcomes)
            ++aCounts[(nOutcomes & 4U) != 0 ? 2 : (nOutcomes & 1U) != 0 ? 0 : 1];
        const std::size_t nAll = m_mapPictureOutcomes.size();
        std::fprintf(m_pMessages,
            "glaro-cli: converted %zu pictures (%zu outputs), skipped %zu, failed %zu in %.3f s "
            "(%.1f pictures/s)\n",
            aCounts[0], m_nOutputs, aCounts[1], aCounts[2], nSeconds,
            nSeconds > 0 ? static_cast<double>(nAll) / nSeconds : 0.0);
        std::fflush(m_pMessages);
        return;
    }
    const std::size_t nPictures = m_nConverted + m_nSkipped + m_nFailed;
    // A run too short to measure gives a rate of 0.0 instead of a division by zero.
    const double nRate = nSeconds > 0 ? static_cast<double>(nPictures) / nSeconds : 0.0;
    char szSeconds[32];
    char szRate[32];
    std::snprintf(szSeconds, sizeof szSeconds, "%.3f", nSeconds);
    std::snprintf(szRate, sizeof szRate, "%.1f", nRate);
    std::fputs(CliLine(CliText::Summary, m_bJapanese,
                   {std::to_string(m_nConverted), std::to_string(m_nSkipped),
                       std::to_string(m_nFailed), szSeconds, szRate})
                   .c_str(),
        m_pMessages);
    std::fflush(m_pMessages);
}

// Does not wait for input: a question is answered with m_bYes, and the answer is printed so that a
// log shows it. Other icons return false. Both texts pass through TerminalSafe after the choice of
// language, so a line break inside a message shows as \x0a.
bool CCliHost::Message(Icon icon, const std::string& strText, const std::string& strCaption)
{
    EndLine();
    std::fprintf(m_pMessages, "%s: %s\n",
        TerminalSafe(CliMessageText(strCaption, m_bJapanese)).c_str(),
        TerminalSafe(CliMessageText(strText, m_bJapanese)).c_str());
    bool bYes = false;
    if (icon == Icon::Question) {
        bYes = m_bYes;
        std::fputs(CliLine(bYes ? CliText::AnsweredYes : CliText::AnsweredNo, m_bJapanese).c_str(),
            m_pMessages);
    }
    std::fflush(m_pMessages);
    return bYes;
}

void CCliHost::SetCurrentFile(const std::string& strName)
{
    // Escaped here once, so that Draw measures and cuts the form that is really printed.
    m_strName = TerminalSafe(strName);
    if (m_bTerminal && !m_bPlan && !m_streams.bQuiet)
        Draw();
}

void CCliHost::SetProgress(int nPosition)
{
    // Stored first, because Draw reads the position from the member.
    m_nPosition = nPosition;
    if (m_bPlan || m_streams.bQuiet) {
        // the plan's lines are the progress; a quiet run shows none
    } else if (m_bTerminal) {
        Draw();
    } else {
        if (m_strName.empty())  // a folder among the files: counted, not converted
            std::fprintf(m_pProgress, "%3d%%\n", m_nPosition);
        else
            std::fprintf(m_pProgress, "%3d%% %s\n", m_nPosition, m_strName.c_str());
        std::fflush(m_pProgress);
    }
    // Cleared after the output, so that a later step without SetCurrentFile counts as one without
    // a file.
    m_strName.clear();
}

bool CCliHost::PumpMessages()
{
    if (g_bInterrupted == 0)
        return false;
    // Takes the request back as it is reported: one signal gives one true, and the caller has to
    // remember it.
    g_bInterrupted = 0;
    return true;
}

void CCliHost::OpenPage(const std::string& strPath)
{
    // No shell: the path goes to the opener as one argument, whatever it contains.
    if (!QProcess::startDetached(
            QStringLiteral("xdg-open"), QStringList{QString::fromStdString(strPath)})) {
        // Reached when the opener could not be started. What the opener does after its start is
        // not waited for or reported.
        EndLine();
        std::fputs(
            CliLine(CliText::NoOpener, m_bJapanese, {TerminalSafe(strPath)}).c_str(), m_pMessages);
        std::fflush(m_pMessages);
    }
}

void CCliHost::NoPictures()
{
    EndLine();
    std::fputs(CliLine(CliText::NoPictures, m_bJapanese).c_str(), m_pMessages);
    std::fflush(m_pMessages);
}

void CCliHost::ReportFailures(const std::string& strText, const std::string& strCaption,
    const std::vector<std::string>& vecFailures)
{
    (void)Message(Icon::Error, strText, strCaption);
    for (const std::string& strLine : vecFailures) {
        // The reason is translated before escaping, because ReasonTextJa has to see the text as
        // the run wrote it.
        std::fprintf(m_pMessages, "%s\n",
            TerminalSafe(m_bJapanese ? FailureLineJa(strLine) : strLine).c_str());
    }
    std::fflush(m_pMessages);
}

void CCliHost::ReportSkipped(const std::string& strText, const std::string& strCaption,
    const std::vector<std::string>& vecSkipped)
{
    (void)Message(Icon::Information, strText, strCaption);
    for (const std::string& strLine : vecSkipped)
        std::fprintf(m_pMessages, "%s\n", TerminalSafe(strLine).c_str());
    std::fflush(m_pMessages);
}

void CCliHost::Planned(const PlannedPicture& planned)
{
    using Action = PlannedPicture::Action;
    EndLine();
    const std::string strName = TerminalSafe(planned.strName);
    // A failing picture shows its reason in place of an output. The action words stay English in
    // both languages; just the reason is translated.
    if (planned.action == Action::Fail) {
        std::fprintf(m_streams.pPlan, "fail: %s: %s\n", strName.c_str(),
            TerminalSafe(m_bJapanese ? ReasonTextJa(planned.strReason) : planned.strReason)
                .c_str());
    } else {
        const char* pszAction = planned.action == Action::Write ? "write"
            : planned.action == Action::Overwrite               ? "overwrite"
                                                                : "skip";
        const std::string strFormat = OutputFormatName(planned.strOutput);
        // The temporary string behind the last c_str() lives until this statement ends, so the
        // pointer is good for the whole call. Without a format name the brackets are left out.
        std::fprintf(m_streams.pPlan, "%s: %s -> %s%s\n", pszAction, strName.c_str(),
            TerminalSafe(planned.strOutput).c_str(),
            strFormat.empty() ? "" : (" (" + strFormat + ")").c_str());
    }
    std::fflush(m_streams.pPlan);
}

void CCliHost::Stopped(std::size_t nDone, std::size_t nTotal)
{
    EndLine();
    // Read by WasStopped and by EndReport, which then leaves the report's last line without its
    // end mark.
    m_bStopped = true;
    std::fputs(
        CliLine(CliText::Stopped, m_bJapanese, {std::to_string(nDone), std::to_string(nTotal)})
            .c_str(),
        m_pMessages);
    std::fflush(m_pMessages);
}

int StderrColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void CCliHost::Draw()
{
    // "[bar] 100% name", never wider than the terminal less one column, so that no line wraps
    // and the next redraw covers it: the bar narrows down to 10 first, then the name is cut
    // from its front.
    const int nColumns = m_streams.nColumns != nullptr ? m_streams.nColumns() : 0;
    // With 40 columns and a name of 30 bytes, the width is 39, the bar shrinks to 10 and 21 bytes
    // remain for the name: "..." and its last 18 bytes, less if the cut falls inside a character.
    const int nWidth = (nColumns > 0 ? nColumns : 80) - 1;
    constexpr int kFixed = 8;  // "[", "] ", "100%" and the space before the name
    const int nBar
        = std::clamp(nWidth - kFixed - static_cast<int>(m_strName.size()), 10, kBarWidth);
    std::string strName = m_strName;
    const int nRoom = std::max(0, nWidth - kFixed - nBar);
    if (static_cast<int>(strName.size()) > nRoom) {
        // Bytes count at least the columns they take; the cut lands on a character's first byte.
        std::size_t nFrom = strName.size() - static_cast<std::size_t>(std::max(0, nRoom - 3));
        while (
            nFrom < strName.size() && (static_cast<unsigned char>(strName[nFrom]) & 0xC0) == 0x80)
            ++nFrom;
        strName = nRoom > 3 ? "..." + strName.substr(nFrom) : std::string();
    }
    // Rounds down: position 50 of a bar of 30 fills 15. The position has to lie between 0 and 100,
    // or the replacement below would change the length of the bar.
    const int nFilled = m_nPosition * nBar / 100;
    std::string strBar(static_cast<std::size_t>(nBar), ' ');
    strBar.replace(0, static_cast<std::size_t>(nFilled), static_cast<std::size_t>(nFilled), '#');
    // The carriage return goes back to the start of the line, and the closing escape sequence
    // erases what a longer name left behind it.
    std::fprintf(
        m_pProgress, "\r[%s] %3d%% %s\x1b[K", strBar.c_str(), m_nPosition, strName.c_str());
    std::fflush(m_pProgress);
    m_bLineOpen = true;
}

void CCliHost::EndLine()
{
    // Draw alone sets this flag, so in plain or quiet output the call does nothing and may be made
    // freely.
    if (!m_bLineOpen)
        return;
    std::fputc('\n', m_pProgress);
    std::fflush(m_pProgress);
    m_bLineOpen = false;
}
