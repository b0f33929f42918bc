// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owns a POSIX file descriptor: closes it when it goes, unless Close() closed it first (where the
// result of close counts, as after writing).

#include <unistd.h>

class CUniqueFd {
public:
    explicit CUniqueFd(int nFd) : m_nFd(nFd) {}
    ~CUniqueFd()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    [[nodiscard]] int Get() const { return m_nFd; }

    // Closes the descriptor now; false when close reported an error.
    [[nodiscard]] bool Close()
    {
        const int nFd = m_nFd;
        m_nFd = -1;
        return ::close(nFd) == 0;
    }

private:
    int m_nFd;
};
