// Seed corpora for the fuzz targets, made with the builder: `tvl_fuzz_seeds DIR`
// writes DIR/<target>/<name> for every target that has seeds. A target without
// an entry below starts from an empty corpus. To seed a new target, add a
// function and a line to kTargets.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder/containerwriter.h"

namespace {

using tvl::builder::ContainerRecord;
using tvl::builder::ContainerSpec;
using tvl::builder::MakeRecord;
using Bytes = std::vector<uint8_t>;
using Seeds = std::vector<std::pair<std::string, Bytes>>;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 3));
    return p;
}

ContainerRecord Rec(Bytes bytes) { return ContainerRecord{std::move(bytes), 0, tvl::builder::kAutoUniqueId}; }

// Containers: empty ones, one record per encoding (plain and compressed), a
// document-shaped file with many small records, and run-length payloads.
Seeds ContainerSeeds() {
    Seeds seeds;
    ContainerSpec empty;
    seeds.push_back({"empty-app.tvl", tvl::builder::ContainerBytes(empty)});
    empty.appBlock = false;
    seeds.push_back({"empty.tvl", tvl::builder::ContainerBytes(empty)});

    for (uint16_t encoding = 1; encoding <= 15; ++encoding) {
        ContainerSpec layout;
        layout.appBlock = encoding % 2 == 0;
        layout.records.push_back(Rec(MakeRecord(encoding, encoding, 8, Pattern(24, uint8_t(encoding)))));
        layout.records.push_back(Rec(MakeRecord(100, encoding, 64, Bytes(64, uint8_t(encoding)), true)));
        seeds.push_back({"encoding-" + std::to_string(encoding) + ".tvl", tvl::builder::ContainerBytes(layout)});
    }

    // Run-length pairs (value, run) for encodings 9 and 15, big-endian as stored.
    ContainerSpec runs;
    runs.records.push_back(Rec(MakeRecord(20, 9, 3, {0x00, 0x05, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x02})));
    runs.records.push_back(Rec(MakeRecord(21, 15, 2, {0x00, 0x02, 0x12, 0x34, 0x00, 0x01, 0x56, 0x78})));
    runs.records.push_back(Rec(MakeRecord(22, 7, 4, {0x11, 0x23, 0x8F, 0xFF, 0x12})));
    seeds.push_back({"runs.tvl", tvl::builder::ContainerBytes(runs)});

    ContainerSpec doc;
    doc.name = "Seed document";
    doc.version = 0x0200;
    for (uint16_t i = 0; i < 24; ++i)
        doc.records.push_back(Rec(MakeRecord(uint16_t(30 + i), uint16_t(1 + i % 15), uint16_t(i),
                                             Pattern(size_t(6 + 5 * i), uint8_t(i)), i % 3 == 0)));
    doc.records.push_back(Rec(MakeRecord(1, 0, 0, Pattern(40, 99))));
    seeds.push_back({"document.tvl", tvl::builder::ContainerBytes(doc)});
    return seeds;
}

struct Target {
    const char* name;
    Seeds (*make)();
};

const Target kTargets[] = {
    {"container", ContainerSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tvl_fuzz_seeds DIR\n");
        return 2;
    }
    std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);
    for (const Target& t : kTargets) {
        std::string dir = root + "/" + t.name;
        ::mkdir(dir.c_str(), 0755);
        for (const auto& [name, bytes] : t.make()) {
            std::string error;
            if (!tvl::builder::WriteFileBytes(dir + "/" + name, bytes, &error)) {
                std::fprintf(stderr, "tvl_fuzz_seeds: %s\n", error.c_str());
                return 1;
            }
        }
    }
    return 0;
}
