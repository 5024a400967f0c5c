// Shared by `tvl text` and `tvl find` (see textdoc.h).
#include "textdoc.h"

#include <vector>

#include "container/docfile.h"
#include "platform/utf.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textcache.h"
#include "text/textsearch.h"

namespace tvl::cli {

// Closes the document before the container file it was opened from; the file is closed only if
// Open got that far.
ServiceDocument::~ServiceDocument() {
    CloseDocument(doc);
    if (file) DocFileClose(file);
}

ErrorCode ServiceDocument::Open(const std::string& path) {
    ErrorCode err = ERR_NONE;
    file = DocFileOpenUtf8(path.c_str(), &err);
    // If OpenDocument fails below, `file` stays open and the destructor closes it.
    if (!file) return err;
    doc = OpenDocument(file, &err);
    return doc ? ERR_NONE : err;
}

uint16_t ServiceDocument::PageCount() const { return GetPageCount(doc); }

std::string Utf8Of(const uint16_t* units, size_t count) {
    // Each UTF-16 unit yields at most 3 UTF-8 bytes, so 2 units get a 10-byte buffer; the result
    // is then trimmed to what was written.
    std::string out(count * 3 + 4, '\0');
    const uint16_t* s = units;
    uint8_t* t = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&s, units + count, &t, t + out.size(), Lenient);
    out.resize(size_t(t - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

std::u16string Utf16Of(const std::string& text) {
    std::u16string out;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = s + text.size();
    // Converts in chunks of 256 units, appending each chunk as it fills.
    while (s < end) {
        uint16_t buf[256];
        uint16_t* t = buf;
        ConversionResult r = Utf8ToUtf16(&s, end, &t, buf + 256, Lenient);
        out.append(reinterpret_cast<char16_t*>(buf), size_t(t - buf));
        // On an illegal or truncated sequence, emits U+FFFD, steps over one byte and resumes, so
        // "a\xFFb" gives 'a', U+FFFD, 'b'.
        if (r == SourceIllegal || r == SourceExhausted) {
            out.push_back(u'\uFFFD');
            ++s;
        }
    }
    return out;
}

ErrorCode RangeUtf8(Document* doc, const AnchorRange& range, std::string* out) {
    uint32_t length = 0;
    // A first call with no buffer only asks for the length; the second gets one extra unit of
    // room.
    ErrorCode err = RangeText(doc, nullptr, &range, nullptr, &length);
    if (err != ERR_NONE) return err;
    std::vector<uint16_t> units(size_t(length) + 1);
    uint32_t room = length + 1;
    err = RangeText(doc, nullptr, &range, units.data(), &room);
    if (err != ERR_NONE) return err;
    *out = Utf8Of(units.data(), room);
    return ERR_NONE;
}

ErrorCode PageUtf8(Document* doc, uint16_t index, std::string* out) {
    AnchorRange whole{};
    whole.kind = kAnchorText;
    whole.valid = 1;
    whole.start = AnchorPosition{int16_t(index), 0, 0, 0, 0, 0};
    // kAnchorEnd in block and glyph stretches the range to the end of the page.
    whole.end = AnchorPosition{int16_t(index), kAnchorEnd, kAnchorEnd, 0, 0, 0};
    return RangeUtf8(doc, whole, out);
}

ErrorCode FlowedPageUtf8(Page* page, std::string* out) {
    // A zero horizontal resolution is taken to mean the page has no reflowed content.
    if (!page || page->reflowed.header.resX == 0) return ERR_BAD_DATA;
    TextCache cache{};
    ErrorCode err = ExtractPageText(&cache, &page->reflowed);
    if (err == ERR_NONE) {
        // pageNumber counts from 1 and anchors from 0, so page 3 gives index 2.
        const int16_t index = int16_t(page->reflowed.pageNumber - 1);
        AnchorRange whole{};
        whole.kind = kAnchorText;
        whole.valid = 1;
        whole.start = AnchorPosition{index, 0, 0, 0, 0, 0};
        whole.end = AnchorPosition{index, kAnchorEnd, kAnchorEnd, 0, 0, 0};
        uint32_t length = 0;
        err = PageRangeText(&cache, &whole, nullptr, &length);
        if (err == ERR_NONE) {
            std::vector<uint16_t> units(size_t(length) + 1);
            uint32_t room = length + 1;
            err = PageRangeText(&cache, &whole, units.data(), &room);
            if (err == ERR_NONE) *out = Utf8Of(units.data(), room);
        }
    }
    // Runs on every path, so the cache is freed after an error too.
    TextCacheFree(&cache);
    return err;
}

}  // namespace tvl::cli
