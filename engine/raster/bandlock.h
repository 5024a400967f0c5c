// The lock of bands drawn side by side (render.h): while a band's thread
// draws, every load from the document file it may cause (an outline record
// met for the first time, an image's colour table, image data records) runs
// under its rendering's lock, so bands never load into the document's record
// lists at the same time. The lock is the thread's own setting; without one
// (a rendering on one thread) nothing is locked.
#pragma once
#include "content/cursors.h"
#include "platform/errors.h"

namespace tvl {

struct PlatMutex;

// Sets (null: clears) the calling thread's band lock.
void SetBandLock(PlatMutex* lock);
PlatMutex* BandLock();

// OpenOutline under the calling thread's band lock.
ErrorCode BandOpenOutline(ShapeRef* ref, OutlineReader* reader);

}  // namespace tvl
