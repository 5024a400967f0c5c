// Page text for the annotation subcommands (see annotext.h).
#include "annotext.h"

#include "platform/utf.h"
#include "services/textservices.h"
#include "text/textsearch.h"

namespace tvl::cli {

std::string Utf8FromUnits(const uint16_t* text, uint32_t units) {
    if (!text || units == 0) return {};
    // Three UTF-8 bytes per UTF-16 unit always suffice: a single unit encodes to at most three
    // bytes, and a surrogate pair needs four bytes from two units, which have six reserved.
    std::string out(size_t(units) * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    // The converter moves `dst` past the last byte it wrote, so the resize below keeps exactly the
    // converted text and drops the unused reserve.
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

std::vector<uint16_t> UnitsFromUtf8(const std::string& s) {
    // A UTF-8 sequence of n bytes never yields more than n UTF-16 units, so one unit per byte plus
    // one spare is always enough; the resize trims to what was written, so no terminator is kept.
    std::vector<uint16_t> out(s.size() + 1);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(s.data());
    uint16_t* dst = out.data();
    Utf8ToUtf16(&src, src + s.size(), &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - out.data()));
    return out;
}

std::string AnchorJson(const AnchorRange& a) {
    // The form `tvl links` uses: each position as [page, block, glyph, x, y, spare].
    auto pos = [](const AnchorPosition& p) {
        return "[" + std::to_string(p.page) + ", " + std::to_string(p.block) + ", " + std::to_string(p.glyph) + ", " +
               std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.spare) + "]";
    };
    return "{\"kind\": " + std::to_string(a.kind) + ", \"valid\": " + std::to_string(a.valid) +
           ", \"start\": " + pos(a.start) + ", \"end\": " + pos(a.end) + "}";
}


namespace {

// Page text as one line: the "\r\n" that ends each text item becomes a space,
// and the ends are trimmed.
std::string OneLine(const std::vector<uint16_t>& units) {
    std::vector<uint16_t> flat;
    for (uint16_t u : units) {
        // Carriage returns are dropped and line feeds become spaces, so "ab\r\ncd" becomes "ab
        // cd".
        if (u == '\r') continue;
        flat.push_back(u == '\n' ? uint16_t(' ') : u);
    }
    std::string text = Utf8FromUnits(flat.data(), uint32_t(flat.size()));
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // Trims spaces at both ends, e.g. "  ab " gives first = 2 and last = 3, so substr(2, 2)
    // returns "ab"; all-space text returned empty above.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool HighlightedText(Document* doc, const AnchorRange& range, std::string* text) {
    if (range.kind != kAnchorText || !range.valid) return false;
    uint32_t length = 0;
    // A first call with no buffer only asks for the length; the second call gets a buffer one unit
    // larger, and `room` is then taken as the number of units to keep.
    if (RangeText(doc, nullptr, &range, nullptr, &length) != ERR_NONE) return false;
    std::vector<uint16_t> units(size_t(length) + 1);
    uint32_t room = length + 1;
    if (RangeText(doc, nullptr, &range, units.data(), &room) != ERR_NONE) return false;
    units.resize(room);
    *text = OneLine(units);
    return true;
}

bool FindOnPage(Document* doc, uint16_t page, const std::string& match, AnchorRange* range, std::string* text,
                ErrorCode* err) {
    *err = ERR_NONE;
    std::vector<uint16_t> pattern = UnitsFromUtf8(match);
    // An empty match is reported as "not found" with `err` still ERR_NONE.
    if (pattern.empty()) return false;
    // FindInPage gets only a pointer, so the pattern is ended with a 0 unit.
    pattern.push_back(0);
    AnchorRange r{};
    r.kind = kAnchorText;
    // The search starts at the first position of the requested page, so the first occurrence on
    // that page is found.
    r.start = r.end = AnchorPosition{int16_t(page), 0, 0, 0, 0, 0};
    *err = FindInPage(doc, nullptr, pattern.data(), kSearchMatchCase, &r);
    if (*err != ERR_NONE || !r.valid) return false;
    *range = r;
    // When the covered text cannot be read, the match string itself stands in as the highlight's
    // text.
    if (!HighlightedText(doc, r, text)) *text = match;
    return true;
}

}  // namespace tvl::cli
