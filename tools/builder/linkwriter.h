// The builder's writer of a page's link records (type 42): tagged fields as in
// the bookmark records (bookmarkwriter.h), one link after the other.
//
// A reader numbers the links of a page from 0 over all its link records, and
// entry 0 opens the sequence: it starts zero-filled and its anchors are never
// completed, so it is written as an empty entry (a lone code 6) and the
// model's links follow as entries 1, 2, ... The page header's link count
// counts that leading entry too (LinkEntryCount).
//
// Each real link: 6; 42 linkType (when not 2); its area (kind when not 1,
// then 20 + the start's non-zero values, 21 + the end's values that differ
// from the start's); 31 viewMode (when not 1); 32 zoom (when not -1); 33
// rotation (2 for 90, 3 for 270, other non-zero values as they are); 34
// viewFlags (when not 0); 43 address (UTF-8, when not empty); then, for a
// link to a position, 4 and the target anchor. An end value left out reads
// back as the start's, which is why an end value of -1 (the reader's "not
// given") cannot be stored when it differs from the start's.
//
// A record holds whole links and stays at most 63999 bytes; its item count is
// the number of link entries it holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kLinkRecord = 42;
// A reader converts an address into a 10240-byte UTF-16 space: 5119 UTF-8
// bytes and the terminator always fit.
constexpr size_t kMaxLinkAddress = 5119;

// Link entries a reader makes of the page's links: 0 without links, else one
// more than the links (the leading empty entry).
uint32_t LinkEntryCount(const Page& page);

// The fields of one link (entries 1, 2, ...). False with a message when the
// link cannot be stored as it is.
bool LinkFields(const Link& link, std::vector<uint8_t>* out, std::string* error);

// False when a reader would not read `anchor` back as it is: an end value of
// -1 that differs from the start's is taken for "not given" and replaced.
// Links and comments share the rule.
bool AnchorStorable(const AnchorRange& anchor);

// The type-42 records of a page; none when it has no links.
bool LinkRecords(const Page& page, std::vector<std::vector<uint8_t>>* records, std::string* error);

}  // namespace tvl::builder
