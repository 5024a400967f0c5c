// The builder's writer of comment records (type 43): the notes and highlights
// of a document as tagged fields (bookmarkwriter.h), written the way the
// viewer's own writer saves them, so a built document reads like a saved one.
//
// One record (encoding 11, item count = comments, the root included) holds
// them all, in entry order:
//   root:   8, 38 with 0
//   others: 8; 38 commentType (when not 1); 37 next (when it names a comment);
//           39 created; 28 colour (when not 0xFFFF00); the anchor; 41 when the
//           comment is its page's first; 40 title; 29 text.
// created and colour are 32-bit values: a plain value when they fit an i16,
// else size class 3, a byte 3 and three big-endian bytes when they fit 24
// signed bits, else a byte 4 and four bytes.
//
// A title already written as a title earlier in the record is written again
// as a reference: code 40 as a value holding the offset, in 16-bit units, of
// that earlier text among all texts written as data so far (each counted with
// its terminator). A reader resolves the reference only inside the text it
// still holds in its buffer, which it hands on to its store once 1142 entries
// are buffered or the text passes 53760 bytes (64000 less the 10240 it keeps
// free), so a reference is only written before either can have happened;
// otherwise the title is repeated.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kCommentRecord = 43;
constexpr size_t kMaxCommentCount = 32000;          // a reader's number map holds 32000
constexpr uint32_t kTitleReferenceLimit = 53760;    // bytes of UTF-16 text before a reference
constexpr size_t kTitleReferenceComments = 1142;    // comments a reader buffers at once

// A 32-bit value field (created, colour).
void AppendValue32(std::vector<uint8_t>& out, uint8_t code, int32_t value);

// The type-43 record of a flat comment list (entry 0 = the root); no record
// for an empty list. False with a message when a comment cannot be stored or
// the comments do not fit one record.
bool CommentRecords(const std::vector<Comment>& comments, std::vector<std::vector<uint8_t>>* records,
                    std::string* error);

}  // namespace tvl::builder
