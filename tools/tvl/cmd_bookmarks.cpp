// `tvl bookmarks FILE [--json]`: the document and personal bookmark trees.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "loaded.h"
#include "loading/bookmarkrecord.h"
#include "platform/utf.h"

namespace tvl::cli {
namespace {

// One bookmark with its children, rebuilt from the flat walk below.
struct Node {
    std::string name;
    int linkType = 0;
    // Set only for link type 2 with a valid anchor.
    int page = 0;  // 1-based target page of a position link, 0 for none
    std::string address;
    std::vector<Node> children;
};

// The same conversion as Utf8FromUnits, with three bytes reserved per unit; a missing or empty
// string gives "".
std::string Utf8Of(const BookmarkSet& set, uint32_t ref) {
    uint32_t units = 0;
    const uint16_t* text = BookmarkString(&set, ref, &units);
    if (!text || units == 0) return {};
    std::string out(units * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(dst - reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

struct Collect {
    const BookmarkSet* set;
    // Filled by Visit in the order BookmarkWalk calls it.
    std::vector<std::pair<Node, uint32_t>> visits;  // node and depth, in walk order
};

// Nesting deeper than this is shown at this depth: a file can chain thousands
// of bookmarks into one branch, and the printers below recurse per level.
constexpr uint32_t kMaxShownDepth = 100;

bool Visit(void* context, const BookmarkEntry* e, uint32_t depth) {
    Collect* c = static_cast<Collect*>(context);
    // Visits deeper than 100 all get depth 100, so Children lists them as siblings at that level
    // instead of recursing further.
    if (depth > kMaxShownDepth) depth = kMaxShownDepth;
    Node n;
    n.name = Utf8Of(*c->set, e->name);
    n.linkType = e->linkType;
    if (e->linkType == 1) n.address = Utf8Of(*c->set, e->address);
    // The anchor's first field is a page index from 0, so index 4 is shown as page 5.
    if (e->linkType == 2 && e->anchorValid) n.page = e->anchorStart[0] + 1;
    c->visits.push_back({std::move(n), depth});
    return true;
}

// Rebuilds the nesting from the depth-first visits: the children of the visit
// at `at` (depth d) are the following visits of depth d + 1 up to the next one
// of depth d or less.
std::vector<Node> Children(std::vector<std::pair<Node, uint32_t>>& visits, size_t& at, uint32_t depth) {
    std::vector<Node> out;
    // For depths 1, 2, 2, 1 the first node takes both depth-2 visits as children and the loop then
    // returns to the second depth-1 node.
    while (at < visits.size() && visits[at].second == depth) {
        Node n = std::move(visits[at].first);
        ++at;
        n.children = Children(visits, at, depth + 1);
        out.push_back(std::move(n));
    }
    return out;
}

ErrorCode Tree(const BookmarkSet& set, std::vector<Node>* out) {
    Collect c{&set, {}};
    ErrorCode err = BookmarkWalk(&set, &Visit, &c);
    if (err != ERR_NONE) return err;
    size_t at = 1;  // visit 0 is the root
    *out = Children(c.visits, at, 1);
    return ERR_NONE;
}

std::string Target(const Node& n) {
    switch (n.linkType) {
        case 1: return n.address;
        // A page link without a valid anchor has page 0 and prints with no target.
        case 2: return n.page > 0 ? "page " + std::to_string(n.page) : "";
        case 3: return "first page";
        case 4: return "last page";
        case 5: return "previous page";
        case 6: return "next page";
        default: return "";
    }
}

void PrintText(const std::vector<Node>& nodes, int indent) {
    for (const Node& n : nodes) {
        std::string target = Target(n);
        // "%*s" with an empty string prints `indent` spaces; the arrow appears only when there is
        // a target.
        std::printf("%*s%s%s%s\n", indent, "", n.name.c_str(), target.empty() ? "" : "  -> ", target.c_str());
        PrintText(n.children, indent + 2);
    }
}

std::string Json(const std::vector<Node>& nodes) {
    std::string s = "[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (i) s += ", ";
        s += "{\"name\": " + JsonString(n.name) + ", \"linkType\": " + std::to_string(n.linkType);
        // "page" only for a known page, "address" only for link type 1.
        if (n.page > 0) s += ", \"page\": " + std::to_string(n.page);
        if (n.linkType == 1) s += ", \"address\": " + JsonString(n.address);
        s += ", \"children\": " + Json(n.children) + "}";
    }
    return s + "]";
}

int RunBookmarks(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {}, {"json"}, &args, &error)) return UsageError("bookmarks", error);
    if (args.positional.size() != 1) return UsageError("bookmarks", "expected one FILE");
    const std::string& path = args.positional[0];

    LoadedDocument loaded;
    ErrorCode err = loaded.Open(path);
    std::vector<Node> document, personal;
    // The personal tree is built only if the document tree succeeded; the first error ends the
    // command.
    if (err == ERR_NONE) err = Tree(loaded.doc.docBookmarks, &document);
    if (err == ERR_NONE) err = Tree(loaded.doc.personalBookmarks, &personal);
    if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);

    if (args.Has("json")) {
        std::printf("{\"file\": %s, \"document\": %s, \"personal\": %s}\n", JsonString(path).c_str(),
                    Json(document).c_str(), Json(personal).c_str());
    } else {
        // Counts exclude the root visit, matching the trees printed below.
        std::printf("Document bookmarks: %u\n", BookmarkCountWithoutRoot(loaded.doc.docBookmarks));
        PrintText(document, 2);
        std::printf("Personal bookmarks: %u\n", BookmarkCountWithoutRoot(loaded.doc.personalBookmarks));
        PrintText(personal, 2);
    }
    return kExitOk;
}

const TvlCommandRegistration registration({
    "bookmarks", "bookmarks FILE [--json]", "document and personal bookmark trees",
    "Shows the document's bookmark trees: the bookmarks that came with the\n"
    "document and the personal bookmarks saved by the viewer, each with its\n"
    "target (a page, a web address, or first/last/previous/next page).\n\n"
    "Options:\n"
    "  --json       one JSON object on standard output: \"document\" and\n"
    "               \"personal\", arrays of {name, linkType, page | address,\n"
    "               children}\n"
    "  -h, --help   this help\n",
    &RunBookmarks});

}  // namespace
}  // namespace tvl::cli
