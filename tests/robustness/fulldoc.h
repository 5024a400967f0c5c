// A small document that uses every record kind the reader knows, assembled
// record by record with the builder's writers: the seed of the allocation
// failure sweep, of the malformed-file table (which damages it one way per
// case) and of the document fuzz targets' corpora. No GoogleTest here, so the
// fuzz seed generator can share it.
//
// Document-wide records (class 1): zlib-rows image data (40), JPEG image data
// split over two records (40, encoding 16), image descriptors (39), colour
// tables (6, one compressed), a type-5 record, outlines (37, in an index-only
// range), contour counts (35) and baselines (36), document bookmarks (41).
// Page 1: a header (2) and every content record 7-34, 38, 42 and 44 with
// blocks holding a text item with overlays, a shape run, a decoration run, an
// image placement and a marker. Page 2: an image placement of the JPEG and a
// shape run, under the built-in greys. Annotations (class 3): personal
// bookmarks (41) and a comment record (43). The information record is last.
//
// `records` keeps each record's role so that a damage can be aimed at it;
// Bytes() lays the container out the way the builder does.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "builder/description.h"
#include "builder/docinfowriter.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "builder/valuewriter.h"
#include "../common/pagebuild.h"
#include "container/outline.h"
#include "content/pagecontent.h"
#include "platform/platform.h"

namespace tvl::fulldoc {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int32_t>;

// The records of hand-made pages: common/pagebuild.h.
using common::HeaderRec;
using common::OverlayRecord;
using common::RectOutline;
using common::RingOutline;
using common::ValRec;

inline Bytes ReadFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

struct FullDoc {
    builder::ContainerSpec container;          // every record, the information record last
    std::map<std::string, uint16_t> at;   // record index by role ("page1.header", "outlines", ...)
    std::vector<builder::RangeEntry> ranges;

    Bytes Bytes_() const { return builder::ContainerBytes(container); }
    // The record bytes of a role (a copy).
    Bytes Record(const std::string& role) const { return container.records.at(at.at(role)).bytes; }
    Bytes& RecordRef(const std::string& role) { return container.records.at(at.at(role)).bytes; }
};

// Shapes: page 1 brings 0 (10 x 20, baseline 2), 1 (8 x 12), 2 (30 x 4),
// 3 (the ring, 12 x 12); page 2 brings 4 (40 x 30, the JPEG's clip).
inline FullDoc MakeFullDoc(const std::string& jpegPath) {
    FullDoc d;
    builder::DocLayout layout;
    auto group = [&](uint8_t kind, uint16_t code, const std::vector<std::pair<std::string, Bytes>>& recs) {
        std::vector<Bytes> bytes;
        for (const auto& r : recs) bytes.push_back(r.second);
        uint32_t first = builder::AppendRange(&layout, kind, code, bytes);
        for (size_t i = 0; i < recs.size(); ++i) d.at[recs[i].first] = uint16_t(first + i);
        return first;
    };

    // Image data first, so the descriptors can name their first records.
    Bytes rows;  // 4 x 3 pixels, 24 bits: a red, green, blue, white ramp per row
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t px[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            rows.insert(rows.end(), px[x], px[x] + 3);
        }
    uint32_t zlibFirst = group(builder::kClassDocument, builder::kCodeByType,
                               {{"image.zlib", builder::MakeRecord(40, 0, 3, rows, true)}});
    Bytes jpeg = ReadFile(jpegPath);
    uint32_t jpegFirst = 0;
    uint16_t jpegW = 0, jpegH = 0;
    if (jpeg.size() > 4) {
        // The frame header gives the size: FFC0/FFC2, length, precision, height, width.
        for (size_t i = 0; i + 8 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                jpegH = LoadU16BE(&jpeg[i + 5]);
                jpegW = LoadU16BE(&jpeg[i + 7]);
                break;
            }
        size_t half = jpeg.size() / 2;
        Bytes a(jpeg.begin(), jpeg.begin() + long(half)), b(jpeg.begin() + long(half), jpeg.end());
        jpegFirst = group(builder::kClassDocument, builder::kCodeByType,
                          {{"image.jpeg1", builder::MakeRecord(40, 16, uint16_t(a.size()), a)},
                           {"image.jpeg2", builder::MakeRecord(40, 16, uint16_t(b.size()), b)}});
    }
    Values desc = {4, 3, 96, 96, 24, 0xFFFF, int32_t(zlibFirst)};
    if (jpegW) desc.insert(desc.end(), {jpegW, jpegH, 72, 72, 24, 0xFFFF, int32_t(jpegFirst)});
    group(builder::kClassDocument, builder::kCodeByType,
          {{"descriptors", ValRec(39, desc, 12)},
           {"colours0", builder::MakeRecord(6, 11, 24, {10, 20, 30, 200, 40, 40, 40, 200, 40, 40, 40, 200,
                                                          250, 250, 0, 0, 0, 0, 90, 90, 90, 128, 0, 128})},
           {"colours1", builder::MakeRecord(6, 11, 48, Bytes(48, 7), true)},
           {"type5", builder::MakeRecord(5, 11, 2, {1, 2})}});

    // Shapes: outlines in an index-only range, contours and baselines by type.
    Bytes out1;
    for (Bytes o : {RectOutline(10, 20), RectOutline(8, 12), RectOutline(30, 4), RingOutline()})
        out1.insert(out1.end(), o.begin(), o.end());
    Bytes out2 = RectOutline(40, 30);
    group(builder::kClassDocument, builder::kCodeOutline,
          {{"outlines1", builder::MakeRecord(37, 0, 4, out1)}, {"outlines2", builder::MakeRecord(37, 0, 1, out2)}});
    group(builder::kClassDocument, builder::kCodeByType,
          {{"contours1", ValRec(35, {0, 0, 0, 1}, 4)},
           {"contours2", ValRec(35, {0}, 4)},
           {"baselines1", ValRec(36, {2, 0, 0, 0}, 3)},
           {"baselines2", ValRec(36, {0}, 12)}});

    // Document bookmarks: two top-level entries, the first with a child.
    std::vector<builder::BookmarkNode> top(2);
    top[0].fields.name = "Start";
    top[0].fields.anchor.start.page = 0;
    top[0].children.resize(1);
    top[0].children[0].fields.name = "Inner \xC3\xA9t\xC3\xA9";
    top[0].children[0].fields.anchor.start.page = 1;
    top[0].children[0].fields.rotation = 90;
    top[1].fields.name = "Web";
    top[1].fields.linkType = builder::kLinkWeb;
    top[1].fields.address = "https://example.org/";
    std::vector<Bytes> marks;
    std::string error;
    builder::BookmarkRecords(builder::FlattenBookmarks(top), &marks, &error);
    std::vector<std::pair<std::string, Bytes>> markRecs;
    for (size_t i = 0; i < marks.size(); ++i) markRecs.push_back({"bookmarks" + std::to_string(i), marks[i]});
    group(builder::kClassDocument, builder::kCodeByType, markRecs);

    // Page 1: three blocks; the first holds text (two lines, three words,
    // five characters, overlays), a shape run, a decoration run and an image.
    PageHeader h = common::ThreeBlockHeader();
    h.linkCount = 2;
    Bytes link;
    builder::AppendTag(link, 6);  // link 0 opens the sequence; this starts link 1
    builder::AppendValue(link, 42, 3);
    builder::AppendValue(link, 22, 1);
    builder::AppendTag(link, 20);
    builder::AppendValue(link, 23, 0);
    builder::AppendValue(link, 26, 100);
    builder::AppendValue(link, 27, 50);
    builder::AppendTag(link, 21);
    builder::AppendValue(link, 26, 200);
    builder::AppendValue(link, 27, 80);
    builder::AppendData(link, 43, "https://example.org/x", 21);
    group(builder::kClassPage, 1,
          {{"page1.header", HeaderRec(h)},
           {"page1.7", ValRec(7, {100, 50, 400, 200, 0, 300, 50, 40, 10, 10, 5, 5}, 12, true)},
           {"page1.8", ValRec(8, {2, 0, 1}, 11)},
           {"page1.9", ValRec(9, {3, 255, 4}, 11)},
           {"page1.10", ValRec(10, {4, 2, 3, 6, 1, 1, 4, 0}, 1)},
           {"page1.11", ValRec(11, {2, 2, 1, 2, 1, 2, 2, 1}, 4)},
           {"page1.12", ValRec(12, {30, 5, 3, 1, 0}, 3)},
           {"page1.13", ValRec(13, {12, 24}, 11)},
           {"page1.14", ValRec(14, {1, 2, 3}, 11)},
           {"page1.15", ValRec(15, {0, 4}, 9)},
           {"page1.16", ValRec(16, {0, 10}, 12)},
           {"page1.17", ValRec(17, {0, 0}, 7)},
           {"page1.18", ValRec(18, {0, 1, 0}, 11)},
           {"page1.19", ValRec(19, {0, 0, -3, 0, 0}, 3)},
           {"page1.20", ValRec(20, {0, 2, 0, 0, 0}, 5)},
           {"page1.21", ValRec(21, {1, 2, 3, 4, 5}, 11)},
           {"page1.22a", ValRec(22, {0, 1, 3}, 4)},  // glyphs over two records
           {"page1.22b", ValRec(22, {1, 1}, 8)},
           {"page1.23", OverlayRecord({{1, 5, 1, 1}, {1, 6, 0, 0}, {2, 7, 50, -5}})},
           {"page1.24", ValRec(24, {0, 1, 0, 0, 2}, 11)},
           {"page1.25", ValRec(25, {1, 0, 2}, 12)},
           {"page1.26", ValRec(26, {0, 0, 0, 0, 0}, 6)},
           {"page1.27", ValRec(27, {6, 7}, 13)},
           {"page1.28", ValRec(28, {2, 3}, 12)},
           {"page1.29", ValRec(29, {10, 40}, 2)},
           {"page1.30", ValRec(30, {5, -3}, 12)},
           {"page1.31", ValRec(31, {0}, 12)},
           {"page1.32", ValRec(32, {4}, 11)},
           {"page1.33", ValRec(33, {2}, 12)},
           {"page1.34", ValRec(34, {120, 83}, 12)},
           {"page1.38", ValRec(38, {300, 100, 0, 2, 4}, 12)},
           {"page1.42", builder::MakeRecord(42, 11, 2, link)},
           {"page1.44", ValRec(44, {2, 7, 8, 9, -1, -2, -3, 'H', 'i', 0, 0}, 12, true)}});

    // Page 2: one block with the JPEG (or the zlib image) clipped by shape 4, and a shape run.
    const common::PageCounts c2{.blocks = 1, .images = 1, .shapeRuns = 1, .shapes = 1};
    const PageHeader h2 = common::MakePageHeader(200, 150, 72, kBuiltInPalette, c2);
    group(builder::kClassPage, 2,
          {{"page2.header", HeaderRec(h2)},
           {"page2.7", ValRec(7, {10, 10, 180, 130}, 12)},
           {"page2.8", ValRec(8, {1}, 11)},
           {"page2.10", ValRec(10, {2, 1, 3}, 11)},
           {"page2.11", ValRec(11, {1}, 11)},
           {"page2.27", ValRec(27, {2}, 11)},
           {"page2.28", ValRec(28, {4}, 12)},
           {"page2.29", ValRec(29, {60}, 12)},
           {"page2.30", ValRec(30, {80}, 12)},
           {"page2.38", ValRec(38, {20, 20, jpegW ? 1 : 0, 4, 0}, 12)}});

    // Annotations: personal bookmarks and one highlight comment.
    std::vector<builder::BookmarkNode> mine(1);
    mine[0].fields.name = "Mine";
    mine[0].fields.anchor.kind = builder::kAnchorTextRange;
    std::vector<Bytes> personal;
    builder::BookmarkRecords(builder::FlattenBookmarks(mine), &personal, &error);
    Bytes comment;
    builder::AppendTag(comment, 8);  // comment 0, the root
    builder::AppendTag(comment, 8);
    builder::AppendValue(comment, 38, 1);
    builder::AppendTag(comment, 41);
    builder::AppendValue(comment, 22, 2);
    builder::AppendTag(comment, 20);
    builder::AppendValue(comment, 23, 0);
    builder::AppendValue(comment, 25, 1);
    builder::AppendTag(comment, 21);
    builder::AppendValue(comment, 25, 4);
    builder::AppendData(comment, 29, "Hi", 2);
    std::vector<std::pair<std::string, Bytes>> annot;
    for (size_t i = 0; i < personal.size(); ++i) annot.push_back({"personal" + std::to_string(i), personal[i]});
    annot.push_back({"comments", builder::MakeRecord(43, 11, 2, comment)});
    group(builder::kClassAnnotation, 0, annot);

    builder::DocInfoFields info;
    info.version = 0x0200;
    info.pageCount = 2;
    info.shapeCount = 5;
    d.ranges = layout.ranges;
    d.container = builder::FinishDocument(info, layout, "Every record kind");
    d.at["info"] = uint16_t(d.container.records.size() - 1);
    return d;
}

// The same ground through the builder's whole pipeline: a two-page
// description with every kind of item (text in two fonts with an underline,
// rectangles, lines and polygons, a JPEG and a palette PNG, a marker), a block
// background, links of every target kind, document and personal bookmarks, a
// note and a highlight. `samples` is the folder holding the pictures. Empty
// bytes and a message when the builder refuses.
inline Bytes BuilderDocument(const std::string& samples, std::string* error) {
    static const char* kDescription = R"({
  "name": "Builder sweep", "resolution": 72,
  "colours": {"ink": "#202020", "accent": "#1A5FB4"},
  "pages": [
    {"width": 300, "height": 240, "colours": ["#FFFFFF", "#000000"],
     "blocks": [
       {"box": [20, 20, 260, 0], "background": "#E8EEF4", "items": [
         {"type": "text", "font": "bold", "size": 12, "colour": "accent", "paragraphs": ["Every kind"]},
         {"type": "text", "size": 8, "colour": "ink", "underline": true, "align": "center",
          "paragraphs": ["Links, shapes and pictures.", "A second paragraph."]},
         {"type": "shapes", "shapes": [{"rect": [0, 60, 40, 20], "colour": "#C00000"},
                                       {"line": [50, 60, 120, 80], "width": 3},
                                       {"polygon": [130, 60, 170, 60, 150, 90], "colour": "accent"}]},
         {"type": "marker"}
       ]},
       {"box": [20, 140, 120, 80], "items": [
         {"type": "image", "file": "harbour.jpg", "box": [0, 0, 60, 40]}
       ]}
     ],
     "links": [{"box": [20, 20, 100, 16], "page": 2},
               {"box": [20, 40, 100, 16], "url": "https://example.org/"},
               {"box": [20, 60, 100, 16], "page": 2, "x": 10, "y": 10},
               {"box": [20, 80, 100, 16], "go": "next"}]},
    {"width": 200, "height": 160,
     "blocks": [
       {"box": [10, 10, 180, 0], "items": [
         {"type": "image", "file": "page-icon.png", "box": [0, 0, 40, 50], "mode": "tile"},
         {"type": "text", "size": 9, "paragraphs": ["Second page"]}
       ]}
     ]}
  ],
  "bookmarks": [{"name": "One", "page": 1, "children": [{"name": "Inner", "page": 1, "x": 5, "y": 5}]},
                {"name": "Two", "page": 2}, {"name": "Web", "url": "https://example.org/"}],
  "personalBookmarks": [{"name": "Mine", "page": 2}],
  "notes": [{"page": 1, "x": 30, "y": 30, "title": "Note", "text": "A note."}],
  "highlights": [{"page": 1, "block": 0, "match": "Every kind"}]
})";
    builder::Description desc;
    builder::Model model;
    Bytes out;
    if (!builder::ParseDescription(kDescription, samples + "/sweep.json", &desc, error) ||
        !builder::BuildModel(desc, &model, error) || !builder::WriteDocument(model, &out, error))
        return {};
    return out;
}

}  // namespace tvl::fulldoc
