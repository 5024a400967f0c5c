/*
 * Runs the document file's record loads and outline opening under the calling thread's band lock,
 * so that bands drawn on several threads never load records at the same time. Each wrapper takes
 * the lock, makes one call and gives the lock back before returning, so the lock is never held
 * between calls. SetBandLock chooses the lock per thread.
 */
#include "raster/bandlock.h"

#include "platform/platthreads.h"

namespace tvl {

namespace {
// Each thread starts without a lock; only SetBandLock on that same thread changes it.
thread_local PlatMutex* tBandLock = nullptr;
}

void SetBandLock(PlatMutex* lock) { tBandLock = lock; }

void BandLockTake() { PlatMutexLock(tBandLock); }

void BandLockGive() { PlatMutexUnlock(tBandLock); }

ErrorCode BandOpenOutline(ShapeRef* ref, OutlineReader* reader) {
    BandLockTake();
    const ErrorCode err = OpenOutline(ref, reader);
    BandLockGive();
    return err;
}

PlatHandle BandGetRecord(DocFile* file, uint16_t index, ErrorCode* err) {
    BandLockTake();
    PlatHandle handle = DocFileGetRecord(file, index, err);
    BandLockGive();
    return handle;
}

ErrorCode BandReadRecord(DocFile* file, uint16_t index, PlatHandle* handle, const uint8_t** bytes, uint32_t* length) {
    BandLockTake();
    const ErrorCode err = DocReadRecord(file, index, handle, bytes, length);
    BandLockGive();
    return err;
}

void BandReleaseFetched(DocFile* file, uint16_t index, PlatHandle handle) {
    BandLockTake();
    DocReleaseFetched(file, index, handle);
    BandLockGive();
}

}  // namespace tvl
