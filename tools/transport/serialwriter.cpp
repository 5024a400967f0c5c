// The serial port print writer; see serialwriter.h.
#include "transport/serialwriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tvl {
namespace {

struct BaudRate {
    long rate;
    speed_t code;
};

constexpr BaudRate kRates[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Cancelled(const SerialPrintWriter* w) {
    return w->cancelled && w->cancelled(w->user) != 0;
}

ErrorCode SerialWrite(PrintWriter* self, const uint8_t* bytes, int32_t count) {
    auto* w = reinterpret_cast<SerialPrintWriter*>(self);
    if (w->fd < 0) return ERR_FILE_WRITE;
    int32_t done = 0;
    long long lastProgress = NowMs();
    while (done < count) {
        pollfd p{w->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, kSerialSliceMs);
        if (ready < 0) {
            if (errno == EINTR) {
                if (Cancelled(w)) return ERR_FAILED;
                continue;
            }
            return ERR_FILE_WRITE;
        }
        if (ready == 0 || !(p.revents & POLLOUT)) {
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return ERR_FILE_WRITE;
            // Nothing went out in this slice: the printer is busy or has
            // stopped reading.
            if (Cancelled(w)) return ERR_FAILED;
            if (NowMs() - lastProgress >= w->stallMs) return ERR_FILE_WRITE;
            continue;
        }
        const ssize_t n = write(w->fd, bytes + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ERR_FILE_WRITE;
        }
        done += int32_t(n);
        lastProgress = NowMs();
    }
    return ERR_NONE;
}

}  // namespace

bool SerialBaudSupported(long baud) {
    for (const BaudRate& r : kRates)
        if (r.rate == baud) return true;
    return false;
}

bool SerialFlowFromName(const std::string& name, SerialFlow* flow) {
    if (name == "none") *flow = SerialFlow::None;
    else if (name == "xonxoff") *flow = SerialFlow::XonXoff;
    else if (name == "rtscts") *flow = SerialFlow::RtsCts;
    else return false;
    return true;
}

ErrorCode SerialOpen(const char* path, long baud, SerialFlow flow, SerialPrintWriter* writer, std::string* detail) {
    writer->base.write = &SerialWrite;
    writer->fd = -1;
    auto fail = [&](const char* what) {
        if (detail) *detail = std::string(what) + ": " + std::strerror(errno);
        if (writer->fd >= 0) close(writer->fd);
        writer->fd = -1;
        return ERR_COMM;
    };
    // Non-blocking: the open must not wait for a modem line, and writes are
    // paced by poll() instead.
    writer->fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (writer->fd < 0) return fail("could not open the port");
    if (!isatty(writer->fd)) {
        errno = ENOTTY;
        return fail("not a serial port");
    }
    termios t{};
    if (tcgetattr(writer->fd, &t) != 0) return fail("could not read the port's settings");
    // Raw output: no newline translation, no delays, no tab expansion.
    t.c_oflag &= ~tcflag_t(OPOST);
    // Eight data bits, no parity, one stop bit; the receiver stays off (we
    // only write) and modem lines do not hang the port up.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL;
    if (baud != 0) {
        speed_t code = B0;
        for (const BaudRate& r : kRates)
            if (r.rate == baud) code = r.code;
        if (code == B0) {
            errno = EINVAL;
            return fail("unsupported speed");
        }
        cfsetospeed(&t, code);
        cfsetispeed(&t, code);
    }
    switch (flow) {
    case SerialFlow::Keep:
        break;
    case SerialFlow::None:
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_cflag &= ~tcflag_t(CRTSCTS);
        break;
    case SerialFlow::XonXoff:
        t.c_iflag |= IXON;
        t.c_iflag &= ~tcflag_t(IXANY);
        t.c_cflag &= ~tcflag_t(CRTSCTS);
        break;
    case SerialFlow::RtsCts:
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_cflag |= CRTSCTS;
        break;
    }
    if (tcsetattr(writer->fd, TCSANOW, &t) != 0) return fail("could not set the port up");
    return ERR_NONE;
}

void SerialClose(SerialPrintWriter* writer) {
    if (writer->fd < 0) return;
    // tcdrain() could wait for ever on a stalled printer: watch the output
    // queue empty instead, within the same limits as a write.
    const long long start = NowMs();
    int queued = 0;
    while (ioctl(writer->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (Cancelled(writer) || NowMs() - start >= writer->stallMs) break;
        usleep(20 * 1000);
    }
    // What is still queued is dropped: the driver would otherwise hold the
    // close until it left (up to half a minute on a serial port).
    if (ioctl(writer->fd, TIOCOUTQ, &queued) != 0 || queued > 0) tcflush(writer->fd, TCOFLUSH);
    close(writer->fd);
    writer->fd = -1;
}

}  // namespace tvl
