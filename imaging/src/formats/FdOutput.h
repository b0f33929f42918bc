// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing to an open file descriptor for the writers of the table of formats.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

#include "imaging/FailReason.h"

// Writes all nBytes (again after an interruption or a short write): None, or the reason for the
// failed write's errno.
[[nodiscard]] inline FailReason WriteAll(int fd, const std::uint8_t* pBytes, std::size_t nBytes)
{
    while (nBytes > 0) {
        const ssize_t nWritten = ::write(fd, pBytes, nBytes);
        if (nWritten < 0) {
            if (errno == EINTR)
                continue;
            return FailReasonFromErrno(errno);
        }
        if (nWritten == 0)
            return FailReason::WriteError;
        pBytes += nWritten;
        nBytes -= static_cast<std::size_t>(nWritten);
    }
    return FailReason::None;
}
