// Opening a document for the subcommands.
#include "loaded.h"

#include "container/record.h"
#include "loading/comments.h"

namespace tvl::cli {

ErrorCode LoadedDocument::Open(const std::string& path) {
    Close();
    ErrorCode err = ERR_NONE;
    file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return err;
    // A newer version from the information record is final; from the two
    // record passes it is tolerated.
    err = LoadDocumentInfo(&doc, file);
    if (err == ERR_NONE) {
        err = LoadDocumentRecords(file, &doc);
        if (err == ERR_NEWER_VERSION) err = ERR_NONE;
    }
    if (err == ERR_NONE) {
        err = LoadAnnotations(file, &doc);
        if (err == ERR_NEWER_VERSION) err = ERR_NONE;
    }
    if (err != ERR_NONE) Close();
    return err;
}

void LoadedDocument::Close() {
    if (!file) return;
    FreeAnnotations(&doc, file);
    FreeDocumentRecords(&doc, file);
    FreeDocumentInfo(&doc);
    DocFileClose(file);
    file = nullptr;
    doc = Document{};
}

uint32_t BookmarkCountWithoutRoot(const BookmarkSet& set) { return set.count > 0 ? set.count - 1 : 0; }

uint32_t CommentCountWithoutRoot(const CommentSet& comments) {
    const CommentStore* store = comments.store;
    if (!store) return 0;
    return store->live > 0 && CommentById(store, kCommentSource) ? store->live - 1 : store->live;
}

}  // namespace tvl::cli
