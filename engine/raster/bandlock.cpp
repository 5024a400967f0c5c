#include "raster/bandlock.h"

#include "platform/platthreads.h"

namespace tvl {

namespace {
thread_local PlatMutex* tBandLock = nullptr;
}

void SetBandLock(PlatMutex* lock) { tBandLock = lock; }

PlatMutex* BandLock() { return tBandLock; }

ErrorCode BandOpenOutline(ShapeRef* ref, OutlineReader* reader) {
    PlatMutex* lock = tBandLock;
    PlatMutexLock(lock);
    const ErrorCode err = OpenOutline(ref, reader);
    PlatMutexUnlock(lock);
    return err;
}

}  // namespace tvl
