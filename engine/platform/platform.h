// Platform services: the only place the engine touches the operating system.
// Memory (plain blocks and handles), files, byte order and small copies.
//
// Every engine allocation goes through PlatAlloc/PlatRealloc/PlatHandleAlloc so
// that tests can make the Nth allocation fail (PlatFailAllocAfter) and check
// that every block was given back (PlatLiveBlocks). File operations can be made
// to fail the same way (PlatFailFileOpAfter), for commit fault-injection tests.
// Sizes are signed 32-bit byte counts; file positions are unsigned 32-bit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

// ---- memory --------------------------------------------------------------
void* PlatAlloc(int32_t size);                 // null when exhausted; not zero-filled
int PlatFree(void* block);                     // 0; null allowed
void* PlatRealloc(void* block, int32_t newSize, ErrorCode* err);  // err: 0 or -1 (old block kept)

// A handle is the block's address itself; locking returns it unchanged.
using PlatHandle = void*;
PlatHandle PlatHandleAlloc(int32_t size);
void* PlatHandleLock(PlatHandle handle);
int PlatHandleUnlock(PlatHandle handle);
int PlatHandleFree(PlatHandle handle);
PlatHandle PlatHandleResize(PlatHandle handle, int32_t newSize);  // null on failure, old kept

// Allocate and zero-fill (convenience over PlatAlloc; counts as one allocation).
void* PlatAllocZero(int32_t size);

// Test hooks. PlatFailAllocAfter(n): the n-th allocation from now (1 = the next
// one) fails, once; 0 switches injection off. PlatAllocCount() counts every
// allocation attempt so far; PlatLiveBlocks() is allocations minus frees.
void PlatFailAllocAfter(int64_t n);
int64_t PlatAllocCount();
int64_t PlatLiveBlocks();

// ---- files ---------------------------------------------------------------
using PlatFile = int;
constexpr PlatFile PLAT_NO_FILE = -1;

// Which file operation a test wants to fail (see PlatFailFileOpAfter).
enum class PlatFileOp { Open, Read, Write, Seek, SetSize, Sync, Rename, Permissions, Delete, Count };

// Mode 0: read only; 1: write only; other: read and write. The file must exist.
PlatFile PlatFileOpen(const char16_t* path, int mode);
PlatFile PlatFileOpenUtf8(const char* path, int mode);
// Creates a new file (fails if it exists) with the given permission bits, read and write.
PlatFile PlatFileCreateUtf8(const char* path, uint32_t permissions);
int32_t PlatFileRead(PlatFile file, void* buffer, int32_t count);        // bytes read or -1
int32_t PlatFileWrite(PlatFile file, const void* buffer, int32_t count); // bytes written or -1
// Origin 0 = start, 1 = current, 2 = end. Returns the new position or -1.
int64_t PlatFileSeek(PlatFile file, int origin, int64_t offset);
int64_t PlatFileSetSize(PlatFile file, uint32_t size);  // size, or -1
int PlatFileSync(PlatFile file);                        // 0 or -1 (fsync)
int PlatFileClose(PlatFile file);                       // 0 or -1
int PlatRenameUtf8(const char* from, const char* to);   // 0 or -1, atomic replace
int PlatSyncDirectoryOf(const char* path);              // 0 or -1 (fsync of the parent directory)
int PlatFileGetPermissions(PlatFile file, uint32_t* bits);  // 0 or -1; bits = rwx bits (0777 mask)
int PlatFileSetPermissions(PlatFile file, uint32_t bits);   // 0 or -1; not subject to the umask
int PlatDeleteUtf8(const char* path);                       // 0 or -1

// The n-th call of `op` from now fails (1 = the next one), once; 0 switches off.
void PlatFailFileOpAfter(PlatFileOp op, int64_t n);
void PlatResetFaults();  // memory and file injection off

// ---- byte order and copies ---------------------------------------------
void SwapU16(void* at);
void SwapU16Array(void* at, uint16_t count);
void SwapU32(void* at);
uint16_t* FillU16(uint16_t* at, uint16_t value, uint16_t count);
void CopyBytes(void* to, const void* from, size_t count);

// Big-endian loads and stores on raw bytes (no alignment assumed).
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU32BE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreU16BE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void StoreU32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

}  // namespace tvl
