// `tvl dump FILE --page N [--json]`: a page's content as the cursors walk it:
// blocks, items, lines, words, characters (every drawing pass), shape runs,
// decorations and image placements, in page units.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "container/docfile.h"
#include "container/valuestream.h"
#include "content/cursors.h"
#include "services/docservices.h"

namespace tvl::cli {
namespace {

// A tiny tree printed either as JSON or as indented text.
struct Node {
    std::string key;                 // member name (empty inside arrays)
    // AddText stores a JSON-quoted string, so even an empty text is `""` and never mistaken for an
    // object or array.
    std::string value;               // scalar, already formatted; empty for objects and arrays
    bool array = false;
    std::vector<Node> children;
    // The returned reference is valid only until the same parent gains another child, since
    // push_back can move the vector.
    Node& Add(const std::string& k, long v) { return children.push_back({k, std::to_string(v), false, {}}), children.back(); }
    Node& AddText(const std::string& k, const std::string& v) {
        return children.push_back({k, JsonString(v), false, {}}), children.back();
    }
    Node& AddBox(const std::string& k, const Box& b) {
        Node n{k, "", true, {}};
        // A box is an array of four scalars: left, top, right, bottom.
        for (int v : {b.left, b.top, b.right, b.bottom}) n.children.push_back({"", std::to_string(v), false, {}});
        return children.push_back(n), children.back();
    }
    Node& Child(const std::string& k, bool isArray) { return children.push_back({k, "", isArray, {}}), children.back(); }
};

void PrintJson(const Node& n, std::string* out) {
    // Array elements have no key, so only their value or body is written.
    if (!n.key.empty()) *out += JsonString(n.key) + ": ";
    if (!n.value.empty()) {
        *out += n.value;
        return;
    }
    *out += n.array ? "[" : "{";
    for (size_t i = 0; i < n.children.size(); ++i) {
        if (i) *out += ", ";
        PrintJson(n.children[i], out);
    }
    *out += n.array ? "]" : "}";
}

// Text: scalars and boxes on their parent's line, nested objects below it.
// Array elements are named by their array, without the plural "s".
void PrintText(const Node& n, int depth, const std::string& label, std::string* out) {
    std::string line(size_t(depth) * 2, ' ');
    line += n.key.empty() ? label : n.key;
    std::vector<const Node*> nested;
    for (const Node& c : n.children) {
        // Empty arrays and arrays of scalars count as scalar arrays; up to four are written
        // inline, e.g. box=(10,20,110,40), longer ones go on lines below.
        bool scalarArray = c.array && (c.children.empty() || !c.children[0].value.empty());
        if (!c.value.empty()) {
            line += " " + c.key + "=" + c.value;
        } else if (scalarArray && c.children.size() <= 4) {
            line += " " + c.key + "=(";
            for (size_t i = 0; i < c.children.size(); ++i) line += (i ? "," : "") + c.children[i].value;
            line += ")";
        } else {
            nested.push_back(&c);
        }
    }
    *out += line + "\n";
    for (const Node* c : nested) {
        // Elements are labelled by their array's key without its last letter, "lines" giving
        // "line" and "characters" giving "character"; a keyless array gives "-".
        const std::string one = c->key.empty() ? "-" : c->key.substr(0, c->key.size() - 1);
        if (c->array)
            for (const Node& e : c->children) PrintText(e, depth + 1, one, out);
        else
            PrintText(*c, depth + 1, one, out);
    }
}

uint16_t CurrentValue(const ValueStream& s) {
    // Reads from a copy so the cursor's own stream is not advanced; 0 when the stream has no
    // operations or the read fails.
    ValueStream copy = s;
    uint16_t v = 0;
    return copy.operations && StreamValue(&copy, &v) == ERR_NONE ? v : 0;
}

void AddElement(Node* parent, ElementCursor* e, int16_t pass, bool withPass) {
    Node& n = parent->Child("", false);
    n.Add("x", ElementX(e));
    n.Add("y", ElementY(e));
    // The glyph number of the element itself; an overlay's own glyph is
    // resolved inside the cursor and shows only through its shape's position.
    if (pass == 0) n.Add(e->elementKind == kElementChar ? "glyph" : "shape", CurrentValue(e->glyphStream));
    n.Add("colour", ElementColour(e));
    // Only characters carry a pass; shapes and decorations are added without one.
    if (withPass) n.Add("pass", pass);
}

void DumpText(ItemCursor* it, Node* item) {
    item->AddText("kind", "text");
    item->AddBox("box", TextItemBox(it));
    item->Add("textSize", ItemTextSize(it));
    const int passes = ItemPassCount(it);
    item->Add("passCount", passes);
    Node& lines = item->Child("lines", true);
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{};
    // Lines and words once; characters per pass, the way they are drawn.
    for (uint32_t li = it->linesBefore; li < uint32_t(it->linesBefore) + it->lineCount; ++li) {
        // Line and word geometry is read at pass 0.
        it->pass = 0;
        SeekLine(it, &line, uint16_t(li));
        Node& ln = lines.Child("", false);
        ln.AddBox("box", line.line ? line.line->box : Box{});
        ln.Add("baseline", line.line ? line.line->baseline : 0);
        Node& words = ln.Child("words", true);
        for (uint32_t wi = line.wordsBefore; wi < uint32_t(line.wordsBefore) + line.wordCount; ++wi) {
            SeekWord(&line, &word, uint16_t(wi));
            Node& wn = words.Child("", false);
            wn.AddBox("box", word.box ? *word.box : Box{});
            wn.Add("flags", WordFlags(&word));
            Node& chars = wn.Child("characters", true);
            const uint16_t first = word.charsBefore, count = word.charCount;
            // For each pass the line and word are re-sought with the item set to that pass, and
            // only the characters drawn in that pass are kept, so a character drawn twice is
            // listed under both passes.
            for (int pass = 0; pass < passes; ++pass) {
                it->pass = int16_t(pass);
                LineCursor l{};
                WordCursor w{};
                SeekLine(it, &l, uint16_t(li));
                SeekWord(&l, &w, uint16_t(wi));
                ch.flags = 0;
                for (uint32_t ci = first; ci < uint32_t(first) + count; ++ci) {
                    SeekChar(&w, &ch, uint16_t(ci));
                    if (ch.pass == pass) AddElement(&chars, &ch, int16_t(pass), true);
                }
            }
        }
    }
    // Leaves the item at pass 0 after the last per-pass seek.
    it->pass = 0;
}

std::string RunDump(const std::string& path, long pageNumber, bool json, int* code) {
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    Document* doc = file ? OpenDocument(file, &err) : nullptr;
    Page* page = nullptr;
    PageInfo info{};
    std::string failure;
    // Only the upper bound is checked here; RunDumpCommand has already refused pages below 1.
    if (doc && pageNumber > GetPageCount(doc)) {
        err = ERR_BAD_DATA;
        failure = "no page " + std::to_string(pageNumber) + "; the document has " + std::to_string(GetPageCount(doc)) +
                  " pages";
    } else if (doc) {
        // LoadPage takes a page index from 0.
        page = LoadPage(doc, uint16_t(pageNumber - 1), &info, &err);
    }
    std::string out;
    if (page) {
        PageContent* pc = &page->laidOut;
        Node root;
        root.AddText("file", path);
        root.Add("page", pageNumber);
        root.Add("width", info.width);
        root.Add("height", info.height);
        root.Add("resX", info.resX);
        root.Add("resY", info.resY);
        root.Add("colourTable", pc->header.colourTable);
        Node& blocks = root.Child("blocks", true);
        BlockCursor block{};
        ItemCursor it{};
        ElementCursor el{};
        for (uint16_t b = 0; b < pc->header.blockCount; ++b) {
            OpenBlock(pc, &block, b);
            Node& bn = blocks.Child("", false);
            bn.Add("index", b);
            bn.AddBox("box", block.box ? *block.box : Box{});
            bn.Add("readingOrder", BlockOrder(&block));
            bn.Add("background", BlockBackground(&block));
            Node& items = bn.Child("items", true);
            // Items are walked until the cursor no longer has kCursorOn set.
            for (FirstItem(&block, &it); it.flags & kCursorOn; NextItem(&block, &it)) {
                Node& in = items.Child("", false);
                if (it.kind == TextItem) {
                    DumpText(&it, &in);
                } else if (it.kind == ShapeRun) {
                    in.AddText("kind", "shapeRun");
                    in.AddBox("box", it.shapeRunBox ? *it.shapeRunBox : Box{});
                    Node& shapes = in.Child("shapes", true);
                    el.flags = 0;
                    for (uint32_t s = it.shapesBefore; s < uint32_t(it.shapesBefore) + it.shapeCount; ++s) {
                        SeekShape(&it, &el, uint16_t(s));
                        AddElement(&shapes, &el, 0, false);
                    }
                } else if (it.kind == DecorationRun) {
                    in.AddText("kind", "decorationRun");
                    in.Add("line", ItemDecorationLine(&it));
                    Node& decos = in.Child("decorations", true);
                    el.flags = 0;
                    for (uint32_t s = it.decorationsBefore; s < uint32_t(it.decorationsBefore) + it.decorationCount;
                         ++s) {
                        SeekDecoration(&it, &el, uint16_t(s));
                        AddElement(&decos, &el, 0, false);
                    }
                } else if (it.kind == ImageItem) {
                    in.AddText("kind", "image");
                    in.AddBox("box", ImageBox(&it));
                    // Placement fields are written only when the item has an image entry.
                    if (const ImagePlacement* p = it.imageEntry) {
                        in.Add("x", p->x);
                        in.Add("y", p->y);
                        in.Add("image", p->image);
                        in.Add("outline", p->outline);
                        in.Add("flags", p->flags);
                    }
                } else if (it.kind == MarkerItem) {
                    in.AddText("kind", "marker");
                } else {
                    in.AddText("kind", "unknown");
                    in.Add("value", it.kind);
                }
            }
        }
        if (json) {
            PrintJson(root, &out);
            out += "\n";
        } else {
            PrintText(root, 0, "page", &out);
        }
    }
    // Cleanup runs on every path, including those where the page, document or file was never
    // opened.
    UnloadPage(page);
    CloseDocument(doc);
    DocFileClose(file);
    // Failure gives the error code and either the page-range message or the error text.
    if (!page) {
        *code = err;
        return failure.empty() ? ErrorText(err, path) : failure;
    }
    *code = 0;
    return out;
}

int RunDumpCommand(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"page"}, {"json"}, &args, &error)) return UsageError("dump", error);
    if (args.positional.size() != 1) return UsageError("dump", "expected one FILE");
    if (!args.Has("page")) return UsageError("dump", "missing --page N");
    char* end = nullptr;
    const std::string pageText = args.Value("page");
    // `*end` catches trailing characters such as "3a"; the 65535 limit keeps the later uint16_t
    // cast in range.
    long pageNumber = std::strtol(pageText.c_str(), &end, 10);
    if (pageText.empty() || *end || pageNumber < 1 || pageNumber > 65535)
        return UsageError("dump", "--page wants a page number from 1");
    int code = 0;
    std::string text = RunDump(args.positional[0], pageNumber, args.Has("json"), &code);
    // A nonzero code means `text` holds the error message instead of the dump.
    if (code != 0) return Fail(args.positional[0], text, code);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

const TvlCommandRegistration kRegister({
    "dump",
    "dump FILE --page N [--json]",
    "a page's blocks, items, lines, words, characters, shapes",
    "Walks one page (numbered from 1) as the renderer does and prints its blocks\n"
    "with their boxes and items: text items with lines (box, baseline), words (box)\n"
    "and characters (position, glyph, colour, drawing pass); shape runs and\n"
    "decorations with their positions; image placements. Page units.\n\n"
    "  --page N   the page\n"
    "  --json     one JSON object on standard output\n",
    &RunDumpCommand,
});

}  // namespace
}  // namespace tvl::cli
