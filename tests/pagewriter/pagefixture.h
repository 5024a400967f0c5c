// Fixtures for the page writer tests: documents written by the builder from
// descriptions or hand-made models, opened and walked with the engine.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/containerbytes.h"
#include "common/opendoc.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "container/valuestream.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "content/pagedecode.h"
#include "content/pageload.h"
#include "loading/document.h"
#include "platform/platform.h"

namespace tvl::testwriter {

using Bytes = std::vector<uint8_t>;

inline std::string Samples() { return std::string(TVL_TEST_DATA) + "/../samples/"; }

// A model from description text; the description "lives" in samples/ so that
// its picture names resolve there.
inline builder::Model ModelOf(const std::string& json) {
    builder::Description d;
    builder::Model m;
    std::string error;
    EXPECT_TRUE(builder::ParseDescription(json, Samples() + "test.json", &d, &error)) << error;
    EXPECT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    return m;
}

inline builder::Model SampleModel(const std::string& name) {
    builder::Description d;
    builder::Model m;
    std::string error;
    EXPECT_TRUE(builder::LoadDescription(Samples() + name, &d, &error)) << error;
    EXPECT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    return m;
}

inline Bytes Write(const builder::Model& m) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    return bytes;
}

// A filled w x h rectangle shape, clockwise from its top-left corner.
inline builder::Shape Rect(int w, int h, int baseline = 0) {
    builder::Shape s;
    builder::Contour c;
    c.steps = {{w, 0}, {0, h}, {-w, 0}, {0, -h}};
    s.contours.push_back(c);
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.baseline = int16_t(baseline);
    return s;
}

// An open document written by the builder: container and the three loads.
struct OpenDoc : common::LoadedDocument {
    explicit OpenDoc(const Bytes& bytes) : LoadedDocument(bytes, "pagewriter", true) {}
};

// Page n (from 1) loaded and decoded.
struct LoadedPage : common::LoadedPageContent {
    LoadedPage(OpenDoc& d, uint16_t n) : LoadedPageContent(d, n, false) {}
};

// The stored records of a written container, by index (header included).
using common::StoredRecords;

inline uint16_t RecType(const Bytes& r) { return uint16_t(r[0] << 8 | r[1]); }

// The values of a plain record as the engine's value stream reads them
// (the 16-bit encodings turned to processor order first, as the loader does).
inline std::vector<int32_t> RecordValues(Bytes r) {
    uint16_t encoding = uint16_t(r[3] & 0x1F);
    uint16_t count = uint16_t(r[4] << 8 | r[5]);
    uint8_t* payload = r.data() + 6;
    uint32_t length = uint32_t(r.size() - 6);
    PayloadToProcessorOrder(uint8_t(encoding), payload, length);
    ValueStream s{};
    EXPECT_EQ(StreamOpen(&s, payload, length, uint8_t(encoding), 0), ERR_NONE);
    std::vector<int32_t> out;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t v = 0;
        EXPECT_EQ(StreamValue(&s, &v), ERR_NONE) << "value " << i;
        out.push_back(int16_t(v));
        EXPECT_EQ(StreamAdvance(&s), ERR_NONE);
    }
    StreamClose(&s);
    return out;
}

}  // namespace tvl::testwriter
