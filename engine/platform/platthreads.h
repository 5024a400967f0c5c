// Threads: running a few jobs side by side, and a lock, over the standard
// library's threads. The engine's only use is drawing one page in bands on
// several processors (raster/render.cpp).
//
// PlatRunJobs runs job(user, 0..count-1) and returns when all have ended.
// Job 0 runs on the calling thread; the others go to worker threads kept from
// one call to the next (started on first need; while another caller is using
// them, to threads started for the call). A job no worker has taken when the
// calling thread is done with job 0 runs on the calling thread, so the jobs
// always all run, only not always side by side. Jobs report their results
// through `user`; nothing here allocates through PlatAlloc, so the
// allocation-failure tests count the same allocations as without threads.
#pragma once
#include <cstdint>

namespace tvl {

using PlatJob = void (*)(void* user, int index);

// Runs the jobs; count above kPlatMaxJobs runs the rest on the calling thread.
constexpr int kPlatMaxJobs = 16;
void PlatRunJobs(int count, PlatJob job, void* user);

// Processors this process may run on (at least 1).
int PlatProcessorCount();

// A lock. Created through PlatAlloc (null without memory); a null lock is
// never taken, which is what a single-threaded caller wants.
struct PlatMutex;
PlatMutex* PlatMutexCreate();
void PlatMutexFree(PlatMutex* mutex);
void PlatMutexLock(PlatMutex* mutex);
void PlatMutexUnlock(PlatMutex* mutex);

}  // namespace tvl
