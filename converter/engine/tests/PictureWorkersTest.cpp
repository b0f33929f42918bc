// SPDX-License-Identifier: GPL-3.0-or-later
// The run's workers: claims in item order whatever order the items get ready in, no start after a
// stop, and one worker as the calling thread itself.

#include "PictureWorkers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Steps that note what ran where, and can hold an item's Prepare until another item is ready.
class CRecordingSteps : public IItemSteps {
public:
    explicit CRecordingSteps(std::size_t nItems)
        : m_vecWaitFor(nItems, kNone), m_vecAgainWaitFor(nItems, kNone)
    {
    }

    void Prepare(std::size_t nIndex) noexcept override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_setThreads.insert(std::this_thread::get_id());
        // Prepared again: the item waits for its second other, when it has one.
        const bool bAgain = m_setPrepared.contains(nIndex);
        const std::size_t nOther = bAgain ? m_vecAgainWaitFor[nIndex] : m_vecWaitFor[nIndex];
        // A generous limit, so a worker design that never gets the other item ready fails the
        // test instead of hanging it.
        if (!m_cv.wait_for(lock, std::chrono::seconds(60),
                [&] { return nOther == kNone || m_setPrepared.contains(nOther); }))
            m_bGaveUp = true;
        m_setPrepared.insert(nIndex);
        m_vecPrepareOrder.push_back(nIndex);
        m_cv.notify_all();
    }
    AfterClaim Claim(std::size_t nIndex, bool bStopped) noexcept override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_vecClaims.push_back(nIndex);
        if (bStopped)
            return AfterClaim::End;
        return m_setSendBack.erase(nIndex) != 0 ? AfterClaim::PrepareAgain : AfterClaim::Finish;
    }
    void Finish(std::size_t nIndex) noexcept override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_setThreads.insert(std::this_thread::get_id());
        m_vecFinished.push_back(nIndex);
    }
    std::size_t HeldBytes(std::size_t /*nIndex*/) const noexcept override { return m_nHeldEach; }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_vecWaitFor;  // per item: the item whose Prepare must end first
    std::vector<std::size_t> m_vecAgainWaitFor;  // the same for a second Prepare
    std::set<std::size_t> m_setSendBack;  // items whose first claim asks for a second Prepare
    std::size_t m_nHeldEach = 0;  // what every prepared item holds

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::set<std::size_t> m_setPrepared;
    std::vector<std::size_t> m_vecPrepareOrder;
    std::vector<std::size_t> m_vecClaims;
    std::vector<std::size_t> m_vecFinished;
    std::set<std::thread::id> m_setThreads;
    bool m_bGaveUp = false;  // an item's other never got ready
};

// A worker whose item is prepared before its claim is due goes on with the next items: with two
// workers, the first item can wait until the fourth is prepared (one worker prepares the second,
// third and fourth meanwhile), and the claims still come in item order.
TEST(PictureWorkersTest, PreparedItemDoesNotHoldItsWorker)
{
    constexpr std::size_t kItems = 6;
    CRecordingSteps steps(kItems);
    steps.m_vecWaitFor[0] = 3;
    CPictureWorkers workers(kItems, 2, steps);

    workers.Permit(kItems);
    for (std::size_t i = 0; i < kItems; ++i)
        EXPECT_TRUE(workers.WaitFor(i)) << i;

    EXPECT_FALSE(steps.m_bGaveUp);
    EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(steps.m_vecFinished.size(), kItems);
    EXPECT_EQ(steps.m_vecPrepareOrder.front(), 1U);
}

// Every even item gets ready only after the odd one behind it: the claims still come in item
// order, and every item ends.
TEST(PictureWorkersTest, ClaimsComeInItemOrderWhateverOrderItemsGetReady)
{
    constexpr std::size_t kItems = 8;
    CRecordingSteps steps(kItems);
    for (std::size_t i = 0; i + 1 < kItems; i += 2)
        steps.m_vecWaitFor[i] = i + 1;
    CPictureWorkers workers(kItems, 4, steps);

    workers.Permit(kItems);
    for (std::size_t i = 0; i < kItems; ++i)
        EXPECT_TRUE(workers.WaitFor(i)) << i;

    EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(steps.m_vecPrepareOrder.front(), 0U);  // item 1 was ready first
    EXPECT_EQ(steps.m_vecFinished.size(), kItems);
    EXPECT_FALSE(steps.m_setThreads.contains(std::this_thread::get_id()));
}

// An item its claim sends back to be prepared again keeps its turn: it claims again before any
// later item claims, although the later items were ready while it was prepared again; with one
// worker and with several.
TEST(PictureWorkersTest, AnItemPreparedAgainKeepsItsClaimTurn)
{
    constexpr std::size_t kItems = 6;
    for (const unsigned nWorkers : {1U, 4U}) {
        SCOPED_TRACE(nWorkers);
        CRecordingSteps steps(kItems);
        steps.m_setSendBack = {1, 4};
        if (nWorkers > 1)
            steps.m_vecAgainWaitFor[1] = 3;  // item 3 is ready before item 1 is ready again
        CPictureWorkers workers(kItems, nWorkers, steps);

        workers.Permit(kItems);
        for (std::size_t i = 0; i < kItems; ++i)
            EXPECT_TRUE(workers.WaitFor(i)) << i;

        EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1, 1, 2, 3, 4, 4, 5}));
        EXPECT_EQ(steps.m_vecPrepareOrder.size(), kItems + 2);
        EXPECT_EQ(steps.m_vecFinished.size(), kItems);
    }
}

// After a stop no item starts: an item that was not let start is never prepared.
TEST(PictureWorkersTest, NothingStartsAfterAStop)
{
    CRecordingSteps steps(5);
    CPictureWorkers workers(5, 3, steps);

    workers.Permit(2);
    EXPECT_TRUE(workers.WaitFor(0));
    EXPECT_TRUE(workers.WaitFor(1));
    workers.Stop();
    workers.Permit(5);

    EXPECT_FALSE(workers.WaitFor(2));
    EXPECT_FALSE(workers.WaitFor(4));
    EXPECT_EQ(steps.m_vecPrepareOrder.size(), 2U);
    EXPECT_EQ(steps.m_vecFinished.size(), 2U);
}

// Items may be prepared beyond the permit for claims: they wait prepared, no claim of theirs is
// made before a permit, and a stop abandons them at their claims, so only the items let have
// their claims are finished.
TEST(PictureWorkersTest, ItemsPreparedBeyondTheClaimPermitWaitAndAStopAbandonsThem)
{
    constexpr std::size_t kItems = 6;
    CRecordingSteps steps(kItems);
    CPictureWorkers workers(kItems, 2, steps);

    workers.Permit(kItems, 2);
    EXPECT_TRUE(workers.WaitFor(0));
    EXPECT_TRUE(workers.WaitFor(1));
    {
        std::unique_lock<std::mutex> lock(steps.m_mutex);
        EXPECT_TRUE(steps.m_cv.wait_for(
            lock, std::chrono::seconds(60), [&] { return steps.m_setPrepared.size() == kItems; }));
        EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1}));
    }
    workers.Stop();

    for (std::size_t i = 2; i < kItems; ++i)
        EXPECT_FALSE(workers.WaitFor(i)) << i;
    EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    std::sort(steps.m_vecFinished.begin(), steps.m_vecFinished.end());  // finished side by side
    EXPECT_EQ(steps.m_vecFinished, (std::vector<std::size_t>{0, 1}));
}

// Items beyond the claim permit start only while the prepared items hold less than the budget
// (an item counts from the end of its Prepare, so each worker may overshoot by the item it is
// starting): with 60 bytes each and a budget of 100, items 1 and 2 wait prepared and item 3 may
// have started beside item 2, no more. Items that end give their bytes back, so the next ones
// start.
TEST(PictureWorkersTest, ItemsAheadOfTheirClaimsStartOnlyWithinTheMemoryBudget)
{
    constexpr std::size_t kItems = 8;
    CRecordingSteps steps(kItems);
    steps.m_nHeldEach = 60;
    CPictureWorkers workers(kItems, 2, steps, 100);
    const auto PreparedReach = [&steps](std::size_t nCount) {
        std::unique_lock<std::mutex> lock(steps.m_mutex);
        return steps.m_cv.wait_for(
            lock, std::chrono::seconds(60), [&] { return steps.m_setPrepared.size() >= nCount; });
    };
    const auto PreparedNow = [&steps] {
        const std::lock_guard<std::mutex> lock(steps.m_mutex);
        return steps.m_setPrepared.size();
    };

    workers.Permit(kItems, 1);
    EXPECT_TRUE(workers.WaitFor(0));
    EXPECT_TRUE(PreparedReach(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(PreparedNow(), 4U);

    workers.Permit(kItems, 3);  // items 1 and 2 end: item 3 at most holds, so item 4 starts
    EXPECT_TRUE(workers.WaitFor(2));
    EXPECT_TRUE(PreparedReach(5));
    workers.Permit(kItems, kItems);
    for (std::size_t i = 3; i < kItems; ++i)
        EXPECT_TRUE(workers.WaitFor(i)) << i;
    EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// One worker starts no thread: each item is worked on by the calling thread when it is waited
// for, in order, and a stop abandons nothing that was never begun.
TEST(PictureWorkersTest, OneWorkerIsTheCallingThread)
{
    CRecordingSteps steps(3);
    CPictureWorkers workers(3, 1, steps);

    workers.Permit(3);
    EXPECT_TRUE(steps.m_vecPrepareOrder.empty());
    EXPECT_TRUE(workers.WaitFor(0));
    EXPECT_EQ(steps.m_vecPrepareOrder, std::vector<std::size_t>{0});
    EXPECT_TRUE(workers.WaitFor(1));
    workers.Stop();

    EXPECT_FALSE(workers.WaitFor(2));
    EXPECT_EQ(steps.m_vecClaims, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(steps.m_setThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
