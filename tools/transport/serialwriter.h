// A print writer for a serial printer port (/dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*): the port is opened for writing only, without becoming the
// controlling terminal, and set to raw output, because a line-feed
// translation or any other output processing would corrupt the raster data.
//
// Every write waits for the port with poll() in short slices, so a printer
// that stops reading can neither hang the job nor keep a cancel waiting:
// cancel is seen within one slice (100 ms), and a port that takes no byte for
// the stall time-out fails the write with -409.
//
// Plain POSIX, no Qt: both the `tvl` tool and the viewer use it.
#pragma once

#include <cstdint>
#include <string>

#include "print/printwriter.h"
#include "print/printrequest.h"

namespace tvl {

enum class SerialFlow {
    Keep,     // leave the port's flow control as it is configured
    None,
    XonXoff,  // software flow control (output only)
    RtsCts,   // hardware flow control
};

struct SerialPrintWriter {
    PrintWriter base;
    int fd = -1;
    // Asked while the port does not take bytes; non-zero: give up now with
    // -1 (cancelled). May be null.
    PrintPollFn cancelled = nullptr;
    void* user = nullptr;
    // A port that takes no byte for this long has failed (-409).
    int stallMs = 30000;
};

// The poll slice: how long a cancel may wait at most for a stalled port.
constexpr int kSerialSliceMs = 100;

// Opens and sets up the port: `baud` 0 keeps the configured speed; other
// speeds must be one of the standard rates (SerialBaudSupported). 0, or -800
// (the port could not be opened or set up; *detail says why).
ErrorCode SerialOpen(const char* path, long baud, SerialFlow flow, SerialPrintWriter* writer, std::string* detail);
// Waits (at most the stall time-out, less when cancelled) for the bytes
// written to leave, then closes the port. Safe on a writer that is not open.
void SerialClose(SerialPrintWriter* writer);
// True for the speeds termios can set.
bool SerialBaudSupported(long baud);
// "none", "xonxoff", "rtscts"; false for anything else.
bool SerialFlowFromName(const std::string& name, SerialFlow* flow);

}  // namespace tvl
