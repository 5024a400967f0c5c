/*
 * Writes test bytes to uniquely named files under the GoogleTest temporary directory. TempFile
 * removes its file when destroyed.
 */
#include "tempfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "builder/containerwriter.h"

namespace tvl::common {

std::string WriteTempFile(const std::string& area, const std::vector<uint8_t>& bytes) {
    // The static serial counts up across the process, so each call in one process gets a new name;
    // the pid keeps processes apart.
    static int serial = 0;
    const std::string path =
        testing::TempDir() + "tvl_" + area + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".tvl";
    std::string error;
    EXPECT_TRUE(builder::WriteFileBytes(path, bytes, &error)) << error;
    return path;
}

TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& area) : path(WriteTempFile(area, bytes)) {}

TempFile::~TempFile() { unlink(path.c_str()); }

}  // namespace tvl::common
