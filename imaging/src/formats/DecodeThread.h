// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A library call that cannot be stopped, run on a thread of its own so that its reader can.
#include <functional>

#include "imaging/PictureFormats.h"

// Runs fnDecode on a new thread and waits for it, looking at the limits' stop flag every 50 ms.
// fnDecode must own everything it touches (hold it through shared ownership): on a stop this
// returns false at once and fnDecode finishes alone; what it holds is freed when it and the
// caller have both let go, and the count of abandoned decodes (AbandonedDecodes.h) drops after
// that. True when fnDecode ran to its end (on this thread when no other could be had).
// Throws std::bad_alloc when even the shared block cannot be had.
[[nodiscard]] bool RunStoppableDecode(std::function<void()> fnDecode, const ReadLimits& limits);
