// Helpers shared by the saving tests: a private directory per test (so a stray
// new file would show), whole-file reads, and a container's records split out
// of its bytes by its directory.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/containerwriter.h"

namespace tvl::savetest {

using Bytes = std::vector<uint8_t>;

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

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The record offsets of a container's directory.
inline std::vector<uint32_t> OffsetsOf(const Bytes& file) {
    std::vector<uint32_t> offsets;
    const uint16_t count = Be16(file, 76);
    for (uint32_t i = 0; i < count; ++i) offsets.push_back(Be32(file, 78 + 8 * i));
    return offsets;
}

// Every record's bytes, as the directory delimits them.
inline std::vector<Bytes> RecordsOf(const Bytes& file) {
    std::vector<uint32_t> offsets = OffsetsOf(file);
    std::vector<Bytes> records;
    for (size_t i = 0; i < offsets.size(); ++i) {
        uint32_t end = i + 1 < offsets.size() ? offsets[i + 1] : uint32_t(file.size());
        records.emplace_back(file.begin() + offsets[i], file.begin() + end);
    }
    return records;
}

// A payload of `length` bytes that differs from record to record.
inline Bytes Pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = uint8_t(seed * 31 + i * 7 + (i >> 8));
    return b;
}

}  // namespace tvl::savetest
