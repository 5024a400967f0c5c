// RunFullTool: `tvl export` and printing through the system's print service
// run in tvl-full, the same tool linked with cairo and qpdf. Loading those
// libraries (and the thirty they pull in) cost every command about 10 ms
// of start-up, a third of a whole `tvl render`.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"

namespace tvl::cli {

int RunFullTool(const char* command, const std::vector<std::string>& args) {
    // The program beside this one's own file, never one found through PATH.
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return Fail("tvl-full", std::string("could not find this program's folder: ") + std::strerror(errno), -1);
    self.resize(size_t(n));
    const std::string full = self.substr(0, self.find_last_of('/') + 1) + "tvl-full";

    std::vector<std::string> argvText{"tvl", command};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execv(full.c_str(), argv.data());
    return Fail(full, std::string("could not start the full tool: ") + std::strerror(errno), -1);
}

}  // namespace tvl::cli
