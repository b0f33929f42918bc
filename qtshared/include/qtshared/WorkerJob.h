// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the windows work off their own thread: a job on a worker thread of its own, with a
// stop flag, calls handed to the window's thread in the order they were made, and its end
// announced there. The job object lives on the window's thread (where it was made); its
// destructor stops the job, lets a waiting call go, and waits for the worker, so nothing the job
// handed over runs after it has gone. No exception leaves the worker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QObject>

class CWorkerJob : public QObject {
public:
    explicit CWorkerJob(QObject* pParent = nullptr);
    ~CWorkerJob() override;  // Stop(), then waits for the worker; no end call after
    CWorkerJob(const CWorkerJob&) = delete;
    CWorkerJob& operator=(const CWorkerJob&) = delete;

    // On the job object's thread. Starts fnWork on a new worker thread with the stop flag
    // cleared; once fnWork has returned (or thrown: bThrew), and every call it posted has run,
    // fnEnded runs on this thread. Returns false, starting nothing, while another job runs or
    // when the thread cannot be had.
    bool Start(std::function<void()> fnWork, std::function<void(bool bThrew)> fnEnded = {});
    // True from Start until fnEnded has been called.
    [[nodiscard]] bool IsRunning() const { return m_bRunning; }
    // Asks the work to stop: sets the flag and cuts a Sleep short. From any thread.
    void Stop();
    [[nodiscard]] bool StopRequested() const { return m_bStop.load(); }
    // The stop flag itself, for code that watches one (a transfer, the run).
    [[nodiscard]] const std::atomic<bool>* StopFlag() const { return &m_bStop; }
    // On the job object's thread: handles this thread's events until the job has ended and
    // fnEnded has run, also when the program is asked to quit meanwhile. At once when no job
    // runs.
    void Wait();

    // From the work. Runs fn on the job object's thread without waiting, after every call made
    // before it; dropped once the job object is going.
    void Post(std::function<void()> fn);
    // From the work. Runs fn on the job object's thread and waits for it (at once when called
    // there). False when fn did not run because the job object is going. (The job object is
    // not destroyed from inside fn.)
    bool Call(const std::function<void()>& fn);
    // From the work. Waits for the time given or a stop request, whichever comes first; false
    // when stopped.
    bool Sleep(std::chrono::milliseconds duration);

private:
    void OnEnded(bool bThrew);

    std::thread m_worker;
    std::function<void(bool)> m_fnEnded;
    bool m_bRunning = false;
    std::atomic<bool> m_bStop{false};
    // What the worker waits on, shared with the calls it handed over.
    struct Shared {
        std::mutex mutex;  // guards bGoing and the calls' done flags
        std::condition_variable wake;  // a call done, a stop or the end of the object
        bool bGoing = false;  // the destructor has begun
    };
    std::shared_ptr<Shared> m_pShared;
    std::function<void()> m_fnQuitWait;  // ends the loop of Wait()
};
