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

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"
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
    builder::Description d;
    builder::Model m;
    std::string error;
    if (!builder::ParseDescription(json, "text.json", &d, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!builder::BuildModel(d, &m, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (edit) edit(&m);
    if (!builder::WriteDocument(m, bytes, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (modelOut) *modelOut = m;
    return true;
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
struct TextDoc {
    std::string path;
    DocFile* file = nullptr;
    Document* doc = nullptr;
    ErrorCode err = ERR_NONE;

    explicit TextDoc(const std::vector<uint8_t>& bytes) {
        path = common::WriteTempFile("text", bytes);
        file = DocFileOpenUtf8(path.c_str(), &err);
        if (file) doc = OpenDocument(file, &err);
    }
    TextDoc(const std::string& json, const ModelEdit& edit = {}) {
        std::vector<uint8_t> bytes;
        if (!BuildBytes(json, &bytes, edit)) return;
        path = common::WriteTempFile("text", bytes);
        file = DocFileOpenUtf8(path.c_str(), &err);
        if (file) doc = OpenDocument(file, &err);
    }
    ~TextDoc() {
        CloseDocument(doc);
        if (file) DocFileClose(file);
        if (!path.empty()) unlink(path.c_str());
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
