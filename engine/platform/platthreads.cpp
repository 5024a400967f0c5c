#include "platform/platthreads.h"

#include <sched.h>

#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace tvl {

struct PlatMutex {
    std::mutex m;
};

void PlatRunJobs(int count, PlatJob job, void* user) {
    if (count <= 0 || !job) return;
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
