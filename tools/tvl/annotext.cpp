// Page text for the annotation subcommands (see annotext.h).
#include "annotext.h"

#include "platform/utf.h"

namespace tvl::cli {

std::string Utf8FromUnits(const uint16_t* text, uint32_t units) {
    if (!text || units == 0) return {};
    std::string out(size_t(units) * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

std::vector<uint16_t> UnitsFromUtf8(const std::string& s) {
    std::vector<uint16_t> out(s.size() + 1);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(s.data());
    uint16_t* dst = out.data();
    Utf8ToUtf16(&src, src + s.size(), &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - out.data()));
    return out;
}

std::string AnchorJson(const AnchorRange& a) {
    auto pos = [](const AnchorPosition& p) {
        return "{\"page\": " + std::to_string(p.page) + ", \"block\": " + std::to_string(p.block) +
               ", \"glyph\": " + std::to_string(p.glyph) + ", \"x\": " + std::to_string(p.x) +
               ", \"y\": " + std::to_string(p.y) + "}";
    };
    return "{\"kind\": " + std::to_string(a.kind) + ", \"valid\": " + std::to_string(a.valid) +
           ", \"start\": " + pos(a.start) + ", \"end\": " + pos(a.end) + "}";
}


bool HighlightedText(Document*, const AnchorRange&, std::string*) { return false; }

bool FindOnPage(Document*, uint16_t, const std::string&, AnchorRange*, std::string*, ErrorCode* err) {
    *err = ERR_NONE;
    return false;
}

}  // namespace tvl::cli
