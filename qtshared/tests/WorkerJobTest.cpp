// SPDX-License-Identifier: GPL-3.0-or-later
// The job on a worker thread: what it hands over arrives on the window's thread in the order it
// was made and before its end; a stop reaches the work and cuts its waits short; destroying the
// job during its work waits for the worker and runs nothing of it afterwards; a job that ends at
// once (or throws) ends once; Wait() comes back also when the program was asked to quit.

#include "qtshared/WorkerJob.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 10000;  // every wait of these tests ends by then

// Until flag is set, or the deadline: without handling this thread's events.
bool SpinUntil(const std::atomic<bool>& flag)
{
    QElapsedTimer clock;
    clock.start();
    while (!flag.load()) {
        if (clock.elapsed() > kDeadlineMs)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Ends the test program with a message when it is not released by the deadline: for a wait that
// nothing else can cut short.
class CWatchdog {
public:
    explicit CWatchdog(const char* pszWhat)
        : m_thread([this, pszWhat] {
              std::unique_lock lock(m_mutex);
              if (!m_released.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                      [this] { return m_bReleased; })) {
                  std::fprintf(stderr, "deadline passed: %s\n", pszWhat);
                  std::abort();
              }
          })
    {
    }
    ~CWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bReleased = true;
        }
        m_released.notify_all();
        m_thread.join();
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bReleased = false;
    std::thread m_thread;  // last: it uses the members above
};

}  // namespace

class WorkerJobTest : public QObject {
    Q_OBJECT
private slots:
    void HandsOverInOrderOnTheWindowThread_data();
    void HandsOverInOrderOnTheWindowThread();
    void StopReachesTheWork_data();
    void StopReachesTheWork();
    void DestructionWaitsAndCallsNothingBack_data();
    void DestructionWaitsAndCallsNothingBack();
    void JobEndingAtOnceEndsOnce_data();
    void JobEndingAtOnceEndsOnce();
    void WaitComesBackWhenTheProgramQuits();  // last: it leaves the quit request standing
};

void WorkerJobTest::HandsOverInOrderOnTheWindowThread_data()
{
    QTest::addColumn<bool>("bPost");
    QTest::addColumn<bool>("bCall");
    QTest::newRow("posted") << true << false;
    QTest::newRow("waited for") << false << true;
    QTest::newRow("posted and waited for, in turn") << true << true;
}

void WorkerJobTest::HandsOverInOrderOnTheWindowThread()
{
    QFETCH(bool, bPost);
    QFETCH(bool, bCall);
    constexpr int kSteps = 2000;
    CWorkerJob job;
    QThread* const pWindowThread = QThread::currentThread();
    std::vector<int> vecSeen;
    bool bOtherThread = false;
    int nEnded = 0;
    std::size_t nSeenAtEnd = 0;
    std::thread::id workerId;
    const auto note = [&](int n) {
        bOtherThread = bOtherThread || QThread::currentThread() != pWindowThread;
        vecSeen.push_back(n);
    };
    QVERIFY(job.Start(
        [&] {
            workerId = std::this_thread::get_id();
            for (int n = 0; n < kSteps; ++n) {
                if (bPost && (!bCall || n % 2 == 0))
                    job.Post([&note, n] { note(n); });
                else if (!job.Call([&note, n] { note(n); }))
                    return;
            }
        },
        [&](bool bThrew) {
            QVERIFY(!bThrew);
            ++nEnded;
            nSeenAtEnd = vecSeen.size();
        }));
    QVERIFY(job.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!job.IsRunning(), kDeadlineMs);
    QCOMPARE(nEnded, 1);
    QVERIFY(workerId != std::this_thread::get_id());
    QVERIFY(!bOtherThread);
    QCOMPARE(nSeenAtEnd, static_cast<std::size_t>(kSteps));  // all of it before the end
    for (int n = 0; n < kSteps; ++n)
        QCOMPARE(vecSeen[static_cast<std::size_t>(n)], n);
}

void WorkerJobTest::StopReachesTheWork_data()
{
    QTest::addColumn<bool>("bSleeping");
    QTest::addColumn<bool>("bFromWorker");
    QTest::newRow("working, stopped from the window") << false << false;
    QTest::newRow("sleeping, stopped from the window") << true << false;
    QTest::newRow("stopping itself") << false << true;
}

void WorkerJobTest::StopReachesTheWork()
{
    QFETCH(bool, bSleeping);
    QFETCH(bool, bFromWorker);
    CWorkerJob job;
    std::atomic<bool> bStarted{false};
    std::atomic<bool> bSawStop{false};
    std::atomic<bool> bSleepCut{false};
    QVERIFY(job.Start([&] {
        bStarted.store(true);
        if (bFromWorker)
            job.Stop();
        QElapsedTimer clock;
        clock.start();
        if (bSleeping) {
            // A minute, far past the test's deadline: only the stop ends it in time.
            bSleepCut.store(!job.Sleep(60s));
        } else {
            while (!job.StopRequested() && clock.elapsed() < kDeadlineMs)
                std::this_thread::sleep_for(1ms);
        }
        bSawStop.store(job.StopRequested() && job.StopFlag()->load());
    }));
    QVERIFY(SpinUntil(bStarted));
    if (!bFromWorker) {
        QVERIFY(!job.StopRequested());
        job.Stop();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!job.IsRunning(), kDeadlineMs);
    QVERIFY(bSawStop.load());
    QCOMPARE(bSleepCut.load(), bSleeping);

    // The next job starts with the flag cleared, and a sleep without a stop runs its time.
    std::atomic<bool> bFlagAtStart{true};
    std::atomic<bool> bSlept{false};
    QVERIFY(job.Start([&] {
        bFlagAtStart.store(job.StopRequested());
        bSlept.store(job.Sleep(1ms));
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!job.IsRunning(), kDeadlineMs);
    QVERIFY(!bFlagAtStart.load());
    QVERIFY(bSlept.load());
}

void WorkerJobTest::DestructionWaitsAndCallsNothingBack_data()
{
    QTest::addColumn<int>("nState");  // what the work does when the job is destroyed
    QTest::newRow("posting progress") << 0;
    QTest::newRow("waiting for a call") << 1;
    QTest::newRow("sleeping") << 2;
}

void WorkerJobTest::DestructionWaitsAndCallsNothingBack()
{
    QFETCH(int, nState);
    // Outlive the job: what the work and its calls leave behind.
    struct Record {
        std::atomic<bool> bBusy{false};
        std::atomic<bool> bReturned{false};
        std::atomic<bool> bCallRan{false};
        std::atomic<bool> bCallResult{true};
        std::atomic<bool> bSleepResult{true};
        std::atomic<int> nPosted{0};
        int nArrived = 0;
        int nEnded = 0;
    };
    auto pRecord = std::make_shared<Record>();
    auto pJob = std::make_unique<CWorkerJob>();
    CWorkerJob* const pRaw = pJob.get();
    QVERIFY(pJob->Start(
        [pRaw, pRecord, nState] {
            QElapsedTimer clock;
            clock.start();
            switch (nState) {
            case 0:
                while (!pRaw->StopRequested() && clock.elapsed() < kDeadlineMs) {
                    pRaw->Post([pRecord] { ++pRecord->nArrived; });
                    ++pRecord->nPosted;
                    pRecord->bBusy.store(true);
                    std::this_thread::sleep_for(100us);
                }
                // Handed over after the stop, while the object is going: never to run.
                pRaw->Post([pRecord] { ++pRecord->nArrived; });
                break;
            case 1:
                pRecord->bBusy.store(true);
                pRecord->bCallResult.store(
                    pRaw->Call([pRecord] { pRecord->bCallRan.store(true); }));
                break;
            default:
                pRecord->bBusy.store(true);
                pRecord->bSleepResult.store(pRaw->Sleep(60s));
                break;
            }
            std::this_thread::sleep_for(20ms);  // the destructor must wait for this
            pRecord->bReturned.store(true);
        },
        [pRecord](bool) { ++pRecord->nEnded; }));
    // Without handling events: the posted progress and the call stay queued.
    QVERIFY(SpinUntil(pRecord->bBusy));
    {
        const CWatchdog watchdog("destroying the job during its work");
        pJob.reset();
    }
    QVERIFY(pRecord->bReturned.load());
    // Whatever the worker handed over went with the job.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QCOMPARE(pRecord->nArrived, 0);
    QCOMPARE(pRecord->nEnded, 0);
    QVERIFY(!pRecord->bCallRan.load());
    if (nState == 0)
        QVERIFY(pRecord->nPosted.load() > 0);
    if (nState == 1)
        QVERIFY(!pRecord->bCallResult.load());
    if (nState == 2)
        QVERIFY(!pRecord->bSleepResult.load());
}

void WorkerJobTest::JobEndingAtOnceEndsOnce_data()
{
    QTest::addColumn<bool>("bThrow");
    QTest::newRow("returning at once") << false;
    QTest::newRow("throwing at once") << true;
}

void WorkerJobTest::JobEndingAtOnceEndsOnce()
{
    QFETCH(bool, bThrow);
    CWorkerJob job;
    QVERIFY(!job.IsRunning());
    job.Wait();  // nothing runs: back at once
    int nEnded = 0;
    bool bThrewSeen = !bThrow;
    bool bRunningAtEnd = true;
    QVERIFY(job.Start(
        [bThrow] {
            if (bThrow)
                throw std::runtime_error("the work failed");
        },
        [&](bool bThrew) {
            ++nEnded;
            bThrewSeen = bThrew;
            bRunningAtEnd = job.IsRunning();
        }));
    // One job at a time: a second start is refused until the end has been handed over.
    bool bSecondRan = false;
    QVERIFY(!job.Start([&bSecondRan] { bSecondRan = true; }));
    QVERIFY(job.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!job.IsRunning(), kDeadlineMs);
    QCoreApplication::processEvents();
    QCOMPARE(nEnded, 1);
    QCOMPARE(bThrewSeen, bThrow);
    QVERIFY(!bRunningAtEnd);
    QVERIFY(!bSecondRan);

    // Started again, from its own end: the object runs any number of jobs in turn.
    int nSecondEnded = 0;
    QVERIFY(job.Start([] {},
        [&](bool) {
            ++nSecondEnded;
            if (nSecondEnded == 1)
                QVERIFY(job.Start([] {}, [&](bool) { ++nSecondEnded; }));
        }));
    QTRY_COMPARE_WITH_TIMEOUT(nSecondEnded, 2, kDeadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!job.IsRunning(), kDeadlineMs);
}

void WorkerJobTest::WaitComesBackWhenTheProgramQuits()
{
    CWorkerJob job;
    int nCalls = 0;
    bool bEnded = false;
    // Every call waits for this thread: Wait() must go on handling its events.
    QVERIFY(job.Start(
        [&] {
            for (int n = 0; n < 20; ++n) {
                if (!job.Call([&nCalls] { ++nCalls; }))
                    return;
                std::this_thread::sleep_for(1ms);
            }
        },
        [&](bool) { bEnded = true; }));
    QCoreApplication::exit(0);  // as the program quitting would ask every loop to end
    {
        const CWatchdog watchdog("Wait() while the program quits");
        job.Wait();
    }
    QVERIFY(bEnded);
    QVERIFY(!job.IsRunning());
    QCOMPARE(nCalls, 20);
}

QTEST_MAIN(WorkerJobTest)
#include "WorkerJobTest.moc"
