#include "platform/platthreads.h"

#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace tvl {

struct PlatMutex {
    std::mutex m;
};

namespace {

// Workers kept between calls, so that a page drawn again and again does not
// pay a thread's start (its stack's first faults included) every time. One
// caller uses them at a time; another caller meanwhile starts threads of its
// own as before. The pool lives as long as the process: its workers wait, and
// are never joined, so nothing has to stop them when the process ends.
struct Pool {
    std::mutex use;  // held by the caller whose jobs the workers run
    std::mutex m;    // guards what follows
    std::condition_variable wake, done;
    PlatJob job = nullptr;
    void* user = nullptr;
    int count = 0;    // the jobs of this call (none between calls)
    int next = 0;     // the next job nobody took yet
    int pending = 0;  // jobs taken or not that have not ended
    int workers = 0;
};

Pool* ThePool() {
    static Pool* const pool = new (std::nothrow) Pool;
    return pool;
}

void Work(Pool* p) {
    std::unique_lock<std::mutex> lock(p->m);
    for (;;) {
        p->wake.wait(lock, [p] { return p->next < p->count; });
        const int index = p->next++;
        const PlatJob job = p->job;
        void* const user = p->user;
        lock.unlock();
        job(user, index);
        lock.lock();
        if (--p->pending == 0) p->done.notify_all();
    }
}

// Threads started for this call alone: when the pool is busy or missing.
void RunOnNewThreads(int count, PlatJob job, void* user) {
    std::thread threads[kPlatMaxJobs];
    bool inline_[kPlatMaxJobs] = {};
    for (int i = 1; i < count && i < kPlatMaxJobs; ++i) {
        // A thread that cannot start (system limits, memory) is no error:
        // its job runs here instead.
        try {
            threads[i] = std::thread(job, user, i);
        } catch (const std::system_error&) {
            inline_[i] = true;
        } catch (const std::bad_alloc&) {
            inline_[i] = true;
        }
    }
    job(user, 0);
    for (int i = 1; i < count; ++i) {
        if (i >= kPlatMaxJobs || inline_[i]) job(user, i);
    }
    for (int i = 1; i < count && i < kPlatMaxJobs; ++i) {
        if (threads[i].joinable()) threads[i].join();
    }
}

}  // namespace

void PlatRunJobs(int count, PlatJob job, void* user) {
    if (count <= 0 || !job) return;
    if (count == 1) {
        job(user, 0);
        return;
    }
    Pool* p = ThePool();
    if (!p || !p->use.try_lock()) {
        RunOnNewThreads(count, job, user);
        return;
    }
    std::lock_guard<std::mutex> using_(p->use, std::adopt_lock);
    {
        std::lock_guard<std::mutex> lock(p->m);
        const int wanted = count - 1 < kPlatMaxJobs - 1 ? count - 1 : kPlatMaxJobs - 1;
        while (p->workers < wanted) {
            try {
                std::thread(Work, p).detach();
            } catch (const std::system_error&) {
                break;  // fewer workers: the jobs left over run here
            } catch (const std::bad_alloc&) {
                break;
            }
            ++p->workers;
        }
        p->job = job;
        p->user = user;
        p->count = count;
        p->next = 1;
        p->pending = count - 1;
    }
    p->wake.notify_all();
    job(user, 0);
    // Then whatever no worker has taken yet (all of it without workers, or
    // when they were slow to wake), and the wait for the rest.
    std::unique_lock<std::mutex> lock(p->m);
    while (p->next < p->count) {
        const int index = p->next++;
        lock.unlock();
        job(user, index);
        lock.lock();
        --p->pending;
    }
    p->done.wait(lock, [p] { return p->pending == 0; });
    p->count = 0;
    p->next = 0;
}

int PlatProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

PlatMutex* PlatMutexCreate() {
    void* block = PlatAlloc(int32_t(sizeof(PlatMutex)));
    return block ? new (block) PlatMutex : nullptr;
}

void PlatMutexFree(PlatMutex* mutex) {
    if (!mutex) return;
    mutex->~PlatMutex();
    PlatFree(mutex);
}

void PlatMutexLock(PlatMutex* mutex) {
    if (mutex) mutex->m.lock();
}

void PlatMutexUnlock(PlatMutex* mutex) {
    if (mutex) mutex->m.unlock();
}

}  // namespace tvl
