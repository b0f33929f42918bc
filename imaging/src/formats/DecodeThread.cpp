// SPDX-License-Identifier: GPL-3.0-or-later
// The thread of a decode that cannot be stopped. The reader and the thread share a small block:
// whichever side is last frees it. The process-wide count of abandoned decodes is a plain atomic
// (nothing to destroy at the process's exit); the thread lowers it as its very last act, after
// the decode's state and the shared block are gone.
#include "formats/DecodeThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "formats/ReaderInput.h"
#include "imaging/AbandonedDecodes.h"

namespace {

std::atomic<int> g_nAbandoned{0};

struct DecodeSync {
    std::mutex mutex;
    std::condition_variable done;
    bool bDone = false;
    bool bAbandoned = false;
};

// The thread's whole life: the decode, its state let go, then the reader told.
void DecodeThreadMain(std::function<void()> fnDecode, std::shared_ptr<DecodeSync> pSync) noexcept
{
    {
        const CQuietLibraryOutput quiet;
        try {
            fnDecode();
        } catch (...) {
            // The caller's state says the decode did not finish (it set nothing).
        }
        fnDecode = nullptr;  // what the decode holds, freed here if the reader has gone
    }
    bool bAbandoned = false;
    {
        const std::lock_guard lock(pSync->mutex);
        pSync->bDone = true;
        bAbandoned = pSync->bAbandoned;
        pSync->done.notify_all();
    }
    pSync.reset();
    if (bAbandoned)
        g_nAbandoned.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

bool RunStoppableDecode(std::function<void()> fnDecode, const ReadLimits& limits)
{
    std::shared_ptr<DecodeSync> pSync = std::make_shared<DecodeSync>();
    try {
        std::thread(DecodeThreadMain, fnDecode, pSync).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the decode runs here, unstoppable as the library's call is.
        fnDecode();
        return true;
    }
    std::unique_lock lock(pSync->mutex);
    while (!pSync->bDone) {
        if (StopAsked(limits)) {
            pSync->bAbandoned = true;
            g_nAbandoned.fetch_add(1, std::memory_order_acq_rel);
            return false;
        }
        pSync->done.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

int AbandonedDecodes() noexcept
{
    return g_nAbandoned.load(std::memory_order_acquire);
}

bool WaitForAbandonedDecodes(int nMilliseconds) noexcept
{
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (g_nAbandoned.load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
