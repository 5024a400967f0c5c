// What `tvl text` and `tvl find` share: a document opened through the
// document services (as the viewer opens it), the text of a range as UTF-8,
// and page numbers checked against the document.
#pragma once
#include <cstdint>
#include <string>

#include "loading/anchor.h"
#include "platform/errors.h"

namespace tvl {
struct DocFile;
struct Document;
struct Page;
}  // namespace tvl

namespace tvl::cli {

class ServiceDocument {
public:
    ServiceDocument() = default;
    ServiceDocument(const ServiceDocument&) = delete;
    ServiceDocument& operator=(const ServiceDocument&) = delete;
    ~ServiceDocument();

    // The container and OpenDocument; the engine's code on failure.
    ErrorCode Open(const std::string& path);
    uint16_t PageCount() const;

    DocFile* file = nullptr;
    Document* doc = nullptr;
};

// The text of a text range (pages loaded as needed), "\r\n" after each item.
ErrorCode RangeUtf8(Document* doc, const AnchorRange& range, std::string* out);
// The whole of page `index` (from 0): block 0, glyph 0 to the end of the page.
ErrorCode PageUtf8(Document* doc, uint16_t index, std::string* out);

// The whole text of a page's reflowed content (ReflowPage has run), in the
// flowed reading order, "\r\n" after each item. Kept apart from the
// document's cache, which holds the laid-out texts.
ErrorCode FlowedPageUtf8(Page* page, std::string* out);

// UTF-8 of UTF-16 units (unpaired surrogates become U+FFFD).
std::string Utf8Of(const uint16_t* units, size_t count);
// UTF-16 of UTF-8 (malformed bytes become U+FFFD).
std::u16string Utf16Of(const std::string& text);

}  // namespace tvl::cli
