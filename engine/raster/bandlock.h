// The lock of bands drawn side by side (render.h): while a band's thread
// draws, every load from the document file it may cause (an outline record
// met for the first time, an image's colour table, image data records) runs
// under its rendering's lock, so bands never load into the document's record
// lists at the same time. The lock is the thread's own setting; without one
// (a rendering on one thread) nothing is locked.
#pragma once
#include "container/docfile.h"
#include "content/cursors.h"
#include "platform/errors.h"

namespace tvl {

struct PlatMutex;

// Sets (null: clears) the calling thread's band lock.
void SetBandLock(PlatMutex* lock);

// Takes and gives back the calling thread's band lock (nothing without one),
// around a load the calls below do not cover.
void BandLockTake();
void BandLockGive();

// The file's reads under the calling thread's band lock.
ErrorCode BandOpenOutline(ShapeRef* ref, OutlineReader* reader);
PlatHandle BandGetRecord(DocFile* file, uint16_t index, ErrorCode* err);
ErrorCode BandReadRecord(DocFile* file, uint16_t index, PlatHandle* handle, const uint8_t** bytes, uint32_t* length);
void BandReleaseFetched(DocFile* file, uint16_t index, PlatHandle handle);

}  // namespace tvl
