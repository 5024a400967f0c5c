// Fixtures for the printing tests: a writer that records what it is given,
// documents built from short descriptions and opened through the document
// services, and a page printed into bytes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/described.h"
#include "common/leakcheck.h"
#include "common/opendoc.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "print/pcl.h"
#include "print/printpage.h"
#include "services/docservices.h"
#include "services/printservices.h"

namespace tvl::printtest {

using Bytes = std::vector<uint8_t>;

// Keeps every byte and the size of every write; write number `failAt`
// (from 1) fails with `failCode`.
struct RecordingWriter {
    PrintWriter base;
    Bytes bytes;
    std::vector<int32_t> writes;
    int failAt = 0;
    ErrorCode failCode = ERR_FILE_WRITE;

    RecordingWriter() { base.write = &Write; }
    static ErrorCode Write(PrintWriter* self, const uint8_t* data, int32_t count) {
        auto* w = reinterpret_cast<RecordingWriter*>(self);
        if (w->failAt != 0 && int(w->writes.size()) + 1 == w->failAt) {
            w->writes.push_back(-count);
            return w->failCode;
        }
        w->writes.push_back(count);
        w->bytes.insert(w->bytes.end(), data, data + count);
        return ERR_NONE;
    }
};

// Counts the callbacks; cancels at progress call number `cancelProgressAt`
// or poll number `cancelPollAt` (from 1; 0 = never) and at every call after.
struct Callbacks {
    int progressCalls = 0, pollCalls = 0;
    int cancelProgressAt = 0, cancelPollAt = 0;
    std::vector<int16_t> percents;
    static int Progress(void* user, int16_t percent) {
        auto* c = static_cast<Callbacks*>(user);
        c->percents.push_back(percent);
        ++c->progressCalls;
        return c->cancelProgressAt != 0 && c->progressCalls >= c->cancelProgressAt;
    }
    static int Poll(void* user) {
        auto* c = static_cast<Callbacks*>(user);
        ++c->pollCalls;
        return c->cancelPollAt != 0 && c->pollCalls >= c->cancelPollAt;
    }
};

inline PrintRequest MakeRequest(RecordingWriter* writer, Callbacks* callbacks, int16_t colourMode = kPrintMono,
                                int32_t left = 0, int32_t top = 0) {
    PrintRequest r{};
    r.writer = &writer->base;
    r.progress = &Callbacks::Progress;
    r.poll = &Callbacks::Poll;
    r.user = callbacks;
    r.leftMargin = left;
    r.topMargin = top;
    r.maxChunk = 16384;
    r.colourMode = colourMode;
    r.printImages = 1;
    return r;
}

inline std::string SamplesDir() { return std::string(TVL_TEST_DATA) + "/../samples/"; }

// A document's bytes from description text (pictures resolve in samples/).
inline Bytes DescribedDocument(const std::string& json) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(common::BuildDescribed(json, SamplesDir() + "test.json", &bytes, &error)) << error;
    return bytes;
}

// A sample description's document.
inline Bytes SampleDocument(const std::string& name) {
    builder::Description d;
    builder::Model m;
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(builder::LoadDescription(SamplesDir() + name, &d, &error)) << error;
    EXPECT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    EXPECT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    return bytes;
}

// A document opened through the services, one page loaded at a time.
struct OpenedDoc : common::ServicesDocument {
    explicit OpenedDoc(const Bytes& bytes, uint16_t pageIndex = 0) : ServicesDocument(bytes, "print") {
        if (doc) Load(pageIndex);
    }
};

// A one-page description: `size` like "850, 1100", `blocks` the page's
// block list, at `resolution` units per inch.
inline std::string OnePage(int width, int height, const std::string& blocks, int resolution = 100) {
    return "{\"resolution\": " + std::to_string(resolution) + ", \"pages\": [{\"width\": " + std::to_string(width) +
           ", \"height\": " + std::to_string(height) + ", \"blocks\": [" + blocks + "]}]}";
}

// A block holding filled rectangles [x, y, w, h] in page coordinates, each
// with a colour.
struct Rect {
    int x, y, w, h;
    std::string colour;
};
inline std::string RectBlock(const std::vector<Rect>& rects) {
    std::string shapes;
    int right = 1, bottom = 1;
    for (const Rect& r : rects) {
        if (!shapes.empty()) shapes += ", ";
        shapes += "{\"rect\": [" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) +
                  ", " + std::to_string(r.h) + "], \"colour\": \"" + r.colour + "\"}";
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    return "{\"box\": [0, 0, " + std::to_string(right) + ", " + std::to_string(bottom) +
           "], \"items\": [{\"type\": \"shapes\", \"shapes\": [" + shapes + "]}]}";
}

// The page rendered as printing renders it, 1 bit per pixel, over the
// picture rectangle [left, left + width) x [top, top + height).
struct Bitmap {
    int width = 0, height = 0, stride = 0;
    Bytes bits;
    int At(int x, int y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
};
inline Bitmap RenderMono(Page* page, int scale, int left, int top, int width, int height, bool images = true) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.stride = (width + 31) / 32 * 4;
    b.bits.assign(size_t(b.stride) * height, 0);
    RenderRequest r{};
    r.scale = int16_t(scale);
    r.left = int16_t(left);
    r.top = int16_t(top);
    r.right = int16_t(left + width);
    r.bottom = int16_t(top + height);
    r.pixels = b.bits.data();
    r.stride = int16_t(b.stride);
    r.bitsPerPixel = 1;
    r.drawImages = images ? 1 : 0;
    EXPECT_EQ(RenderPage(page, &r), ERR_NONE);
    return b;
}

}  // namespace tvl::printtest
