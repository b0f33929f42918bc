// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureWorkers.h"

#include <algorithm>
#include <system_error>

CPictureWorkers::CPictureWorkers(
    std::size_t nItems, unsigned nWorkers, IItemSteps& steps, std::size_t nAheadBytes)
    : m_steps(steps), m_vecState(nItems, ItemState::Waiting), m_vecHeld(nItems, 0),
      m_nAheadBytes(nAheadBytes)
{
    const std::size_t nThreads = nWorkers > 1 ? std::min<std::size_t>(nWorkers, nItems) : 0;
    for (std::size_t i = 0; i < nThreads; ++i) {
        try {
            m_vecThreads.emplace_back([this] { WorkerLoop(); });
        } catch (const std::system_error&) {
            break;  // the threads there are do the work; with none, the calling thread does
        }
    }
}

CPictureWorkers::~CPictureWorkers()
{
    Stop();
    for (std::thread& thread : m_vecThreads)
        thread.join();
}

void CPictureWorkers::Permit(std::size_t nStartEnd, std::size_t nClaimEnd)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_nPermit = std::max(m_nPermit, std::min(nStartEnd, m_vecState.size()));
        m_nClaimPermit = std::max(m_nClaimPermit, std::min(nClaimEnd, m_nPermit));
    }
    m_cv.notify_all();
}

bool CPictureWorkers::WaitFor(std::size_t nIndex)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_vecThreads.empty()) {
        // No worker thread: the items up to this one are worked on here, in order.
        while (!m_bStopped && m_nNext <= nIndex && m_nNext < m_nPermit) {
            RunNext(lock);
        }
    }
    m_cv.wait(lock, [&] {
        const ItemState state = m_vecState[nIndex];
        return state == ItemState::Ended || state == ItemState::Abandoned
            || (m_bStopped && state == ItemState::Waiting)
            || (m_vecThreads.empty() && state == ItemState::Waiting);
    });
    return m_vecState[nIndex] == ItemState::Ended;
}

void CPictureWorkers::Stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStopped = true;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_nRunning == 0; });
}

void CPictureWorkers::RunNext(std::unique_lock<std::mutex>& lock)
{
    const std::size_t nItem = m_nNext++;
    m_vecState[nItem] = ItemState::Running;
    ++m_nRunning;
    lock.unlock();
    RunItem(nItem);
    lock.lock();
}

void CPictureWorkers::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return ClaimIsDue() || m_bStopped || MayStartNext(); });
        if (ClaimIsDue()) {
            // A prepared item's turn has come (after a stop too: it is abandoned at its claim).
            const std::size_t nItem = m_nClaimTurn;
            m_vecState[nItem] = ItemState::Running;
            ClaimAndFinish(nItem, lock);
            continue;
        }
        if (m_bStopped)
            return;
        RunNext(lock);
    }
}

bool CPictureWorkers::MayStartNext() const
{
    return m_nNext < m_nPermit && (m_nNext < m_nClaimPermit || m_nHeld < m_nAheadBytes);
}

void CPictureWorkers::Hold(std::size_t nIndex, std::size_t nBytes)
{
    m_nHeld = m_nHeld - m_vecHeld[nIndex] + nBytes;
    m_vecHeld[nIndex] = nBytes;
}

bool CPictureWorkers::ClaimIsDue() const
{
    return m_nClaimTurn < m_vecState.size() && m_vecState[m_nClaimTurn] == ItemState::Prepared
        && (m_nClaimTurn < m_nClaimPermit || m_bStopped);
}

void CPictureWorkers::RunItem(std::size_t nIndex)
{
    m_steps.Prepare(nIndex);
    const std::size_t nHeld = m_steps.HeldBytes(nIndex);
    std::unique_lock<std::mutex> lock(m_mutex);
    Hold(nIndex, nHeld);
    if (!m_vecThreads.empty()
        && (m_nClaimTurn != nIndex || (nIndex >= m_nClaimPermit && !m_bStopped))) {
        // Its claim must wait for the items before it, or for its permit; the worker need not:
        // it leaves the item prepared and takes other work, and a worker makes the claim when
        // it is due.
        m_vecState[nIndex] = ItemState::Prepared;
        m_cv.notify_all();
        return;
    }
    ClaimAndFinish(nIndex, lock);
}

void CPictureWorkers::ClaimAndFinish(std::size_t nIndex, std::unique_lock<std::mutex>& lock)
{
    AfterClaim next = AfterClaim::PrepareAgain;
    bool bAbandoned = false;
    for (;;) {
        m_cv.wait(lock, [&] { return m_nClaimTurn == nIndex; });
        bAbandoned = m_bStopped;
        next = m_steps.Claim(nIndex, bAbandoned);
        if (bAbandoned)
            next = AfterClaim::End;
        if (next != AfterClaim::PrepareAgain)
            break;
        // The turn stays with this item while it is prepared again.
        lock.unlock();
        m_steps.Prepare(nIndex);
        const std::size_t nHeld = m_steps.HeldBytes(nIndex);
        lock.lock();
        Hold(nIndex, nHeld);
    }
    ++m_nClaimTurn;
    lock.unlock();
    m_cv.notify_all();

    if (next == AfterClaim::Finish)
        m_steps.Finish(nIndex);

    lock.lock();
    m_vecState[nIndex] = bAbandoned ? ItemState::Abandoned : ItemState::Ended;
    Hold(nIndex, 0);
    --m_nRunning;
    m_cv.notify_all();
}
