// Print writers: the connection printer data goes out through. The engine
// produces bytes; a writer delivers them to a file, a device, a serial port or
// the system's printing service. Every transport implements the one call
// below, so the print pipeline never knows where its bytes go.
//
// Contract of `write`: deliver all `count` bytes (count >= 1) or fail.
// Interrupted and partial writes are the writer's business: it retries until
// everything is out or the connection has really failed. The result is 0, or
// the transport's error code: -409 for a file, a device or a serial port,
// -800 for a network or infrared connection. After a failure it is unknown
// how many of the bytes arrived; callers stop sending page data then.
//
// A writer is a plain record whose first member is PrintWriter, so a
// transport's own record is reached from the PrintWriter pointer. It owns
// nothing of the engine's; whoever sets it up closes what it opened.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"

namespace tvl {

struct PrintWriter {
    ErrorCode (*write)(PrintWriter* self, const uint8_t* bytes, int32_t count);
};

// Writes to an open file descriptor (a file, a pipe, standard output, a
// character device such as a USB or serial printer port). The descriptor
// stays the caller's. Failures are -409.
struct FdPrintWriter {
    PrintWriter base;
    PlatFile fd;
};
void FdPrintWriterInit(FdPrintWriter* writer, PlatFile fd);

// Discards what it is given and counts it: for measuring the pipeline, and
// for tests that only need a connection.
struct CountingPrintWriter {
    PrintWriter base;
    uint64_t bytes;   // bytes written so far
    uint32_t writes;  // calls so far
};
void CountingPrintWriterInit(CountingPrintWriter* writer);

}  // namespace tvl
