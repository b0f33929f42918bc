/*
 * Reports a command-line run on two streams, one for messages and one for progress. On a terminal
 * the progress is a bar redrawn in place, whose line stays open; Message and OpenPage therefore
 * call EndLine before they write. Elsewhere each step prints a line of its own. Ctrl-C only sets a
 * flag, which PumpMessages hands to its caller once and clears.
 */
#include "CliHost.h"

#include <csignal>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_bInterrupted = 1;
}

constexpr int kBarWidth = 30;

}  // namespace

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C ends the program
    sigaction(SIGINT, &action, nullptr);
}

// Nothing waits for input: a question gets the answer fixed by m_bYes, and every other icon
// returns false.
bool CCliHost::Message(Icon icon, const std::string& strText, const std::string& strCaption)
{
    EndLine();
    std::fprintf(m_pMessages, "%s: %s\n", strCaption.c_str(), strText.c_str());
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
    m_strName = strName;
    if (m_bTerminal)
        Draw();
}

void CCliHost::SetProgress(int nPosition)
{
    m_nPosition = nPosition;
    if (m_bTerminal) {
        Draw();
    } else {
        if (m_strName.empty())  // a folder among the files: counted, not converted
            std::fprintf(m_pProgress, "%3d%%\n", m_nPosition);
        else
            std::fprintf(m_pProgress, "%3d%% %s\n", m_nPosition, m_strName.c_str());
        std::fflush(m_pProgress);
    }
    // A name serves one progress step; without a new SetCurrentFile the next step has none.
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
        std::fprintf(m_pMessages, "glaro-cli: could not start xdg-open for %s\n", strPath.c_str());
        std::fflush(m_pMessages);
    }
}

void CCliHost::Draw()
{
    // Position 50 gives 50 * 30 / 100 = 15 marks. The division rounds down, so the bar is full
    // only at 100.
    const int nFilled = m_nPosition * kBarWidth / 100;
    std::string strBar(static_cast<std::size_t>(kBarWidth), ' ');
    strBar.replace(0, static_cast<std::size_t>(nFilled), static_cast<std::size_t>(nFilled), '#');
    // The return goes back to the line's start and the final escape sequence clears what a longer
    // earlier name left behind.
    std::fprintf(
        m_pProgress, "\r[%s] %3d%% %s\x1b[K", strBar.c_str(), m_nPosition, m_strName.c_str());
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
