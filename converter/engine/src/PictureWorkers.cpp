#include "PictureWorkers.h"

#include <algorithm>
#include <system_error>

CPictureWorkers::CPictureWorkers(std::size_t nItems, unsigned nWorkers, IItemSteps& steps)
    : m_steps(steps), m_vecState(nItems, ItemState::Waiting)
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

void CPictureWorkers::Permit(std::size_t nEnd)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_nPermit = std::max(m_nPermit, std::min(nEnd, m_vecState.size()));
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
        m_cv.wait(lock, [&] { return m_bStopped || m_nNext < m_nPermit; });
        if (m_bStopped)
            return;
        RunNext(lock);
    }
}

void CPictureWorkers::RunItem(std::size_t nIndex)
{
    AfterClaim next = AfterClaim::PrepareAgain;
    bool bAbandoned = false;
    while (next == AfterClaim::PrepareAgain) {
        m_steps.Prepare(nIndex);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [&] { return m_nClaimTurn == nIndex; });
            bAbandoned = m_bStopped;
            next = m_steps.Claim(nIndex, bAbandoned);
            if (bAbandoned)
                next = AfterClaim::End;
            if (next != AfterClaim::PrepareAgain)
                ++m_nClaimTurn;  // else the turn stays with this item while it is prepared again
        }
        m_cv.notify_all();
    }

    if (next == AfterClaim::Finish)
        m_steps.Finish(nIndex);

    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_vecState[nIndex] = bAbandoned ? ItemState::Abandoned : ItemState::Ended;
        --m_nRunning;
    }
    m_cv.notify_all();
}
