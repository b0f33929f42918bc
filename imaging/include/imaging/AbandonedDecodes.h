// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The decodes that a stopped run left behind. A reader whose library cannot stop inside its call
// (HEIF, AVIF, an animated WebP's frame) runs that call on a thread of its own; on a stop the
// reader returns at once and the call finishes alone, freeing only what it owns. Before the
// process ends, a program waits for them here (the codec libraries' static state must outlive
// them). Nothing here throws.

// How long a program waits for them on its way out: longer than the largest picture's decode.
inline constexpr int kAbandonedDecodeWaitMs = 120000;

// How many abandoned decodes are still running.
[[nodiscard]] int AbandonedDecodes() noexcept;

// Waits until no abandoned decode is running, at most nMilliseconds. True when none is left.
bool WaitForAbandonedDecodes(int nMilliseconds) noexcept;
