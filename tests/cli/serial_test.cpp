// `tvl print --device` on a serial port, with a pseudo-terminal standing in
// for the port: the bytes the other end reads are exactly those of
// `tvl print -o` for the same pages (no newline translation, nothing lost),
// and a printer that stops reading does not keep Ctrl+C waiting.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"

extern char** environ;

namespace tvl {
namespace {

// Text and a grey picture, so every printing mode has rows to send and the
// data holds plenty of 0x0A and 0x0D bytes that a cooked port would change.
const char kDescription[] = R"({"name": "Serial", "pages": [
  {"width": 600, "height": 800, "blocks": [{"box": [40, 40, 500, 0], "items": [{"type": "text", "size": 18, "paragraphs": "a page sent to a serial printer, line after line"}]},
     {"box": [40, 200, 400, 300], "items": [{"type": "shapes", "shapes": [{"rect": [0, 0, 400, 300], "colour": "#7f7f7f"}]}]}]},
  {"width": 600, "height": 800, "blocks": [{"box": [40, 40, 500, 0], "items": [{"type": "text", "size": 30, "paragraphs": "the second page"}]}]}]})";

std::string MakeDoc() {
    builder::Description d;
    builder::Model m;
    std::string error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(builder::ParseDescription(kDescription, "serial.json", &d, &error) &&
                builder::BuildModel(d, &m, &error) && builder::WriteDocument(m, &bytes, &error))
        << error;
    return common::WriteTempFile("serial", bytes);
}

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

// Standard error goes to `errFd` when given, else nowhere.
pid_t Spawn(const std::vector<std::string>& args, int errFd = -1) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, TVL_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

TEST(TvlPrintSerial, ThePortReceivesExactlyThePrinterDataOfAFile) {
    const std::string doc = MakeDoc();
    for (const char* mode : {"mono", "grey", "colour"}) {
        SCOPED_TRACE(mode);
        const std::string file = doc + ".pcl";
        ASSERT_EQ(Wait(Spawn({"tvl", "print", doc, "--mode", mode, "--pages", "1-2", "-o", file})), 0);
        const std::string expected = ReadFile(file);
        unlink(file.c_str());
        ASSERT_GT(expected.size(), 1000u);

        Pty pty;
        ASSERT_FALSE(pty.slave.empty());
        // Keep the slave side open here too, so the master reads no end of
        // file between the tool's opening and closing of the port.
        const int keep = open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(keep, 0);
        const pid_t pid =
            Spawn({"tvl", "print", doc, "--mode", mode, "--pages", "1-2", "--device", pty.slave, "--baud", "115200",
                   "--flow", "none"});
        ASSERT_GT(pid, 0);
        std::string got;
        int status = -1;
        bool exited = false;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char buf[65536];
                const ssize_t n = read(pty.master, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, size_t(n));
                    continue;
                }
            }
            if (exited) break;  // nothing more after the tool ended
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                exited = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
        }
        close(keep);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    unlink(doc.c_str());
}

TEST(TvlPrintSerial, InterruptEndsAJobOnAStalledPortWithinHalfASecond) {
    const std::string doc = MakeDoc();
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    int errPipe[2];
    ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    const pid_t pid = Spawn({"tvl", "print", doc, "--mode", "colour", "--device", pty.slave}, errPipe[1]);
    close(errPipe[1]);
    ASSERT_GT(pid, 0);
    // Nobody reads: the port's buffer fills and the tool waits on it. Data
    // at the other end shows the tool is writing (its Ctrl+C handler is set
    // by then); a while later the buffer is full.
    pollfd ready{pty.master, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the tool ended without waiting on the port";
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    // The cancel is measured to the tool's message; ending the process is
    // the runtime's (slower under the sanitizers).
    std::string text;
    long long ms = -1;
    while (text.find("cancelled") == std::string::npos) {
        pollfd p{errPipe[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buf[512];
        const ssize_t n = read(errPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    close(errPipe[0]);
    EXPECT_EQ(Wait(pid), 130);
    EXPECT_NE(text.find("cancelled after 0 of 2 pages"), std::string::npos) << text;
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 500);
    unlink(doc.c_str());
}

}  // namespace
}  // namespace tvl
