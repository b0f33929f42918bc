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

#include "store/ScratchFiles.h"

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_bInterrupted = 1;
    InstallScratchCleanup();  // the handler is back at its default: the next one ends the program
}

constexpr int kBarWidth = 30;

}  // namespace

void InstallInterruptHandler()
{
    InstallScratchCleanup();  // SIGTERM, and SIGINT once it is back at its default
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the program
    sigaction(SIGINT, &action, nullptr);
}

std::string TerminalSafe(const std::string& strText)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string strOut;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        // C1 controls arrive in UTF-8 as C2 80 to C2 9F.
        const bool bC1 = ch == 0xC2 && i + 1 < strText.size()
            && static_cast<unsigned char>(strText[i + 1]) >= 0x80
            && static_cast<unsigned char>(strText[i + 1]) <= 0x9F;
        if (ch < 0x20 || ch == 0x7F || bC1) {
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

std::string JsonString(const std::string& strText)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string strOut = "\"";
    const auto escape = [&](unsigned code) {
        strOut += "\\u00";
        strOut += kHex[(code >> 4) & 15];
        strOut += kHex[code & 15];
    };
    std::size_t i = 0;
    while (i < strText.size()) {
        const auto ch = static_cast<unsigned char>(strText[i]);
        if (ch < 0x80) {
            switch (ch) {
            case '"':
                strOut += "\\\"";
                break;
            case '\\':
                strOut += "\\\\";
                break;
            case '\n':
                strOut += "\\n";
                break;
            case '\r':
                strOut += "\\r";
                break;
            case '\t':
                strOut += "\\t";
                break;
            default:
                if (ch < 0x20 || ch == 0x7F)
                    escape(ch);
                else
                    strOut += static_cast<char>(ch);
            }
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t nLength = 0;
        unsigned nCode = 0;
        if (ch >= 0xC2 && ch <= 0xDF) {
            nLength = 2;
            nCode = ch & 0x1F;
        } else if (ch >= 0xE0 && ch <= 0xEF) {
            nLength = 3;
            nCode = ch & 0x0F;
        } else if (ch >= 0xF0 && ch <= 0xF4) {
            nLength = 4;
            nCode = ch & 0x07;
        }
        for (std::size_t k = 1; k < nLength; ++k) {
            const auto next
                = i + k < strText.size() ? static_cast<unsigned char>(strText[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                nLength = 0;
                break;
            }
            nCode = (nCode << 6) | (next & 0x3F);
        }
        const bool bValid = nLength != 0 && !(nLength == 3 && nCode < 0x800)
            && !(nLength == 4 && (nCode < 0x10000 || nCode > 0x10FFFF))
            && !(nCode >= 0xD800 && nCode <= 0xDFFF);
        if (!bValid) {
            strOut += "\xEF\xBF\xBD";  // U+FFFD for the one byte
            ++i;
        } else if (nCode < 0xA0) {  // C1 controls
            escape(nCode);
            i += nLength;
        } else {
            strOut.append(strText, i, nLength);
            i += nLength;
        }
    }
    strOut += '"';
    return strOut;
}

std::string JsonName(const std::string& strName)
{
    const QByteArray bytes(strName.data(), static_cast<qsizetype>(strName.size()));
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        return JsonString(strName);
    std::string strOut = "[";
    for (const char ch : strName) {
        if (strOut.size() > 1)
            strOut += ',';
        strOut += std::to_string(static_cast<unsigned char>(ch));
    }
    return strOut + "]";
}

std::string ReportLine(const PictureReport& report)
{
    using Outcome = PictureReport::Outcome;
    const char* pszOutcome = report.outcome == Outcome::Converted ? "converted"
        : report.outcome == Outcome::Skipped                      ? "skipped"
                                                                  : "failed";
    const auto orNull = [](std::int64_t nValue) {
        return nValue == -1 ? std::string("null") : std::to_string(nValue);
    };
    return "{\"source\":" + JsonString(report.strSource) + ",\"output\":"
        + (report.strOutput.empty() ? std::string("null") : JsonString(report.strOutput))
        + ",\"outcome\":\"" + pszOutcome + "\",\"reason\":"
        + (report.outcome == Outcome::Failed ? JsonString(report.strReason) : std::string("null"))
        + ",\"bytes\":" + std::to_string(report.nBytes)
        + ",\"milliseconds\":" + std::to_string(report.nMilliseconds)
        + ",\"position\":" + std::to_string(report.nPosition) + ",\"source_path\":"
        + (report.source.strPath.empty() ? std::string("null") : JsonName(report.source.strPath))
        + ",\"source_bytes\":" + orNull(report.source.nBytes)
        + ",\"source_modified\":" + orNull(report.source.nModified) + ",\"output_below\":"
        + (report.strOutputBelow.empty() ? std::string("null") : JsonName(report.strOutputBelow))
        + "}\n";
}

void CCliHost::PictureDone(const PictureReport& report)
{
    switch (report.outcome) {
    case PictureReport::Outcome::Converted:
        ++m_nConverted;
        break;
    case PictureReport::Outcome::Skipped:
        ++m_nSkipped;
        break;
    case PictureReport::Outcome::Failed:
        ++m_nFailed;
        break;
    }
    if (m_pReport != nullptr)
        (void)std::fputs(ReportLine(report).c_str(), m_pReport);
}

void CCliHost::PrintSummary(double nSeconds)
{
    EndLine();
    if (m_streams.bQuiet)
        return;
    const std::size_t nPictures = m_nConverted + m_nSkipped + m_nFailed;
    const double nRate = nSeconds > 0 ? static_cast<double>(nPictures) / nSeconds : 0.0;
    std::fprintf(m_pMessages,
        "glaro-cli: converted %zu, skipped %zu, failed %zu in %.3f s (%.1f pictures/s)\n",
        m_nConverted, m_nSkipped, m_nFailed, nSeconds, nRate);
    std::fflush(m_pMessages);
}

bool CCliHost::Message(Icon icon, const std::string& strText, const std::string& strCaption)
{
    EndLine();
    std::fprintf(
        m_pMessages, "%s: %s\n", TerminalSafe(strCaption).c_str(), TerminalSafe(strText).c_str());
    bool bYes = false;
    if (icon == Icon::Question) {
        bYes = m_bYes;
        std::fputs(bYes ? "glaro-cli: answered yes (--yes)\n"
                        : "glaro-cli: answered no; run again with --yes to say yes\n",
            m_pMessages);
    }
    std::fflush(m_pMessages);
    return bYes;
}

void CCliHost::SetCurrentFile(const std::string& strName)
{
    m_strName = TerminalSafe(strName);
    if (m_bTerminal && !m_bPlan && !m_streams.bQuiet)
        Draw();
}

void CCliHost::SetProgress(int nPosition)
{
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
    m_strName.clear();
}

bool CCliHost::PumpMessages()
{
    if (g_bInterrupted == 0)
        return false;
    g_bInterrupted = 0;
    return true;
}

void CCliHost::OpenPage(const std::string& strPath)
{
    // No shell: the path goes to the opener as one argument, whatever it contains.
    if (!QProcess::startDetached(
            QStringLiteral("xdg-open"), QStringList{QString::fromStdString(strPath)})) {
        EndLine();
        std::fprintf(m_pMessages, "glaro-cli: could not start xdg-open for %s\n",
            TerminalSafe(strPath).c_str());
        std::fflush(m_pMessages);
    }
}

void CCliHost::ReportFailures(const std::string& strText, const std::string& strCaption,
    const std::vector<std::string>& vecFailures)
{
    (void)Message(Icon::Error, strText, strCaption);
    for (const std::string& strLine : vecFailures)
        std::fprintf(m_pMessages, "%s\n", TerminalSafe(strLine).c_str());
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
    if (planned.action == Action::Fail) {
        std::fprintf(m_streams.pPlan, "fail: %s: %s\n", strName.c_str(),
            TerminalSafe(planned.strReason).c_str());
    } else {
        const char* pszAction = planned.action == Action::Write ? "write"
            : planned.action == Action::Overwrite               ? "overwrite"
                                                                : "skip";
        std::fprintf(m_streams.pPlan, "%s: %s -> %s\n", pszAction, strName.c_str(),
            TerminalSafe(planned.strOutput).c_str());
    }
    std::fflush(m_streams.pPlan);
}

void CCliHost::Stopped(std::size_t nDone, std::size_t nTotal)
{
    EndLine();
    m_bStopped = true;
    std::fprintf(m_pMessages, "glaro-cli: stopped after %zu of %zu\n", nDone, nTotal);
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
    const int nFilled = m_nPosition * nBar / 100;
    std::string strBar(static_cast<std::size_t>(nBar), ' ');
    strBar.replace(0, static_cast<std::size_t>(nFilled), static_cast<std::size_t>(nFilled), '#');
    std::fprintf(
        m_pProgress, "\r[%s] %3d%% %s\x1b[K", strBar.c_str(), m_nPosition, strName.c_str());
    std::fflush(m_pProgress);
    m_bLineOpen = true;
}

void CCliHost::EndLine()
{
    if (!m_bLineOpen)
        return;
    std::fputc('\n', m_pProgress);
    std::fflush(m_pProgress);
    m_bLineOpen = false;
}
