// POSIX implementation of the platform services, with the fault-injection
// counters tests use. The counters are atomics: the print worker thread also
// allocates.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/utf.h"

namespace tvl {

namespace {
// Counts every allocation attempt made through AllocShouldFail, including attempts that injection
// then fails; requests with a negative size are refused before they are counted.
std::atomic<int64_t> gAllocCount{0};
// Blocks currently held: successful PlatAlloc and PlatAllocZero add one, PlatFree of a non-null
// block subtracts one, and PlatRealloc adds one only when it is given a null block.
std::atomic<int64_t> gLiveBlocks{0};
// With n stored, the n-th following allocation attempt fails and the counter rests at 0, so later
// attempts succeed again.
std::atomic<int64_t> gFailAlloc{0};  // countdown; 0 = off
// One countdown per file operation kind, indexed by PlatFileOp; as objects with static storage
// they start at 0, which means off.
std::atomic<int64_t> gFailFile[static_cast<int>(PlatFileOp::Count)];

// Counts down an injection counter; true when this call is the one to fail.
bool Trip(std::atomic<int64_t>& counter) {
    // Example: with the counter at 3, calls take it 3 to 2 and 2 to 1 and return false, the third
    // takes it 1 to 0 and returns true, and later calls see 0 and return false.
    int64_t cur = counter.load(std::memory_order_relaxed);
    while (cur > 0) {
        // On failure compare_exchange_weak reloads cur, so a concurrent decrement or a spurious
        // failure just retries; each caller consumes exactly one step.
        if (counter.compare_exchange_weak(cur, cur - 1)) return cur == 1;
    }
    return false;
}

bool AllocShouldFail() {
    gAllocCount.fetch_add(1, std::memory_order_relaxed);
    return Trip(gFailAlloc);
}

// File operations are not counted, only checked against their own countdown.
bool FileOpShouldFail(PlatFileOp op) { return Trip(gFailFile[static_cast<int>(op)]); }
}  // namespace

const char* ErrorName(ErrorCode code) {
    switch (code) {
        case ERR_NONE: return "ERR_NONE";
        case ERR_FAILED: return "ERR_FAILED";
        case ERR_BAD_DATA: return "ERR_BAD_DATA";
        case ERR_NOT_IN_CONTENT: return "ERR_NOT_IN_CONTENT";
        case ERR_NOT_VALID_FILE: return "ERR_NOT_VALID_FILE";
        case ERR_TOO_LARGE: return "ERR_TOO_LARGE";
        case ERR_NEWER_VERSION: return "ERR_NEWER_VERSION";
        case ERR_FILE_CLOSE: return "ERR_FILE_CLOSE";
        case ERR_FILE_OPEN: return "ERR_FILE_OPEN";
        case ERR_FILE_READ: return "ERR_FILE_READ";
        case ERR_FILE_WRITE: return "ERR_FILE_WRITE";
        case ERR_NO_MEMORY: return "ERR_NO_MEMORY";
        case ERR_NO_PAGE_CONTENT: return "ERR_NO_PAGE_CONTENT";
        case ERR_COMM: return "ERR_COMM";
        case ERR_WINSOCK: return "ERR_WINSOCK";
        case ERR_PRINTER: return "ERR_PRINTER";
        case ERR_PRINTER_CONNECT: return "ERR_PRINTER_CONNECT";
        case ERR_PRINTER_UNSUPPORTED: return "ERR_PRINTER_UNSUPPORTED";
        case ERR_SECURED: return "ERR_SECURED";
        // Any code not listed here, positive values included, gets this name.
        default: return "ERR_UNKNOWN";
    }
}

// ---- memory --------------------------------------------------------------
void* PlatAlloc(int32_t size) {
    // Injection is checked before malloc, so an injected failure looks exactly like exhaustion.
    if (size < 0 || AllocShouldFail()) return nullptr;
    // malloc(0) may return null; every caller treats null as exhaustion, so ask for one byte.
    void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (p) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* PlatAllocZero(int32_t size) {
    if (size < 0 || AllocShouldFail()) return nullptr;
    // calloc, not malloc + memset: a large block comes as fresh pages that are
    // already zero, so a page-sized array whose rows are mostly never touched
    // (a band's coverage cells) costs no clearing and no memory for them.
    void* p = std::calloc(size == 0 ? 1 : static_cast<size_t>(size), 1);
    if (p) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

int PlatFree(void* block) {
    // Null is accepted and does not change the live count.
    if (!block) return 0;
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
    return 0;
}

void* PlatRealloc(void* block, int32_t newSize, ErrorCode* err) {
    // Both the injected failure and a realloc failure leave `block` untouched and still owned by
    // the caller.
    if (newSize < 0 || AllocShouldFail()) {
        if (err) *err = ERR_FAILED;
        return nullptr;
    }
    void* p = std::realloc(block, newSize == 0 ? 1 : static_cast<size_t>(newSize));
    if (!p) {
        if (err) *err = ERR_FAILED;
        return nullptr;
    }
    // realloc of null is a fresh allocation, so it is counted; resizing an existing block only
    // moves it.
    if (!block) gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    if (err) *err = ERR_NONE;
    return p;
}

// Handles are plain heap blocks here: locking returns the same pointer and unlocking does nothing.
PlatHandle PlatHandleAlloc(int32_t size) { return PlatAlloc(size); }
void* PlatHandleLock(PlatHandle handle) { return handle; }
int PlatHandleUnlock(PlatHandle) { return 0; }
int PlatHandleFree(PlatHandle handle) { return PlatFree(handle); }
PlatHandle PlatHandleResize(PlatHandle handle, int32_t newSize) {
    ErrorCode err = ERR_NONE;
    // The error code is dropped; a null result alone signals failure, and the old handle is then
    // still valid.
    return PlatRealloc(handle, newSize, &err);
}

// A negative n is stored as 0 and turns injection off.
void PlatFailAllocAfter(int64_t n) { gFailAlloc.store(n < 0 ? 0 : n); }
int64_t PlatAllocCount() { return gAllocCount.load(); }
int64_t PlatLiveBlocks() { return gLiveBlocks.load(); }

void PlatFailFileOpAfter(PlatFileOp op, int64_t n) { gFailFile[static_cast<int>(op)].store(n < 0 ? 0 : n); }
// Only the injection countdowns are cleared; the allocation and live-block counters keep their
// values.
void PlatResetFaults() {
    gFailAlloc.store(0);
    for (auto& c : gFailFile) c.store(0);
}

// ---- files ---------------------------------------------------------------
PlatFile PlatFileOpenUtf8(const char* path, int mode) {
    if (!path || FileOpShouldFail(PlatFileOp::Open)) return PLAT_NO_FILE;
    // Mode 0 reads, 1 writes, and any other value opens for reading and writing.
    int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    int fd;
    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a
    // writer; it is refused just below and cleared again for regular files.
    do {
        // Retried while an interrupted signal (EINTR) is the only cause of failure.
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PLAT_NO_FILE;
    struct stat st;
    // Only regular files are documents; a directory or a device opened here would
    // make every later read fail in confusing ways.
    int fl = -1;
    // fl is set only when fstat succeeded and the file is regular; each failing step closes the
    // descriptor so nothing leaks.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (fl = ::fcntl(fd, F_GETFL)) < 0 ||
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return PLAT_NO_FILE;
    }
    return fd;
}

PlatFile PlatFileOpen(const char16_t* path, int mode) {
    if (!path) return PLAT_NO_FILE;
    size_t units = 0;
    while (path[units]) ++units;
    // Every UTF-16 unit becomes at most 3 bytes (a pair becomes 4 for 2 units).
    size_t cap = units * 3 + 1;
    // Keeps the buffer size within PlatAlloc's int32 argument; for example, 10 units need 31
    // bytes.
    if (cap > 0x7fffffff) return PLAT_NO_FILE;
    uint8_t* utf8 = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(cap)));
    if (!utf8) return PLAT_NO_FILE;
    const uint16_t* src = reinterpret_cast<const uint16_t*>(path);
    uint8_t* dst = utf8;
    // The output limit stops one byte short of the buffer, leaving room for the terminator; any
    // result other than ConversionOk opens nothing.
    ConversionResult r = Utf16ToUtf8(&src, src + units, &dst, utf8 + cap - 1, Strict);
    PlatFile f = PLAT_NO_FILE;
    if (r == ConversionOk) {
        *dst = 0;
        f = PlatFileOpenUtf8(reinterpret_cast<const char*>(utf8), mode);
    }
    PlatFree(utf8);
    return f;
}

PlatFile PlatFileCreateUtf8(const char* path, uint32_t permissions) {
    // Shares the Open injection counter; O_EXCL makes creation fail when the path already exists,
    // and only the low 12 permission bits are passed.
    if (!path || FileOpShouldFail(PlatFileOp::Open)) return PLAT_NO_FILE;
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions & 07777));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? PLAT_NO_FILE : fd;
}

int32_t PlatFileRead(PlatFile file, void* buffer, int32_t count) {
    if (count < 0 || FileOpShouldFail(PlatFileOp::Read)) return -1;
    size_t done = 0;
    // Loops over partial reads: end of file (n == 0) stops early, so asking 100 bytes with 40 left
    // returns 40.
    while (done < static_cast<size_t>(count)) {
        ssize_t n = ::read(file, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count) - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes were read reports those bytes; -1 only when nothing was
            // read.
            return done ? static_cast<int32_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t PlatFileWrite(PlatFile file, const void* buffer, int32_t count) {
    if (count < 0 || FileOpShouldFail(PlatFileOp::Write)) return -1;
    size_t done = 0;
    // Same loop as reading: short writes are continued, interruptions retried, and an error after
    // progress returns the count written.
    while (done < static_cast<size_t>(count)) {
        ssize_t n = ::write(file, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count) - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<int32_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}

int64_t PlatFileSeek(PlatFile file, int origin, int64_t offset) {
    if (FileOpShouldFail(PlatFileOp::Seek)) return -1;
    // Origin 0 is from the start, 1 from the current position, anything else from the end.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(file, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t PlatFileSetSize(PlatFile file, uint32_t size) {
    if (FileOpShouldFail(PlatFileOp::SetSize)) return -1;
    // Seeking first leaves the file position at the new end once truncation succeeds; success
    // returns `size`.
    if (::lseek(file, static_cast<off_t>(size), SEEK_SET) < 0) return -1;
    if (::ftruncate(file, static_cast<off_t>(size)) != 0) return -1;
    return size;
}

int PlatFileSync(PlatFile file) {
    if (FileOpShouldFail(PlatFileOp::Sync)) return -1;
    return ::fsync(file) == 0 ? 0 : -1;
}

int PlatFileClose(PlatFile file) {
    if (file == PLAT_NO_FILE) return -1;
    return ::close(file) == 0 ? 0 : -1;
}

int PlatRenameUtf8(const char* from, const char* to) {
    if (FileOpShouldFail(PlatFileOp::Rename)) return -1;
    return ::rename(from, to) == 0 ? 0 : -1;
}

int PlatSyncDirectoryOf(const char* path) {
    if (FileOpShouldFail(PlatFileOp::Sync)) return -1;
    // The directory is the text before the last slash: "a/b" gives "a", "/x" gives "/" and "x"
    // gives "."; a directory name of 4096 bytes or more gives -1.
    const char* slash = std::strrchr(path, '/');
    char dir[4096];
    if (!slash) {
        dir[0] = '.';
        dir[1] = 0;
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n == 0) n = 1;  // the root directory
        if (n >= sizeof dir) return -1;
        std::memcpy(dir, path, n);
        dir[n] = 0;
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = ::fsync(fd);
    ::close(fd);
    return r == 0 ? 0 : -1;
}

int PlatFileGetPermissions(PlatFile file, uint32_t* bits) {
    if (FileOpShouldFail(PlatFileOp::Permissions)) return -1;
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    *bits = static_cast<uint32_t>(st.st_mode) & 0777u;
    return 0;
}

int PlatFileSetPermissions(PlatFile file, uint32_t bits) {
    if (FileOpShouldFail(PlatFileOp::Permissions)) return -1;
    // Special bits in `bits` are masked off as well, so only access bits change.
    return ::fchmod(file, static_cast<mode_t>(bits & 0777u)) == 0 ? 0 : -1;
}

int PlatDeleteUtf8(const char* path) {
    if (!path || FileOpShouldFail(PlatFileOp::Delete)) return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

// ---- byte order and copies ---------------------------------------------
void SwapU16(void* at) {
    // Works byte by byte, so `at` needs no alignment.
    uint8_t* p = static_cast<uint8_t*>(at);
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void SwapU16Array(void* at, uint16_t count) {
    uint8_t* p = static_cast<uint8_t*>(at);
    // `count` is 16-bit, so one call swaps at most 65535 values.
    for (uint16_t i = 0; i < count; ++i) SwapU16(p + 2 * i);
}

void SwapU32(void* at) {
    // Reverses the four bytes in place, converting a 32-bit value between the two byte orders.
    uint8_t* p = static_cast<uint8_t*>(at);
    uint8_t t0 = p[0], t1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = t1;
    p[3] = t0;
}

uint16_t* FillU16(uint16_t* at, uint16_t value, uint16_t count) {
    // Returns `at` so the call can be used as an expression.
    for (uint16_t i = 0; i < count; ++i) at[i] = value;
    return at;
}

void CopyBytes(void* to, const void* from, size_t count) {
    // A zero count skips memcpy, so null pointers are accepted when nothing is copied.
    if (count) std::memcpy(to, from, count);
}

}  // namespace tvl
