// The builder's writer of bookmark records (type 41), and the tagged-field
// primitives the annotation records share.
//
// A bookmark record's payload is a run of tagged fields. Tag byte: field code
// in the low six bits, size class in the top two.
//   value   0 <= v < 256: class 1 and one byte; otherwise class 2 and v as a
//           big-endian i16.
//   data    class 3, the length as one byte when below 128, else two bytes
//           (length >> 8 | 0x80, length & 0xFF); then the bytes. At most 32767.
//   a tag alone (codes 1-5, 20, 21): class 0.
// Each bookmark is written the way the viewer's own writer does it, so that a
// builder-made document looks like one the viewer saved:
//   root:   5, then 36 first child (when it has one)
//   others: 5, 30 name (when not empty), 4, 42 linkType (when not 2), the
//           anchor, 31 viewMode (when not 1), 32 zoom (when not -1), 33 rotation
//           (2 for 90, 3 for 270; other non-zero values as they are), 34
//           viewFlags (when not 0), 35/36/37 parent, first child, next sibling
//           (when set and not the root), 43 address (when not empty).
// Bookmarks are never split across records; a record stays at most 63999 bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kBookmarkRecord = 41;
constexpr uint16_t kByteEncoding = 11;
constexpr size_t kMaxAnnotationRecord = 63999;  // bytes, header included
constexpr size_t kMaxTagData = 32767;
constexpr size_t kMaxBookmarkCount = 32000;     // what a reader's number map holds

// Tagged-field primitives (append to `out`).
void AppendTag(std::vector<uint8_t>& out, uint8_t code);
void AppendValue(std::vector<uint8_t>& out, uint8_t code, int32_t value);
// False (nothing appended) when the data is longer than 32767 bytes.
bool AppendData(std::vector<uint8_t>& out, uint8_t code, const void* data, size_t length);
// Kind (when not an area), the start's non-zero values after code 20, the end's
// values that differ from the start's after code 21. Areas carry page, x and y;
// other kinds page, block and glyph.
void AppendAnchor(std::vector<uint8_t>& out, const AnchorRange& anchor);

// The fields of one bookmark (entry `index` of `bookmarks`, index 0 = the root).
// False with a message when a text is too long or the rotation cannot be stored.
bool BookmarkFields(const std::vector<Bookmark>& bookmarks, size_t index, std::vector<uint8_t>* out,
                    std::string* error);

// The type-41 records (header + payload, encoding 11, item count = bookmarks
// in the record) of a flat bookmark list in the model's layout (entry 0 = the
// root). An empty list gives no records. False with a message when a bookmark
// cannot be written or there are more than 32000.
bool BookmarkRecords(const std::vector<Bookmark>& bookmarks, std::vector<std::vector<uint8_t>>* records,
                     std::string* error);

// A bookmark with its children, for building trees by hand.
struct BookmarkNode {
    Bookmark fields;  // parent / firstChild / nextSibling are ignored
    std::vector<BookmarkNode> children;
};

// The flat list of a tree: a root at entry 0, then the bookmarks depth first
// (each bookmark before its children), links filled in.
std::vector<Bookmark> FlattenBookmarks(const std::vector<BookmarkNode>& topLevel);

}  // namespace tvl::builder
