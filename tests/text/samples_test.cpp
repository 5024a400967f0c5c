// `tvl text` of every page of both samples gives the text the builder laid
// out: the model's words in reading order, the lines of an item joined by
// spaces, "\r\n" after every item. The comparison is exact: the builder only
// keeps characters that have an outline and breaks words only at spaces, so
// no whitespace needs normalising.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"

namespace tvl {
namespace {

void PutUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xF0 | (c >> 18));
        *out += char(0x80 | ((c >> 12) & 0x3F));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

// The text of a model page as the viewer copies a whole page.
std::string ModelPageText(const builder::Page& page) {
    std::vector<size_t> order(page.blocks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Blocks with a reading-order position first, in that order; the others after, in block order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const uint32_t ra = page.blocks[a].readingOrder ? page.blocks[a].readingOrder : 0x10000;
        const uint32_t rb = page.blocks[b].readingOrder ? page.blocks[b].readingOrder : 0x10000;
        return ra < rb;
    });
    std::string out;
    for (size_t bi : order)
        for (const builder::TextItem& t : page.blocks[bi].texts) {
            std::string item;
            bool joined = false;
            for (const builder::Line& l : t.lines)
                for (const builder::Word& w : l.words) {
                    if (!item.empty() && !joined) item += ' ';
                    size_t n = w.chars.size();
                    if ((w.flags & 1) && n) --n;
                    for (size_t c = 0; c < n; ++c) PutUtf8(&item, w.chars[c].codepoint);
                    joined = (w.flags & 1) != 0;
                }
            out += item + "\r\n";
        }
    return out;
}

std::string RunTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

TEST(SampleText, TvlTextOfEveryPageIsTheTextTheBuilderLaidOut) {
    for (const char* name : {"handbook", "long"}) {
        SCOPED_TRACE(name);
        builder::Description d;
        builder::Model m;
        std::string error;
        ASSERT_TRUE(builder::LoadDescription(std::string(TVL_TEST_DATA) + "/../samples/" + name + ".json", &d, &error))
            << error;
        ASSERT_TRUE(builder::BuildModel(d, &m, &error)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
        const std::string path = common::WriteTempFile("text", bytes);
        const nlohmann::json j = nlohmann::json::parse(RunTool(std::string(TVL_TOOL) + " text " + path + " --json"));
        ASSERT_EQ(j["pages"].size(), m.pages.size());
        for (size_t p = 0; p < m.pages.size(); ++p) {
            EXPECT_EQ(j["pages"][p]["page"], p + 1);
            EXPECT_EQ(j["pages"][p]["text"].get<std::string>(), ModelPageText(m.pages[p])) << "page " << p + 1;
        }
        // The plain form: item ends as newlines, a form feed between pages.
        const std::string plain = RunTool(std::string(TVL_TOOL) + " text " + path);
        std::string expected;
        for (size_t p = 0; p < m.pages.size(); ++p) {
            if (p) expected += '\f';
            std::string t = ModelPageText(m.pages[p]);
            for (size_t k; (k = t.find("\r\n")) != std::string::npos;) t.erase(k, 1);
            expected += t;
        }
        EXPECT_EQ(plain, expected);
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace tvl
