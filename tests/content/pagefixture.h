// Fixtures for the page model tests: small documents assembled record by
// record with the builder's value and container writers, and pages built in
// memory (lists of hand-made records) for the decoder and cursor tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "builder/valuewriter.h"
#include "common/opendoc.h"
#include "common/pagebuild.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/outline.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "container/valuestream.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "content/pagedecode.h"
#include "content/pageload.h"
#include "loading/document.h"
#include "platform/platform.h"

namespace tvl::testpage {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int32_t>;

// The records of a hand-made page (common/pagebuild.h), each checked to
// encode.
using common::MakePageHeader;
using common::OverlayDef;
using common::PageCounts;
using common::ThreeBlockHeader;

// A record of `values` in `encoding`, as a converter writes it (file order).
inline Bytes ValRec(uint16_t type, const Values& values, uint8_t encoding = 12, bool compress = false) {
    bool encoded = false;
    Bytes r = common::ValRec(type, values, encoding, compress, &encoded);
    EXPECT_TRUE(encoded) << "type " << type;
    return r;
}

// Overlay elements (layer, colour, dx, dy), one run each, encoding 15.
inline Bytes OverlayRec(const std::vector<OverlayDef>& overlays) {
    bool encoded = false;
    Bytes r = common::OverlayRecord(overlays, &encoded);
    EXPECT_TRUE(encoded);
    return r;
}

// The 44-byte header record (type 2), big-endian. Field order as PageHeader.
using common::HeaderRec;

// The encoded outline of a w x h rectangle starting at its top-left corner.
inline Bytes RectOutline(int w, int h) {
    Bytes o = common::RectOutline(w, h);
    EXPECT_FALSE(o.empty());
    return o;
}

struct ShapeDef {
    int width, height, baseline;
};

// A document: shapes grouped by the page that brings them in, extra
// document-wide records, and each page's records.
struct DocPlan {
    uint16_t version = 0x0200;
    std::vector<std::vector<ShapeDef>> pageShapes;  // one entry per page
    bool oneBaselineRecord = false;                 // all baselines in a single record
    int missingOutlines = 0;                        // shapes counted in page 1's contours without outlines
    std::vector<Bytes> documentRecords;             // dispatched by type
    std::vector<std::vector<Bytes>> pages;

    Bytes Build() const {
        builder::DocLayout layout;
        std::vector<Bytes> outlines, contours, baselines;
        Values allBaselines;
        uint32_t shapeCount = 0;
        for (const auto& shapes : pageShapes) {
            Bytes outline;
            Values zeros, base;
            for (const ShapeDef& s : shapes) {
                Bytes o = RectOutline(s.width, s.height);
                outline.insert(outline.end(), o.begin(), o.end());
                zeros.push_back(0);
                base.push_back(s.baseline);
                allBaselines.push_back(s.baseline);
            }
            if (&shapes == &pageShapes.front())
                for (int i = 0; i < missingOutlines; ++i) {
                    zeros.push_back(0);
                    base.push_back(0);
                    allBaselines.push_back(0);
                }
            shapeCount += uint32_t(zeros.size());
            if (!shapes.empty()) outlines.push_back(builder::MakeRecord(37, 0, uint16_t(shapes.size()), outline));
            contours.push_back(ValRec(35, zeros));
            if (!oneBaselineRecord) baselines.push_back(ValRec(36, base));
        }
        if (oneBaselineRecord) baselines.push_back(ValRec(36, allBaselines));
        std::vector<Bytes> docs = documentRecords;
        docs.insert(docs.end(), outlines.begin(), outlines.end());
        docs.insert(docs.end(), contours.begin(), contours.end());
        docs.insert(docs.end(), baselines.begin(), baselines.end());
        builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeByType, docs);
        for (size_t p = 0; p < pages.size(); ++p)
            builder::AppendRange(&layout, builder::kClassPage, uint16_t(p + 1), pages[p]);
        builder::DocInfoFields info;
        info.version = version;
        info.pageCount = uint16_t(pages.size());
        info.shapeCount = shapeCount;
        return builder::ContainerBytes(builder::FinishDocument(info, layout));
    }
};

inline std::string WriteTemp(const Bytes& bytes) { return common::WriteTempFile("content", bytes); }

// An open document: container plus the document loads (no annotations),
// freed in reverse.
struct OpenDoc : common::LoadedDocument {
    explicit OpenDoc(const Bytes& bytes) : LoadedDocument(bytes, "content", false) {}
};

// A page content for page n of an open document, with its reading order.
struct LoadedPage : common::LoadedPageContent {
    LoadedPage(OpenDoc& d, uint16_t n) : LoadedPageContent(d, n, true) {}
};

// ---- pages in memory ----------------------------------------------------------------

// Records made in memory (processor order, owned), plus a shape table of
// given entries, for decoding and walking without a file.
struct MemPage {
    PageContent pc;
    Document doc{};
    uint16_t* shapeMode = nullptr;

    MemPage() { PageContentInit(&pc, nullptr, 0, nullptr, nullptr, nullptr, 1); }
    ~MemPage() {
        PageContentFree(&pc);
        TableFree(doc.shapes.table);
        FreeStorageMode(shapeMode);
    }
    // Adds a record of `values` (encoding 9 merges runs).
    void Rec(uint16_t type, const Values& values, uint8_t encoding = 12) {
        auto payload = builder::EncodeValues(encoding, values);
        ASSERT_TRUE(payload.has_value());
        PayloadToProcessorOrder(encoding, payload->data(), uint32_t(payload->size()));
        ASSERT_EQ(ListAddRecord(PageList(&pc, type), type, encoding, payload->data(), uint16_t(values.size()),
                                int32_t(payload->size())),
                  ERR_NONE);
    }
    void Overlays(const std::vector<OverlayDef>& overlays) {
        Bytes r = OverlayRec(overlays);
        PayloadToProcessorOrder(15, r.data() + 6, uint32_t(r.size() - 6));
        ASSERT_EQ(ListAddRecord(PageList(&pc, 23), 23, 15, r.data() + 6, uint16_t(overlays.size()),
                                int32_t(r.size() - 6)),
                  ERR_NONE);
    }
    // The document shape table: `count` entries of width 1, height 1, then overrides.
    void Shapes(uint32_t count, const std::map<uint32_t, ShapeEntry>& overrides = {}) {
        shapeMode = NewStorageMode(2);
        doc.shapes.table = TableCreate(shapeMode);
        for (uint32_t first = 0; first < count; first += kShapesPerChunk) {
            uint32_t n = count - first < kShapesPerChunk ? count - first : kShapesPerChunk;
            std::vector<ShapeEntry> chunk(n, ShapeEntry{0, 4, 1, 1, 0, 0});
            for (auto& [k, e] : overrides)
                if (k >= first && k < first + n) chunk[k - first] = e;
            ASSERT_EQ(TableAddChunk(doc.shapes.table, int32_t(n * sizeof(ShapeEntry))), ERR_NONE);
            ASSERT_EQ(TableWrite(doc.shapes.table, 0, chunk.data(), int32_t(n * sizeof(ShapeEntry))),
                      int32_t(n * sizeof(ShapeEntry)));
        }
        doc.shapes.built = count;
        doc.shapes.shapeCount = count;
        pc.document = &doc;
        pc.derived.shapeTable = doc.shapes.table;
        pc.derived.shapeBuilt = count;
    }
    ErrorCode Decode(uint16_t version = 0x0200, bool* newer = nullptr) {
        doc.info.version = version;
        pc.document = &doc;
        bool n = false;
        ErrorCode e = DecodePageContent(pc.lists, pc.header, &pc.derived, &doc, nullptr, newer ? newer : &n);
        return e;
    }
};

}  // namespace tvl::testpage
