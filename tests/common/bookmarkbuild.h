// Bookmark trees and their records as the builder writes them, for the tests
// that parse or save bookmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"

namespace tvl::common {

// The builder's records for a flattened tree; a refusal fails the running test.
std::vector<std::vector<uint8_t>> BuilderRecords(const std::vector<builder::Bookmark>& flat);

// A node with only a name, over `children`.
builder::BookmarkNode Node(const std::string& name, std::vector<builder::BookmarkNode> children = {});

}  // namespace tvl::common
