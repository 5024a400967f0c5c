// Running jobs side by side: every job exactly once, job 0 on the calling
// thread, the others beside it, also with workers kept from earlier calls
// and with two callers at once (one of them then starts threads of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platthreads.h"

namespace tvl {
namespace {

struct Runs {
    std::atomic<int> times[kPlatMaxJobs + 4] = {};
    std::thread::id caller;
    std::atomic<bool> firstOnCaller{false};
};

void Count(void* user, int index) {
    Runs* runs = static_cast<Runs*>(user);
    runs->times[index].fetch_add(1);
    if (index == 0) runs->firstOnCaller = std::this_thread::get_id() == runs->caller;
}

void ExpectEachOnce(const Runs& runs, int count) {
    for (int i = 0; i < kPlatMaxJobs + 4; ++i) EXPECT_EQ(runs.times[i].load(), i < count ? 1 : 0) << "job " << i;
    EXPECT_TRUE(runs.firstOnCaller.load());
}

TEST(PlatThreads, EveryJobRunsOnceAndTheFirstOnTheCaller) {
    // Counts from one to past the most workers, twice over: the second time
    // through the workers kept from the first.
    for (int round = 0; round < 2; ++round) {
        for (int count = 1; count <= kPlatMaxJobs + 3; ++count) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << count << " jobs");
            Runs runs;
            runs.caller = std::this_thread::get_id();
            PlatRunJobs(count, Count, &runs);
            ExpectEachOnce(runs, count);
        }
    }
}

// Job 0 waits for job 1 to have started: it must be running beside it, not
// after it (a bounded wait, so that a failure does not hang the test).
struct Meeting {
    std::atomic<bool> secondStarted{false};
    std::atomic<bool> met{false};
};

void Meet(void* user, int index) {
    Meeting* m = static_cast<Meeting*>(user);
    if (index == 1) {
        m->secondStarted = true;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m->secondStarted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    m->met = m->secondStarted.load();
}

TEST(PlatThreads, JobsRunSideBySide) {
    for (int i = 0; i < 20; ++i) {
        Meeting m;
        PlatRunJobs(2, Meet, &m);
        ASSERT_TRUE(m.met) << "call " << i;
    }
}

TEST(PlatThreads, TwoCallersAtOnce) {
    std::atomic<int> wrong{0};
    auto caller = [&wrong] {
        for (int i = 0; i < 200; ++i) {
            Runs runs;
            runs.caller = std::this_thread::get_id();
            const int count = 2 + i % 3;
            PlatRunJobs(count, Count, &runs);
            for (int j = 0; j < count; ++j) {
                if (runs.times[j].load() != 1) ++wrong;
            }
            if (!runs.firstOnCaller) ++wrong;
        }
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tvl
