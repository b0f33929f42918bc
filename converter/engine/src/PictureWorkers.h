// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Works on the items of a run on several threads while their order is kept: every item goes
// through three steps, Prepare (on any worker, several items at once), Claim (one item at a
// time, in item order: item i's claim waits until every item before it has had its own) and
// Finish (on any worker again). A worker whose item is prepared before its claim is due leaves
// it waiting and takes other work (the next item to start, or a prepared item whose claim has
// become due), so a large item does not hold up the workers behind it. A claim may send its item
// back to Prepare: the item keeps its turn meanwhile, so no later claim comes before its own. The
// calling thread lets items start (Permit), waits for each item's end in order (WaitFor) and can
// stop the run: no item starts after Stop, and an item that has not had its claim yet is abandoned
// at it. Items prepared ahead of their claims are bounded by memory too: what prepared items hold
// (their resized pictures) is counted from the end of their Prepare to their end, and an item
// beyond the claim permit starts only while that sum is below the workers' budget.
//
// With one worker no thread is started: the calling thread does each item's steps itself in
// WaitFor, so a run of one worker is the serial run.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// What comes after an item's claim.
enum class AfterClaim {
    End,  // the item ends here
    Finish,  // on to Finish
    PrepareAgain,  // Prepare again, then the claim again, before any later item's claim
};

// The steps of one item. None may throw.
class IItemSteps {
public:
    virtual ~IItemSteps() = default;
    virtual void Prepare(std::size_t nIndex) noexcept = 0;
    // bStopped: the run was stopped; the item is abandoned after this call (Finish is not called,
    // whatever it returns) and must leave nothing behind.
    virtual AfterClaim Claim(std::size_t nIndex, bool bStopped) noexcept = 0;
    virtual void Finish(std::size_t nIndex) noexcept = 0;
    // The bytes item nIndex holds now that it is prepared, until it ends.
    [[nodiscard]] virtual std::size_t HeldBytes(std::size_t /*nIndex*/) const noexcept { return 0; }
};

class CPictureWorkers {
public:
    // nWorkers items at most are worked on at once (at least one; fewer threads when some
    // cannot be started). Items beyond the claim permit start only while prepared items hold
    // fewer than nAheadBytes. The steps outlive this object.
    CPictureWorkers(std::size_t nItems, unsigned nWorkers, IItemSteps& steps,
        std::size_t nAheadBytes = static_cast<std::size_t>(-1));
    // Stops and joins every worker.
    ~CPictureWorkers();
    CPictureWorkers(const CPictureWorkers&) = delete;
    CPictureWorkers& operator=(const CPictureWorkers&) = delete;

    // Items below nEnd may start, in order, and have their claims.
    void Permit(std::size_t nEnd) { Permit(nEnd, nEnd); }
    // Items below nStartEnd may start, in order; only those below nClaimEnd may have their claims
    // (and then be finished): the others wait prepared, and after a stop they are abandoned.
    void Permit(std::size_t nStartEnd, std::size_t nClaimEnd);
    // Waits until item nIndex (started or permitted) has ended; false when it was abandoned or
    // never started because of a stop.
    [[nodiscard]] bool WaitFor(std::size_t nIndex);
    // No item starts any more; returns once every started item has ended.
    void Stop();

private:
    // Prepared: prepared, its claim not yet due, no thread on it (it still counts as running).
    enum class ItemState : unsigned char { Waiting, Running, Prepared, Ended, Abandoned };

    void WorkerLoop();
    // Starts the next item and runs it with the lock released; called with the lock held.
    void RunNext(std::unique_lock<std::mutex>& lock);
    // Prepares nIndex, then claims and finishes it, or leaves it Prepared when its claim is not
    // due yet; called without the lock held.
    void RunItem(std::size_t nIndex);
    // The claim of nIndex once its turn has come, then its Finish; called with the lock held,
    // returns with it held.
    void ClaimAndFinish(std::size_t nIndex, std::unique_lock<std::mutex>& lock);
    // The item whose claim comes next is prepared and may have its claim (or, after a stop, be
    // abandoned at it), and waits for a worker; with the lock held.
    [[nodiscard]] bool ClaimIsDue() const;
    // The next item may start: it is permitted, and within the claim permit or the memory budget;
    // with the lock held.
    [[nodiscard]] bool MayStartNext() const;
    // Notes what nIndex holds now that it has been prepared (again); with the lock held.
    void Hold(std::size_t nIndex, std::size_t nBytes);

    IItemSteps& m_steps;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ItemState> m_vecState;
    std::vector<std::size_t> m_vecHeld;  // per item: the bytes it holds while prepared
    std::size_t m_nHeld = 0;  // their sum
    std::size_t m_nAheadBytes;
    std::size_t m_nNext = 0;  // the next item to start
    std::size_t m_nPermit = 0;  // items below this may start
    std::size_t m_nClaimPermit = 0;  // items below this may have their claims
    std::size_t m_nClaimTurn = 0;  // the item whose claim comes next
    std::size_t m_nRunning = 0;  // items started and not yet ended
    bool m_bStopped = false;
    std::vector<std::thread> m_vecThreads;
};
