/*
 * Builds bookmark fixtures: the builder's records for a flattened bookmark list, and named tree
 * nodes whose children are moved in.
 */
#include "bookmarkbuild.h"

#include <gtest/gtest.h>

#include <utility>

namespace tvl::common {

std::vector<std::vector<uint8_t>> BuilderRecords(const std::vector<builder::Bookmark>& flat) {
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    // EXPECT rather than ASSERT, so a refusal fails the test but the function still returns
    // `records` as the builder left them.
    EXPECT_TRUE(builder::BookmarkRecords(flat, &records, &error)) << error;
    return records;
}

builder::BookmarkNode Node(const std::string& name, std::vector<builder::BookmarkNode> children) {
    builder::BookmarkNode n;
    n.fields.name = name;
    n.children = std::move(children);
    return n;
}

}  // namespace tvl::common
