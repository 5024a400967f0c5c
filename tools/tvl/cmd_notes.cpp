// `tvl notes FILE [--json]`: the document's notes and highlights, page by page.
#include <cstdio>
#include <string>
#include <vector>

#include "annotext.h"
#include "command.h"
#include "container/docfile.h"
#include "loading/comments.h"
#include "platform/utf.h"
#include "services/annotservices.h"
#include "services/docservices.h"

namespace tvl::cli {

namespace {

// A comment to list: its id, whose low 16 bits are the number shown, and the page it is listed
// under.
struct Listed {
    uint32_t id;
    int page;  // from 0
};

// Every live comment once: page by page in chain order, then any a chain does
// not reach (a file may hold such), by their anchor's page.
std::vector<Listed> AllComments(const Document* doc) {
    std::vector<Listed> out;
    const CommentStore* s = doc->comments.store;
    if (!s) return out;
    // seen is indexed by those low 16 bits. A chain that comes back to a number already listed
    // stops there, and steps caps each chain at entryCount links, so a looping chain still ends.
    std::vector<bool> seen(s->mapSlots + 1, false);
    for (uint16_t p = 0; p < s->pageCount; ++p) {
        // CommentOnPage is called with 1 and 0 for a page's first comment and with 2 and the
        // current id for the one after it. An id of 0 ends the chain.
        uint32_t id = CommentOnPage(doc, 1, p, 0);
        for (uint32_t steps = 0; id && steps < s->entryCount; ++steps) {
            const uint32_t n = id & 0xFFFFu;
            if (n < seen.size() && seen[n]) break;
            if (n < seen.size()) seen[n] = true;
            out.push_back({id, p});
            id = CommentOnPage(doc, 2, p, id);
        }
    }
    // A second pass goes over every stored entry. An entry is added only when CommentById still
    // finds it and its number is nonzero and was not seen in the chains. It is listed under its
    // anchor's start page.
    for (uint32_t i = 0; i < s->entryCount; ++i) {
        const CommentEntry* c = CommentAt(s, i);
        if (!c || !CommentById(s, c->id)) continue;
        const uint32_t n = c->id & 0xFFFFu;
        if (n == 0 || (n < seen.size() && seen[n])) continue;
        out.push_back({c->id, c->anchor.start.page});
    }
    return out;
}

// Prints the comments AllComments gathers, as text lines or as one JSON object. A comment that
// GetComment cannot read is skipped.
int RunNotes(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {}, {"json"}, &args, &error)) return UsageError("notes", error);
    if (args.positional.size() != 1) return UsageError("notes", "expected one FILE");
    const std::string& path = args.positional[0];

    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return Fail(path, ErrorText(err, path), err);
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        return Fail(path, ErrorText(err, path), err);
    }
    const std::vector<Listed> list = AllComments(doc);
    const bool json = args.Has("json");
    std::string out = json ? "{\"file\": " + JsonString(path) + ", \"comments\": [" : "";
    bool firstItem = true;
    for (const Listed& l : list) {
        CommentFields f{};
        if (GetComment(doc, l.id, &f) != ERR_NONE) continue;
        const std::string title = Utf8FromUnits(f.title, f.titleUnits);
        std::string text = Utf8FromUnits(f.text, f.textUnits);
        if (f.commentType == kCommentHighlight) {
            // The highlighted text as the page shows it, when it can be read.
            std::string shown;
            if (HighlightedText(doc, f.anchor, &shown)) text = shown;
        }
        if (json) {
            if (!firstItem) out += ", ";
            // title is null only when there is no title pointer. text is null only when there is
            // neither a text pointer nor page text from a highlight.
            out += "{\"number\": " + std::to_string(l.id & 0xFFFFu) + ", \"id\": " + std::to_string(f.id) +
                   ", \"commentType\": " + std::to_string(f.commentType) +
                   ", \"commentFlags\": " + std::to_string(f.commentFlags) +
                   ", \"title\": " + (f.title ? JsonString(title) : "null") +
                   ", \"text\": " + (f.text || !text.empty() ? JsonString(text) : "null") +
                   ", \"colour\": " + std::to_string(f.colour) + ", \"created\": " + std::to_string(f.created) +
                   ", \"next\": " + std::to_string(f.next) + ", \"anchor\": " + AnchorJson(f.anchor) + "}";
        } else {
            out += std::to_string(l.page + 1) + "  " + (f.commentType == kCommentHighlight ? "highlight" : "note") +
                   "  \"" + title + "\"  " + text + "\n";
        }
        // firstItem is cleared only after an item was written, so skipped comments add no stray
        // commas.
        firstItem = false;
    }
    if (json) {
        // pageTable gives each page's first chain entry by number, or null for a page with none.
        // Without a comment store it is empty.
        out += "], \"pageTable\": [";
        const CommentStore* s = doc->comments.store;
        for (uint16_t p = 0; s && p < s->pageCount; ++p) {
            if (p) out += ", ";
            const uint32_t first = CommentOnPage(doc, 1, p, 0);
            out += first ? std::to_string(first & 0xFFFFu) : "null";
        }
        out += "]}\n";
    }
    // Output is written before the document closes, and once the document is open this command
    // always returns kExitOk.
    std::fputs(out.c_str(), stdout);
    CloseDocument(doc);
    DocFileClose(file);
    return kExitOk;
}

const TvlCommandRegistration registration({
    "notes", "notes FILE [--json]", "the notes and highlights, by page",
    "Lists every note and highlight of the document, page by page:\n"
    "  PAGE  note|highlight  \"TITLE\"  TEXT\n"
    "(a highlight's text is the text it covers on the page).\n\n"
    "Options:\n"
    "  --json       one JSON object: \"comments\", an array of {number, id,\n"
    "               commentType (1 highlight, 2 note), commentFlags, title,\n"
    "               text, colour (0xRRGGBB as a number), created (seconds since\n"
    "               1970), next, anchor (page index from 0)}, and \"pageTable\",\n"
    "               each page's first comment number or null\n"
    "  -h, --help   this help\n",
    &RunNotes});

}  // namespace
}  // namespace tvl::cli
