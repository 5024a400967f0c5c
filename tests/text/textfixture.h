// Documents for the text tests: built in-process from a description (with an
// optional change to the laid-out model before it is written), opened through
// the document services, with helpers that show a page's coded text in a
// readable form.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/docmodel.h"
#include "common/described.h"
#include "common/opendoc.h"
#include "container/docfile.h"
#include "platform/platform.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textcache.h"
#include "text/textsearch.h"

namespace tvl::texttest {

using ModelEdit = std::function<void(builder::Model*)>;

inline bool BuildBytes(const std::string& json, std::vector<uint8_t>* bytes, const ModelEdit& edit = {},
                       builder::Model* modelOut = nullptr) {
    std::string error;
    const bool ok = common::BuildDescribed(
        json, "text.json", bytes, &error,
        [&edit](builder::Model& m) {
            if (edit) edit(&m);
        },
        modelOut);
    if (!ok) ADD_FAILURE() << error;
    return ok;
}

// A one-page description whose only block holds the given text items (each a
// list of paragraphs, each paragraph a line or more).
inline std::string OneBlock(const std::vector<std::vector<std::string>>& items, int width = 700) {
    std::string json = R"({"pages": [{"width": 800, "height": 1000, "blocks": [{"box": [20, 20, )" +
                       std::to_string(width) + R"(, 0], "items": [)";
    for (size_t i = 0; i < items.size(); ++i) {
        json += i ? ", " : "";
        json += R"({"type": "text", "paragraphs": [)";
        for (size_t p = 0; p < items[i].size(); ++p) json += (p ? ", \"" : "\"") + items[i][p] + "\"";
        json += "]}";
    }
    return json + "]}]}]}";
}

// An open document (container plus services), with its pages loaded on demand.
struct TextDoc : common::ServicesDocument {
    explicit TextDoc(const std::vector<uint8_t>& bytes) : ServicesDocument(bytes, "text") {}
    TextDoc(const std::string& json, const ModelEdit& edit = {}) : ServicesDocument(Built(json, edit), "text") {}
    static std::vector<uint8_t> Built(const std::string& json, const ModelEdit& edit) {
        std::vector<uint8_t> bytes;
        BuildBytes(json, &bytes, edit);
        return bytes;
    }
    TextCache* Cache() {
        ErrorCode e;
        return DocumentTextCache(doc, &e);
    }
    ErrorCode Extract(uint16_t index) { return EnsurePageText(doc, nullptr, index); }
};

// The coded text of a cached page with its structure visible: block ends as
// '#', item ends as '/', join marks as '+', positions without a character as
// '_'; everything else as it is (ASCII in these tests).
inline std::string Shown(const TextCache* cache, uint16_t page) {
    uint32_t n = 0;
    const uint16_t* t = PageTextUnits(cache, page, &n);
    if (!t) return "<not cached>";
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t u = t[i];
        s += u == kUnitBlockEnd ? '#' : u == kUnitItemEnd ? '/' : u == kUnitJoin ? '+' : u == kUnitNoChar ? '_'
             : u < 128 ? char(u) : '~';
    }
    return s;
}

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string Ascii(const uint16_t* units, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += units[i] < 128 ? char(units[i]) : '~';
    return s;
}

}  // namespace tvl::texttest
