// A document opened the way the viewer opens one: the container, then the
// information record, the document-wide records and the annotations. The
// subcommands that look inside a document share it, so they refuse exactly
// what the viewer refuses (a secured document, a newer format, a malformed file).
#pragma once
#include <cstdint>
#include <string>

#include "container/docfile.h"
#include "loading/document.h"

namespace tvl::cli {

class LoadedDocument {
public:
    LoadedDocument() = default;
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;
    ~LoadedDocument() { Close(); }

    // Opens and loads `path`; the engine's code on failure (nothing stays open).
    // -183 from the two record passes counts as success, as in the viewer.
    ErrorCode Open(const std::string& path);
    void Close();

    DocFile* file = nullptr;
    Document doc{};
};

// Bookmarks of a tree without its root.
uint32_t BookmarkCountWithoutRoot(const BookmarkSet& set);
// Comments held by the comment records (their item counts), without the root.
uint32_t CommentCountWithoutRoot(const CommentSet& comments);

}  // namespace tvl::cli
