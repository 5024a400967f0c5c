// `tvl annotate FILE ACTION ...`: adds, renames or removes a note, highlight
// or personal bookmark and saves the document with the atomic commit. When
// the document cannot take the change nothing is written.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "annotext.h"
#include "command.h"
#include "container/docfile.h"
#include "loading/comments.h"
#include "services/annotservices.h"
#include "services/docservices.h"

namespace tvl::cli {
namespace {

const char kName[] = "annotate";

// Owns the opened file and document for one run of Run, so every return path closes both, the
// document before the file it was opened from.
struct Open {
    DocFile* file = nullptr;
    Document* doc = nullptr;
    ~Open() {
        CloseDocument(doc);
        DocFileClose(file);
    }
};

std::string Unchanged(const std::string& why) { return why + "; nothing was changed"; }

// The message for a document that cannot keep the change.
std::string CannotStore(ErrorCode code, bool bookmarks) {
    // Maps the error from CanStoreBookmarks or CanStoreComments to a message; any code other than
    // the two named is reported as missing storage for the kind of annotation being changed.
    switch (code) {
        case ERR_FILE_WRITE: return Unchanged("the document is read-only");
        case ERR_NOT_VALID_FILE:
            return Unchanged("the document's format is older than 2.0 and cannot keep notes, highlights or bookmarks");
        default:
            return Unchanged(bookmarks ? "the document has no room for personal bookmarks (it holds no bookmark record)"
                                       : "the document has no room for notes and highlights (it holds no comment record)");
    }
}

bool ParsePage(const std::string& v, const Document* doc, uint16_t* index) {
    // Digits only and at most five of them, so std::stol cannot throw or overflow; "0" fails the n
    // < 1 test, and on a 3-page document "3" gives index 2 while "4" is rejected.
    if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::stol(v);
    if (n < 1 || n > GetPageCount(doc)) return false;
    *index = uint16_t(n - 1);
    return true;
}

bool ParseColour(std::string v, uint32_t* colour) {
    // A leading '#' is optional, so "#FFFF00" and "ffff00" both give 0xFFFF00; six hex digits
    // always fit in 24 bits.
    if (!v.empty() && v[0] == '#') v.erase(0, 1);
    if (v.size() != 6 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *colour = uint32_t(std::stoul(v, nullptr, 16));
    return true;
}

std::string TooLong(const char* what, const std::string& text) {
    // Used for both the byte limit and CommentTextFits failures, so the message gives the byte
    // count of the UTF-8 input.
    return Unchanged(std::string("the ") + what + " is " + std::to_string(text.size()) +
                     " bytes long; a note's title and text hold at most 32767 bytes (31999 characters) each");
}

int Run(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    // The first list names the options that take values; no bare flags are accepted.
    if (!ParseArgs(in, {"page", "text", "title", "colour", "match", "name", "parent", "to", "number"}, {}, &args, &error))
        return UsageError(kName, error);
    if (args.positional.size() != 2) return UsageError(kName, "expected FILE and an action");
    const std::string& path = args.positional[0];
    const std::string& action = args.positional[1];
    // Returns the first absent option as "--name", or an empty string when all are present.
    auto need = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (!args.Has(n)) return std::string("--") + n;
        return std::string();
    };
    std::string missing;
    // Each action's required options are checked here, and an unknown action is rejected before
    // the file is opened.
    if (action == "add-note") missing = need({"page", "text"});
    else if (action == "add-highlight") missing = need({"page", "match"});
    else if (action == "add-bookmark") missing = need({"name", "page"});
    else if (action == "rename-bookmark") missing = need({"name", "to"});
    else if (action == "delete-bookmark") missing = need({"name"});
    else if (action == "delete-note") missing = need({"number"});
    else return UsageError(kName, "unknown action '" + action + "'");
    if (!missing.empty()) return UsageError(kName, action + " needs " + missing);
    uint32_t colour = kDefaultCommentColour;
    // The colour is checked before the document is opened, so a bad value never reaches the file;
    // without --colour it stays kDefaultCommentColour.
    if (args.Has("colour") && !ParseColour(args.Value("colour"), &colour))
        return UsageError(kName, "--colour wants RRGGBB in hexadecimal, e.g. FFFF00");

    // Declared before the first failing return so its destructor closes whatever was opened on
    // every exit.
    Open o;
    ErrorCode err = ERR_NONE;
    o.file = DocFileOpenUtf8(path.c_str(), &err);
    if (!o.file) return Fail(path, ErrorText(err, path), err);
    o.doc = OpenDocument(o.file, &err);
    if (!o.doc) return Fail(path, ErrorText(err, path), err);
    Document* doc = o.doc;

    uint16_t page = 0;
    // The page is checked only when given: rename-bookmark, delete-bookmark and delete-note don't
    // need it and leave it at 0.
    if (args.Has("page") && !ParsePage(args.Value("page"), doc, &page))
        return Fail(path, Unchanged("no page " + args.Value("page") + "; the document has " +
                                    std::to_string(GetPageCount(doc)) + " pages"), ERR_BAD_DATA);
    // The three bookmark actions are the only ones whose names contain "bookmark"; they test
    // bookmark storage, all others comment storage.
    const bool bookmarkAction = action.find("bookmark") != std::string::npos;
    err = bookmarkAction ? CanStoreBookmarks(doc) : CanStoreComments(doc);
    if (err != ERR_NONE) return Fail(path, CannotStore(err, bookmarkAction), err);

    std::string done;
    if (action == "add-note" || action == "add-highlight") {
        CommentFields f{};
        f.colour = colour;
        // Creation time as 32-bit seconds from std::time.
        f.created = uint32_t(std::time(nullptr));
        std::vector<uint16_t> title = UnitsFromUtf8(args.Value("title")), text;
        std::string shown;
        if (action == "add-note") {
            const std::string t = args.Value("text");
            text = UnitsFromUtf8(t);
            // Both the raw byte count and CommentTextFits on the converted units must pass before
            // the note is built.
            if (t.size() > kMaxCommentTextBytes || !CommentTextFits(text.data(), uint32_t(text.size())))
                return Fail(path, TooLong("text", t), ERR_TOO_LARGE);
            f.commentType = kCommentNote;
            // A note of the whole page: an area with no point set.
            const AnchorPosition p{int16_t(page), 0, 0, kAnchorUnset, kAnchorUnset, 0};
            // A whole-page note: an area anchor marked valid, with start and end the same
            // position.
            f.anchor = AnchorRange{kAnchorArea, 1, p, p};
        } else {
            f.commentType = kCommentHighlight;
            if (!FindOnPage(doc, page, args.Value("match"), &f.anchor, &shown, &err)) {
                // A set `err` means the search itself failed; ERR_NONE with false means the text
                // is not on the page.
                if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
                return Fail(path, Unchanged("\"" + args.Value("match") + "\" is not on page " + args.Value("page")),
                            ERR_BAD_DATA);
            }
            // A highlight's text is the text found on the page, or the match string when that
            // could not be read.
            text = UnitsFromUtf8(shown);
            if (!CommentTextFits(text.data(), uint32_t(text.size())))
                return Fail(path, TooLong("highlighted text", shown), ERR_TOO_LARGE);
        }
        if (args.Value("title").size() > kMaxCommentTextBytes || !CommentTextFits(title.data(), uint32_t(title.size())))
            return Fail(path, TooLong("title", args.Value("title")), ERR_TOO_LARGE);
        // Empty strings are passed as a null pointer with 0 units.
        f.title = title.empty() ? nullptr : title.data();
        f.titleUnits = uint32_t(title.size());
        f.text = text.empty() ? nullptr : text.data();
        f.textUnits = uint32_t(text.size());
        // AddComment returns 0 on failure; the low 16 bits of its id are the number shown, which
        // delete-note turns back into an id by adding kCommentSource.
        const uint32_t id = AddComment(doc, &f, page, kPlaceLast, &err);
        if (!id) return Fail(path, err == ERR_TOO_LARGE ? Unchanged("the comment storage is full") : ErrorText(err, path), err);
        done = std::string(action == "add-note" ? "note" : "highlight") + " " + std::to_string(id & 0xFFFFu) +
               " added on page " + std::to_string(page + 1);
    } else if (action == "delete-note") {
        const std::string v = args.Value("number");
        // Same digit rule as ParsePage; e.g. "12" becomes the id kCommentSource | 12, and 0 or
        // 0xFFFF and above are refused before the lookup.
        if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos)
            return UsageError(kName, "--number wants a note number from `tvl notes --json`");
        const uint32_t number = uint32_t(std::stoul(v));
        const uint32_t id = kCommentSource | number;
        CommentFields f{};
        // GetComment confirms the id exists, so an unknown number gives a clear message instead of
        // a DeleteComment error.
        if (number == 0 || number >= 0xFFFF || GetComment(doc, id, &f) != ERR_NONE)
            return Fail(path, Unchanged("no note or highlight numbered " + v), ERR_BAD_DATA);
        err = DeleteComment(doc, id);
        if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
        done = "note " + v + " deleted";
    } else {
        const std::string name = args.Value("name");
        const std::vector<uint16_t> nameUnits = UnitsFromUtf8(name);
        // Rename and delete act on the bookmark found here by its UTF-16 name; 0 means none.
        const uint32_t existing = FindPersonalBookmark(doc, nameUnits.data(), uint32_t(nameUnits.size()));
        if (action == "add-bookmark") {
            int32_t parent = kPersonalBookmarkRoot;
            if (args.Has("parent")) {
                const std::vector<uint16_t> p = UnitsFromUtf8(args.Value("parent"));
                const uint32_t found = FindPersonalBookmark(doc, p.data(), uint32_t(p.size()));
                // The parent must already exist; its id becomes the parent, otherwise the bookmark
                // goes at the top level.
                if (!found) return Fail(path, Unchanged("no personal bookmark named \"" + args.Value("parent") + "\""), ERR_BAD_DATA);
                parent = int32_t(found);
            }
            BookmarkFields f{};
            f.name = nameUnits.empty() ? nullptr : nameUnits.data();
            f.nameUnits = uint32_t(nameUnits.size());
            // Link type 2 is the kind `tvl bookmarks` shows as a page target.
            f.linkType = 2;
            // The page shown whole, as the viewer's Add Bookmark in Whole Page.
            const AnchorPosition p{int16_t(page), 0, 0, 0, 0, 0};
            f.anchor = AnchorRange{kAnchorArea, 1, p, p};
            f.viewMode = 1;
            f.zoom = -1;
            const uint32_t id = AddBookmark(doc, &f, parent, kPlaceLast, &err);
            if (!id)
                return Fail(path, err == ERR_TOO_LARGE ? Unchanged("the bookmark's name is too long or the bookmark storage is full")
                                                       : ErrorText(err, path), err);
            done = "bookmark \"" + name + "\" added for page " + std::to_string(page + 1);
        } else {
            if (!existing) return Fail(path, Unchanged("no personal bookmark named \"" + name + "\""), ERR_BAD_DATA);
            if (action == "rename-bookmark") {
                const std::vector<uint16_t> to = UnitsFromUtf8(args.Value("to"));
                BookmarkFields f{};
                f.name = to.empty() ? nullptr : to.data();
                f.nameUnits = uint32_t(to.size());
                err = RenameBookmark(doc, existing, &f);
                // Only ERR_TOO_LARGE gets its own wording here; any other error falls through to
                // the shared check below.
                if (err == ERR_TOO_LARGE) return Fail(path, Unchanged("the new name is too long"), err);
                done = "bookmark \"" + name + "\" renamed to \"" + args.Value("to") + "\"";
            } else {
                err = DeleteBookmark(doc, existing);
                done = "bookmark \"" + name + "\" deleted";
            }
            // Shared error check for rename and delete.
            if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
        }
    }
    // The changes reach the file here; ERR_BAD_DATA and ERR_TOO_LARGE get specific messages, other
    // codes the generic error text.
    err = SaveAnnotations(doc);
    if (err != ERR_NONE) {
        const std::string why = err == ERR_BAD_DATA ? "the document's annotation records cannot hold the change"
                              : err == ERR_TOO_LARGE ? "the annotations do not fit the document's records"
                                                     : ErrorText(err, path);
        return Fail(path, why + "; the file was left as it was", err);
    }
    // The success line is printed only after the save has succeeded.
    std::printf("%s\n", done.c_str());
    return kExitOk;
}

// Registers the subcommand with its name, usage line, summary, help text and handler.
const TvlCommandRegistration registration({
    "annotate",
    "annotate FILE add-note|add-highlight|add-bookmark|rename-bookmark|delete-bookmark|delete-note ...",
    "add or remove notes, highlights and personal bookmarks",
    "Changes the document's annotations and saves them into the file (a new\n"
    "file is written and renamed over the old one, so a failure leaves the\n"
    "file as it was). A document that cannot take the change (read-only, no\n"
    "annotation records, text too long) is not touched.\n\n"
    "Actions:\n"
    "  add-note --page N --text TEXT [--title TITLE] [--colour RRGGBB]\n"
    "  add-highlight --page N --match TEXT [--colour RRGGBB]\n"
    "                  (the first occurrence of TEXT on that page)\n"
    "  add-bookmark --name NAME --page N [--parent NAME]\n"
    "  rename-bookmark --name OLD --to NEW\n"
    "  delete-bookmark --name NAME     (with its sub-bookmarks)\n"
    "  delete-note --number K          (K as `tvl notes --json` shows it)\n"
    "Pages are numbered from 1; the colour defaults to FFFF00 (yellow).\n",
    &Run});

}  // namespace
}  // namespace tvl::cli
