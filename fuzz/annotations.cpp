// Fuzz target: a whole document whose annotation records are arbitrary. The
// notes and personal bookmarks are loaded and walked, changed (a note and a
// bookmark added, a note removed) and saved into the file, which is a copy of
// the input in a scratch directory; a save that reports success must open
// again with exactly the notes and bookmarks memory held.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container/docfile.h"
#include "loading/comments.h"
#include "loading/bookmarkrecord.h"
#include "services/annotservices.h"
#include "services/docservices.h"

namespace {

using namespace tvl;

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/tvl-fuzz-annotations-" + std::to_string(getpid()) + ".tvl";
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// What the document holds, in a form two opens can compare: the number of
// notes and the sum of their text units, the number of bookmarks.
struct Summary {
    uint32_t comments = 0;
    uint64_t units = 0;
    uint32_t bookmarks = 0;
    bool operator==(const Summary& o) const { return comments == o.comments && units == o.units && bookmarks == o.bookmarks; }
};

bool CountBookmark(void* context, const BookmarkEntry*, uint32_t) {
    ++*static_cast<uint32_t*>(context);
    return true;
}

Summary Summarise(const Document* doc) {
    Summary s;
    const CommentStore* store = doc->comments.store;
    for (uint16_t p = 0; p < GetPageCount(doc); ++p) {
        uint32_t id = CommentOnPage(doc, 1, p, 0);
        for (uint32_t steps = 0; id; ++steps, id = CommentOnPage(doc, 2, p, id)) {
            // The loader cuts looping chains: a walk that runs on is a fault.
            if (!store || steps > store->entryCount) std::abort();
            CommentFields f{};
            if (GetComment(doc, id, &f) != ERR_NONE) std::abort();
            ++s.comments;
            for (uint32_t i = 0; i < f.textUnits; ++i) s.units += f.text[i];
            for (uint32_t i = 0; i < f.titleUnits; ++i) s.units += f.title[i];
        }
    }
    BookmarkWalk(&doc->personalBookmarks, CountBookmark, &s.bookmarks);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) return 0;
    const char* path = ScratchPath().c_str();
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path, &err);
    Document* doc = file ? OpenDocument(file, &err) : nullptr;
    if (doc) {
        Summarise(doc);
        static const uint16_t kText[] = {'f', 'u', 'z', 'z', 0xE9, 'x'};
        CommentFields note{};
        note.commentType = kCommentNote;
        note.text = kText;
        note.textUnits = 6;
        note.title = kText;
        note.titleUnits = 4;
        note.colour = 0x123456;
        const AnchorPosition at{0, 0, 0, kAnchorUnset, kAnchorUnset, 0};
        note.anchor = AnchorRange{kAnchorArea, 1, at, at};
        AddComment(doc, &note, 0, kPlaceLast, nullptr);
        BookmarkFields mark{};
        mark.name = kText;
        mark.nameUnits = 6;
        mark.linkType = 2;
        mark.anchor = note.anchor;
        mark.viewMode = 1;
        mark.zoom = -1;
        AddBookmark(doc, &mark, kPersonalBookmarkRoot, kPlaceFirst, nullptr);
        for (uint16_t p = 0; p < GetPageCount(doc); ++p) {
            const uint32_t first = CommentOnPage(doc, 1, p, 0);
            if (first && first != doc->undoComment) {
                DeleteComment(doc, first);
                break;
            }
        }
        if (doc->comments.store) doc->comments.store->flags |= kAnnotChanged;
        doc->personalBookmarks.flags |= kAnnotChanged;
        const Summary held = Summarise(doc);
        if (SaveAnnotations(doc) == ERR_NONE) {
            CloseDocument(doc);
            DocFileClose(file);
            file = DocFileOpenUtf8(path, &err);
            doc = file ? OpenDocument(file, &err) : nullptr;
            if (!doc || !(Summarise(doc) == held)) std::abort();
        }
    }
    CloseDocument(doc);
    DocFileClose(file);
    unlink(path);
    return 0;
}
