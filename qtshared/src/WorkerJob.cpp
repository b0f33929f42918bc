// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtshared/WorkerJob.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

CWorkerJob::CWorkerJob(QObject* pParent) : QObject(pParent), m_pShared(std::make_shared<Shared>())
{
}

CWorkerJob::~CWorkerJob()
{
    Stop();
    {
        const std::lock_guard lock(m_pShared->mutex);
        m_pShared->bGoing = true;
    }
    m_pShared->wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // The end call the worker posted, if any, goes with this object, never to be run.
}

bool CWorkerJob::Start(std::function<void()> fnWork, std::function<void(bool)> fnEnded)
{
    if (m_bRunning)
        return false;
    if (m_worker.joinable())
        m_worker.join();
    m_bStop.store(false);
    try {
        m_fnEnded = std::move(fnEnded);
        m_worker = std::thread([this, fnWork = std::move(fnWork)] {
            bool bThrew = false;
            try {
                fnWork();
            } catch (...) {  // nothing leaves the worker
                bThrew = true;
            }
            QMetaObject::invokeMethod(
                this, [this, bThrew] { OnEnded(bThrew); }, Qt::QueuedConnection);
        });
    } catch (const std::exception&) {  // no thread or no memory for the work
        m_fnEnded = nullptr;
        return false;
    }
    m_bRunning = true;
    return true;
}

void CWorkerJob::OnEnded(bool bThrew)
{
    if (m_worker.joinable())
        m_worker.join();  // its last act was to post this call
    m_bRunning = false;
    const std::function<void(bool)> fnEnded = std::exchange(m_fnEnded, nullptr);
    if (fnEnded)
        fnEnded(bThrew);
    if (m_fnQuitWait)
        m_fnQuitWait();
}

void CWorkerJob::Stop()
{
    m_bStop.store(true);
    {
        const std::lock_guard lock(m_pShared->mutex);  // a Sleep between its test and its wait
    }
    m_pShared->wake.notify_all();
}

void CWorkerJob::Wait()
{
    if (!m_bRunning)
        return;
    QEventLoop loop;
    m_fnQuitWait = [&loop] { loop.quit(); };
    while (m_bRunning) {
        loop.exec();
        // The loop also ends when the program is asked to quit, and then ends again at once:
        // the worker may still wait for this thread, so its events go on being handled.
        if (m_bRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    m_fnQuitWait = nullptr;
}

void CWorkerJob::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool CWorkerJob::Call(const std::function<void()>& fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return true;
    }
    const std::shared_ptr<Shared> pShared = m_pShared;
    auto pDone = std::make_shared<bool>(false);  // guarded by the shared mutex
    {
        const std::lock_guard lock(pShared->mutex);
        if (pShared->bGoing)
            return false;
    }
    QMetaObject::invokeMethod(
        this,
        [pShared, pDone, &fn] {
            {
                const std::lock_guard lock(pShared->mutex);
                if (pShared->bGoing)
                    return;  // the worker no longer waits: fn may refer to what has gone
            }
            fn();
            {
                const std::lock_guard lock(pShared->mutex);
                *pDone = true;
            }
            pShared->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pShared->mutex);
    pShared->wake.wait(lock, [&] { return *pDone || pShared->bGoing; });
    return *pDone;
}

bool CWorkerJob::Sleep(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_pShared->mutex);
    return !m_pShared->wake.wait_for(
        lock, duration, [this] { return m_bStop.load() || m_pShared->bGoing; });
}
