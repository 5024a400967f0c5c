// The file-descriptor writer: everything arrives even when the system call
// is interrupted by signals and writes only part of what it is given; a
// descriptor that fails gives -409.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "print/printwriter.h"

namespace tvl {
namespace {

void OnSignal(int) {}

// A pipe holds 64 KB: writing 4 MB to it while a slow reader drains it and
// another thread keeps interrupting the writer (a handler without restart)
// makes write() return early and fail with EINTR many times.
TEST(FdPrintWriter, DeliversEverythingThroughInterruptsAndPartialWrites) {
    struct sigaction sa {}, old{};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: interrupted calls return
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> data(4 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 12));
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
            if (received.size() % (64 << 10) < 4096) usleep(200);
        }
    });
    std::atomic<bool> writing{true};
    const pthread_t writerThread = pthread_self();
    std::thread interrupter([&] {
        while (writing) {
            pthread_kill(writerThread, SIGUSR1);
            usleep(50);
        }
    });

    FdPrintWriter w;
    FdPrintWriterInit(&w, fds[1]);
    // Several calls, one of them far larger than the pipe.
    ErrorCode err = w.base.write(&w.base, data.data(), 1000);
    if (err == ERR_NONE) err = w.base.write(&w.base, data.data() + 1000, int32_t(data.size()) - 2000);
    if (err == ERR_NONE) err = w.base.write(&w.base, data.data() + data.size() - 1000, 1000);
    writing = false;
    interrupter.join();
    close(fds[1]);
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(err, ERR_NONE);
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(FdPrintWriter, FailuresAreWriteErrors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdPrintWriter w;
    FdPrintWriterInit(&w, fds[1]);
    const uint8_t bytes[3] = {1, 2, 3};
    // A write the platform refuses.
    PlatFailFileOpAfter(PlatFileOp::Write, 1);
    EXPECT_EQ(w.base.write(&w.base, bytes, 3), ERR_FILE_WRITE);
    PlatResetFaults();
    EXPECT_EQ(w.base.write(&w.base, bytes, 3), ERR_NONE);
    // A reader that went away (EPIPE, with the signal ignored as a printing
    // program would).
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    close(fds[0]);
    EXPECT_EQ(w.base.write(&w.base, bytes, 3), ERR_FILE_WRITE);
    sigaction(SIGPIPE, &old, nullptr);
    close(fds[1]);
    // A descriptor that is not open.
    FdPrintWriterInit(&w, -1);
    EXPECT_EQ(w.base.write(&w.base, bytes, 3), ERR_FILE_WRITE);
}

TEST(CountingPrintWriter, CountsWhatItDiscards) {
    CountingPrintWriter w;
    CountingPrintWriterInit(&w);
    const uint8_t bytes[5] = {};
    EXPECT_EQ(w.base.write(&w.base, bytes, 5), ERR_NONE);
    EXPECT_EQ(w.base.write(&w.base, bytes, 2), ERR_NONE);
    EXPECT_EQ(w.bytes, 7u);
    EXPECT_EQ(w.writes, 2u);
}

}  // namespace
}  // namespace tvl
