// `tvl links FILE [--page N] [--json]`: the links of one page or of every page,
// as the engine holds them after loading the page.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "container/docfile.h"
#include "content/links.h"
#include "platform/utf.h"
#include "services/docservices.h"
#include "services/linkservices.h"

namespace tvl::cli {
namespace {

// Accepts only a whole decimal number from 1 to 65535. "3x", "0" and an empty value fail and leave
// out untouched.
bool ParsePageNumber(const std::string& s, long* out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 1 || v > 65535) return false;
    *out = v;
    return true;
}

// Three UTF-8 bytes are enough for each UTF-16 unit (a surrogate pair's two units give four), so
// the buffer cannot be outgrown; it is then cut to what was written. Null text or zero units give
// an empty string.
std::string Utf8Of(const uint16_t* text, uint32_t units) {
    if (!text || units == 0) return {};
    std::string out(size_t(units) * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// The six fields as a JSON array, in the order the help text documents: page from 0, block, glyph,
// x, y, spare.
std::string PositionJson(const AnchorPosition& p) {
    return "[" + std::to_string(p.page) + ", " + std::to_string(p.block) + ", " + std::to_string(p.glyph) + ", " +
           std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.spare) + "]";
}

// valid goes out as its number, not as true or false.
std::string AnchorJson(const AnchorRange& a) {
    return "{\"kind\": " + std::to_string(a.kind) + ", \"valid\": " + std::to_string(a.valid) +
           ", \"start\": " + PositionJson(a.start) + ", \"end\": " + PositionJson(a.end) + "}";
}

// Prefers the rectangle when LinkAreaBox gives one, shown as [left, top, right, bottom]. A text
// area shows as block:glyph-block:glyph, such as "text 2:5-2:17", and a graphic by its start only.
// Anything else is "none".
std::string AreaText(const AnchorRange& a) {
    int16_t box[4];
    if (LinkAreaBox(a, box))
        return "[" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " + std::to_string(box[2]) + ", " +
               std::to_string(box[3]) + "]";
    if (a.kind == kAnchorText)
        return "text " + std::to_string(a.start.block) + ":" + std::to_string(a.start.glyph) + "-" +
               std::to_string(a.end.block) + ":" + std::to_string(a.end.glyph);
    if (a.kind == kAnchorGraphic)
        return "graphic " + std::to_string(a.start.block) + ":" + std::to_string(a.start.glyph);
    return "none";
}

// Page targets are shown from 1. A target that is not valid, or has a negative page, prints
// "nowhere", and an unknown type prints its number.
std::string Destination(const LinkInfo& l) {
    switch (l.linkType) {
        case kLinkWeb: return Utf8Of(l.address, l.addressUnits);
        case kLinkPosition:
            return l.target.valid && l.target.start.page >= 0 ? "page " + std::to_string(l.target.start.page + 1)
                                                              : "nowhere";
        case kLinkFirstPage: return "first page";
        case kLinkLastPage: return "last page";
        case kLinkPreviousPage: return "previous page";
        case kLinkNextPage: return "next page";
        default: return "link type " + std::to_string(l.linkType);
    }
}

// address is null when the link has no address pointer, and rect is added only when the area is a
// rectangle.
std::string LinkJson(uint16_t number, const LinkInfo& l) {
    std::string s = "{\"number\": " + std::to_string(number) + ", \"linkType\": " + std::to_string(l.linkType) +
                    ", \"address\": " + (l.address ? JsonString(Utf8Of(l.address, l.addressUnits)) : "null") +
                    ", \"area\": " + AnchorJson(l.area) + ", \"target\": " + AnchorJson(l.target) +
                    ", \"viewMode\": " + std::to_string(l.viewMode) + ", \"zoom\": " + std::to_string(l.zoom) +
                    ", \"rotation\": " + std::to_string(l.rotation) +
                    ", \"viewFlags\": " + std::to_string(l.viewFlags);
    int16_t box[4];
    if (LinkAreaBox(l.area, box))
        s += ", \"rect\": [" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
             std::to_string(box[2]) + ", " + std::to_string(box[3]) + "]";
    return s + "}";
}

// Opens the document, walks one page or all of them, and lists each page's links from number 1 up.
// Nothing reaches stdout until every page has loaded.
int RunLinks(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"page"}, {"json"}, &args, &error)) return UsageError("links", error);
    if (args.positional.size() != 1) return UsageError("links", "expected one FILE");
    // only stays 0 without --page, and 0 means every page.
    long only = 0;
    if (args.Has("page") && !ParsePageNumber(args.Value("page"), &only))
        return UsageError("links", "--page wants a page number from 1");
    const std::string& path = args.positional[0];
    const bool json = args.Has("json");

    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return Fail(path, ErrorText(err, path), err);
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        return Fail(path, ErrorText(err, path), err);
    }
    const long count = GetPageCount(doc);
    // A --page beyond the last page is refused once the count is known, with an error naming the
    // file.
    if (only > count) {
        CloseDocument(doc);
        DocFileClose(file);
        return Fail(path, "no page " + std::to_string(only) + "; the document has " + std::to_string(count) + " pages",
                    ERR_BAD_DATA);
    }
    // Everything is collected first, so that a page failing half way prints
    // nothing but the error.
    std::string out;
    // With --page 4 the loop runs once, for p = 4; otherwise it runs from 1 through count. A
    // document with no pages prints {"pages": []} in JSON and nothing otherwise.
    for (long p = only ? only : 1; p <= (only ? only : count); ++p) {
        // LoadPage takes an index from 0, and no PageInfo is needed here.
        Page* page = LoadPage(doc, uint16_t(p - 1), nullptr, &err);
        if (!page) {
            CloseDocument(doc);
            DocFileClose(file);
            return Fail(path, "page " + std::to_string(p) + ": " + ErrorText(err, path), err);
        }
        std::string links;
        // Numbers start at 1, which leaves out link 0. The count is read again on each pass, and a
        // link that cannot be read ends this page's list without an error.
        for (uint16_t n = 1; n < GetLinkCount(page); ++n) {
            LinkInfo l{};
            if (GetLinkAt(page, n, &l) != ERR_NONE) break;
            if (json) {
                links += (links.empty() ? "" : ", ") + LinkJson(n, l);
            } else {
                links += std::to_string(p) + "  " + AreaText(l.area) + "  \u2192 " + Destination(l) + "\n";
            }
        }
        UnloadPage(page);
        // In JSON every page gets an entry, even one with no links; plain output adds only link
        // lines.
        if (json)
            out += std::string(out.empty() ? "" : ", ") + "{\"page\": " + std::to_string(p) + ", \"links\": [" + links +
                   "]}";
        else
            out += links;
    }
    CloseDocument(doc);
    DocFileClose(file);
    if (json)
        std::printf("{\"pages\": [%s]}\n", out.c_str());
    else
        std::fputs(out.c_str(), stdout);
    return kExitOk;
}

const TvlCommandRegistration registration({
    "links", "links FILE [--page N] [--json]", "the links of a page or of every page",
    "Lists the links of one page (--page N, from 1) or of every page, one line\n"
    "each: PAGE  AREA  \u2192 DESTINATION (a web address, \"page N\", \"first page\",\n"
    "\"last page\", \"previous page\" or \"next page\"). AREA is a rectangle\n"
    "[left, top, right, bottom] in page units, or the text or graphic it covers.\n"
    "Link 0, which only opens a page's links, is not listed.\n\n"
    "Options:\n"
    "  --page N     only page N\n"
    "  --json       one JSON object on standard output: {\"pages\": [{page,\n"
    "               links: [{number, linkType, address, area, target, viewMode,\n"
    "               zoom, rotation, viewFlags, rect}]}]}; area and target as the\n"
    "               engine holds them: {kind, valid, start, end}, each position\n"
    "               [page index from 0, block, glyph, x, y, spare]; rect only for\n"
    "               rectangle areas\n"
    "  -h, --help   this help\n",
    &RunLinks});

}  // namespace
}  // namespace tvl::cli
