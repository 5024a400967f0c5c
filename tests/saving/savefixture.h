// Helpers shared by the saving tests: a private directory per test (so a stray
// new file would show) and whole-file writes; whole-file reads and a
// container's records split by its directory come from common/containerbytes.h.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "common/containerbytes.h"
#include "common/leakcheck.h"

namespace tvl::savetest {

using Bytes = std::vector<uint8_t>;
using common::ReadFileBytes;
using common::RecordOffsets;
using common::StoredRecords;

// A fresh directory for the running test.
inline std::string MakeTestDir() {
    std::string pattern = testing::TempDir() + "tvl_saving_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const char* dir = mkdtemp(buf.data());
    EXPECT_NE(dir, nullptr);
    return dir ? std::string(dir) : std::string();
}

inline void RemoveTree(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") std::remove((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

inline std::vector<std::string> DirNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::string error;
    ASSERT_TRUE(builder::WriteFileBytes(path, bytes, &error)) << error;
}

inline ino_t InodeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

inline uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline uint16_t Be16(const Bytes& b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }

// A leak-checked test with a private directory and the document's path in it
// (doc.tvl). The fixture's own Close runs before the leak check, and the
// directory goes after it.
class DocInDirTest : public common::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        dir_ = MakeTestDir();
        path_ = dir_ + "/doc.tvl";
    }
    void TearDown() override {
        Close();
        LeakCheckedTest::TearDown();
        RemoveTree(dir_);
    }
    virtual void Close() = 0;
    std::string dir_, path_;
};

// A payload of `length` bytes that differs from record to record.
inline Bytes Pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
    return b;
}

}  // namespace tvl::savetest
