// Seed corpora for the fuzz targets, made with the builder: `tvl_fuzz_seeds DIR
// [SAMPLES]` writes DIR/<target>/<name> for every target that has seeds.
// SAMPLES (default "samples") is the folder of the sample descriptions, whose
// documents seed the document targets next to small hand-assembled ones. A
// target without an entry below starts from an empty corpus. To seed a new
// target, add a function and a line to kTargets.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/robustness/fulldoc.h"
#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "builder/description.h"
#include "builder/docinfowriter.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"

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

std::string gSamples = "samples";

// A sample description built into a document; empty when it cannot be (a
// missing font or picture only costs a seed).
Bytes SampleDocument(const std::string& name) {
    tvl::builder::Description desc;
    tvl::builder::Model model;
    std::string error;
    Bytes out;
    if (!tvl::builder::LoadDescription(gSamples + "/" + name, &desc, &error) ||
        !tvl::builder::BuildModel(desc, &model, &error) || !tvl::builder::WriteDocument(model, &out, &error)) {
        std::fprintf(stderr, "tvl_fuzz_seeds: %s: %s (seed skipped)\n", name.c_str(), error.c_str());
        return {};
    }
    return out;
}

// Whole documents: the every-record-kind document (with and without its
// JPEG, and as version 2.1), a one-page document with no content, a small
// document made by the builder from a description, and the handbook sample.
Seeds DocumentSeeds() {
    Seeds seeds;
    tvl::fulldoc::FullDoc full = tvl::fulldoc::MakeFullDoc(gSamples + "/harbour.jpg");
    seeds.push_back({"full.tvl", full.Bytes_()});
    seeds.push_back({"full-nojpeg.tvl", tvl::fulldoc::MakeFullDoc("").Bytes_()});
    tvl::fulldoc::FullDoc newer = full;
    tvl::StoreU16BE(newer.RecordRef("info").data() + 6, 0x0201);
    seeds.push_back({"full-v21.tvl", newer.Bytes_()});

    tvl::builder::DocLayout blank;
    Bytes header(44, 0);
    tvl::StoreU16BE(&header[0], 100);
    tvl::StoreU16BE(&header[2], 100);
    tvl::StoreU16BE(&header[4], 72);
    tvl::StoreU16BE(&header[6], 72);
    tvl::StoreU16BE(&header[8], 0xFFFF);
    tvl::builder::AppendRange(&blank, tvl::builder::kClassPage, 1, {MakeRecord(2, 0, 0, header)});
    tvl::builder::DocInfoFields info;
    info.pageCount = 1;
    seeds.push_back({"blank.tvl", tvl::builder::ContainerBytes(tvl::builder::FinishDocument(info, blank))});

    std::string error;
    Bytes built = tvl::fulldoc::BuilderDocument(gSamples, &error);
    if (built.empty()) std::fprintf(stderr, "tvl_fuzz_seeds: builder document: %s (seed skipped)\n", error.c_str());
    seeds.push_back({"builder.tvl", built});
    Bytes handbook = SampleDocument("handbook.json");
    if (!handbook.empty()) seeds.push_back({"handbook.tvl", handbook});
    return seeds;
}

// Bookmark records as the target reads them: a 4-byte prefix (declared count
// of the first record, where to cut, count of the second) and the payload.
Seeds BookmarkSeeds() {
    using tvl::builder::BookmarkNode;
    Seeds seeds;
    auto add = [&](const std::string& name, const std::vector<BookmarkNode>& top) {
        std::vector<Bytes> records;
        std::string error;
        if (!tvl::builder::BookmarkRecords(tvl::builder::FlattenBookmarks(top), &records, &error)) return;
        for (const Bytes& r : records) {
            Bytes in = {r[4], r[5], 0, 0};
            in.insert(in.end(), r.begin() + 6, r.end());
            seeds.push_back({name, in});
            // The same payload cut in two records after its first bookmark.
            uint16_t count = tvl::LoadU16BE(&r[4]);
            if (count >= 2 && r.size() > 8) {
                size_t cut = 1;
                while (cut < r.size() - 6 && r[6 + cut] != 0x05) ++cut;
                if (cut < 256 && cut < r.size() - 6) {
                    Bytes two = {0, 1, uint8_t(cut), uint8_t(count - 1)};
                    two.insert(two.end(), r.begin() + 6, r.end());
                    seeds.push_back({name + "-split", two});
                }
            }
        }
    };
    std::vector<BookmarkNode> flat(3);
    for (int i = 0; i < 3; ++i) flat[i].fields.name = "Entry " + std::to_string(i);
    add("flat", flat);
    std::vector<BookmarkNode> deep(1);
    BookmarkNode* at = &deep[0];
    for (int i = 0; i < 6; ++i) {
        at->fields.name = "Level " + std::to_string(i);
        at->fields.rotation = int16_t(i % 2 ? 90 : 270);
        at->fields.anchor.kind = tvl::builder::kAnchorTextRange;
        at->fields.anchor.start.glyph = int16_t(i);
        at->children.resize(1);
        at = &at->children[0];
    }
    at->fields.linkType = tvl::builder::kLinkWeb;
    at->fields.address = "https://example.org/\xE2\x82\xAC";
    add("deep", deep);
    std::vector<BookmarkNode> many(40);
    for (int i = 0; i < 40; ++i) {
        many[i].fields.name = std::string(size_t(i % 7 + 1), char('a' + i % 26));
        many[i].fields.zoom = int16_t(i * 10);
        many[i].fields.viewFlags = int16_t(i & 3);
    }
    add("many", many);
    return seeds;
}

// Outline payloads: the first byte says how many contours each shape has
// (byte & 3, plus 1), the rest are encoded shapes.
Seeds OutlineSeeds() {
    Seeds seeds;
    Bytes rects = {0};
    for (int i = 1; i <= 6; ++i) {
        Bytes o = tvl::fulldoc::RectOutline(i * 7, 200 - i * 30);
        rects.insert(rects.end(), o.begin(), o.end());
    }
    seeds.push_back({"rects", rects});
    Bytes ring = {1};
    for (int i = 0; i < 3; ++i) {
        Bytes o = tvl::fulldoc::RingOutline();
        ring.insert(ring.end(), o.begin(), o.end());
    }
    seeds.push_back({"rings", ring});
    // A run of twelve unit steps and a long explicit step.
    const uint8_t steps[] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                             0x80, 0x80, 0x2C, 0x01, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x0C, 0x00,
                             0x80, 0x80, 0xC8, 0xFE, 0xF4, 0xFF, 0x80, 0x00, 0x00, 0x00};
    uint8_t out[256];
    uint32_t written = 0;
    Bytes runs = {0};
    if (tvl::OutlineEncode(steps, sizeof steps, out, sizeof out, &written) == tvl::ERR_NONE)
        runs.insert(runs.end(), out, out + written);
    seeds.push_back({"runs", runs});
    // Glyph outlines of the handbook's first page, as the builder writes them.
    tvl::builder::Description desc;
    tvl::builder::Model model;
    tvl::builder::ShapeRecordSet shapes;
    std::string error;
    if (tvl::builder::LoadDescription(gSamples + "/handbook.json", &desc, &error) &&
        tvl::builder::BuildModel(desc, &model, &error) && tvl::builder::WriteShapeRecords(model, &shapes, &error)) {
        for (size_t i = 0; i < shapes.outlines.size() && i < 3; ++i) {
            const Bytes& r = shapes.outlines[i];
            for (uint8_t contours = 0; contours < 2; ++contours) {
                Bytes in = {contours};
                size_t take = r.size() - 6 < 4000 ? r.size() - 6 : 4000;
                in.insert(in.end(), r.begin() + 6, r.begin() + 6 + long(take));
                seeds.push_back({"glyphs" + std::to_string(i) + "-" + std::to_string(contours), in});
            }
        }
    }
    return seeds;
}

struct Target {
    const char* name;
    Seeds (*make)();
};

// The page, render and annotations targets read whole documents, so they share seeds.
const Target kTargets[] = {
    {"container", ContainerSeeds}, {"page", DocumentSeeds},      {"render", DocumentSeeds},
    {"bookmarks", BookmarkSeeds},  {"outline", OutlineSeeds},      {"annotations", DocumentSeeds},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tvl_fuzz_seeds DIR [SAMPLES]\n");
        return 2;
    }
    std::string root = argv[1];
    if (argc == 3) gSamples = argv[2];
    ::mkdir(root.c_str(), 0755);
    for (const Target& t : kTargets) {
        std::string dir = root + "/" + t.name;
        ::mkdir(dir.c_str(), 0755);
        for (const auto& [name, bytes] : t.make()) {
            if (bytes.empty()) continue;
            std::string error;
            if (!tvl::builder::WriteFileBytes(dir + "/" + name, bytes, &error)) {
                std::fprintf(stderr, "tvl_fuzz_seeds: %s\n", error.c_str());
                return 1;
            }
        }
    }
    return 0;
}
