// Documents written to disk for a test: each call gets a fresh path under the
// test temporary directory, named after the test program's area, the process
// and a serial, so parallel test programs never share a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::common {

// Writes `bytes` to a new file "tvl_<area>_<pid>_<serial>.tvl" and returns its
// path; a failed write fails the running test. The caller removes the file.
std::string WriteTempFile(const std::string& area, const std::vector<uint8_t>& bytes);

// A document written by WriteTempFile for the owner's lifetime.
struct TempFile {
    std::string path;
    TempFile(const std::vector<uint8_t>& bytes, const std::string& area);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

}  // namespace tvl::common
