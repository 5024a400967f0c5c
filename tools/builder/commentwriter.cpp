// Comment records (see commentwriter.h).
#include "builder/commentwriter.h"

#include <map>

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "builder/layout.h"
#include "builder/linkwriter.h"

namespace tvl::builder {

namespace {
// The tag that opens each comment's fields.
constexpr uint8_t kCodeNext = 8;
constexpr uint8_t kClassLong = 0xC0;
constexpr size_t kRecordLimit = 63999;     // bytes, header included, after a comment's fixed fields
constexpr size_t kTextFieldLimit = 63997;  // record length + text length stays below this
}  // namespace

// Values in the signed 16-bit range go through AppendValue, which picks its one- or two-byte form.
void AppendValue32(std::vector<uint8_t>& out, uint8_t code, int32_t v) {
    if (v >= -32768 && v <= 32767) {
        AppendValue(out, code, v);
        return;
    }
    // Wider values use the data class with a length of 3 or 4 big-endian bytes: 100000 (0x0186A0)
    // becomes 0xC0|code, 3, 0x01, 0x86, 0xA0.
    out.push_back(kClassLong | (code & 0x3F));
    const uint32_t u = uint32_t(v);
    if (v >= -8388608 && v <= 8388607) {
        out.insert(out.end(), {3, uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    } else {
        out.insert(out.end(), {4, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
}

bool CommentRecords(const std::vector<Comment>& list, std::vector<std::vector<uint8_t>>* records,
                    std::string* error) {
    records->clear();
    if (list.empty()) return true;
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    if (list.size() > kMaxCommentCount) return fail("more than 32000 notes and highlights");
    constexpr size_t kHeader = 6;
    std::vector<uint8_t> payload;
    std::map<std::string, uint32_t> titles;  // title -> offset in 16-bit units
    uint32_t textUnits = 0;                  // units of all data texts so far, terminators included
    for (size_t i = 0; i < list.size(); ++i) {
        const Comment& c = list[i];
        const std::string where = "note or highlight " + std::to_string(i);
        AppendTag(payload, kCodeNext);
        // Entry 0 carries only tag 8 and a type of 0.
        if (i == 0) {
            AppendValue(payload, 38, 0);
            continue;
        }
        if (!AnchorStorable(c.anchor)) return fail(where + ": its anchor has an end value of -1");
        // The highlight type is left out, and type 3 is written as 2.
        if (c.commentType != kCommentHighlight) AppendValue(payload, 38, c.commentType == 3 ? 2 : c.commentType);
        if (c.next != kNone && c.next != 0 && c.next < list.size()) AppendValue(payload, 37, c.next);
        AppendValue32(payload, 39, int32_t(c.created));
        if (c.colour != 0xFFFF00) AppendValue32(payload, 28, int32_t(c.colour));
        AppendAnchor(payload, c.anchor);
        if (c.firstOfPage) AppendTag(payload, 41);
        if (kHeader + payload.size() > kRecordLimit) return fail("the notes and highlights do not fit one record");
        // Each text is decoded to count its UTF-16 units. Their running total is the offset that a
        // later repeat of a title refers to.
        auto text = [&](uint8_t code, const std::string& s, bool isTitle) {
            std::vector<uint32_t> cps;
            if (!DecodeUtf8(s, &cps)) return fail(where + ": its text is not valid UTF-8");
            if (isTitle) {
                auto known = titles.find(s);
                // A repeated title is written as code 40 holding the first copy's unit offset
                // instead of the text. This happens only while the comment index and the text
                // offset, in bytes (twice the units), stay within their limits.
                if (known != titles.end() && i < kTitleReferenceComments && uint64_t(textUnits) * 2 <= kTitleReferenceLimit) {
                    AppendValue(payload, 40, int32_t(known->second));
                    return true;
                }
            }
            if (s.size() > kMaxTagData) return fail(where + ": a text is longer than 32767 bytes");
            // A text field may only be added while the record stays strictly below
            // kTextFieldLimit.
            if (kHeader + payload.size() + s.size() >= kTextFieldLimit)
                return fail("the notes and highlights do not fit one record");
            AppendData(payload, code, s.data(), s.size());
            // Only the first full copy of a title records its offset; later full copies do not
            // replace it.
            if (isTitle && !titles.count(s)) titles.emplace(s, textUnits);
            uint32_t units = 1;  // the terminator a reader adds
            // Codepoints from U+10000 take two units: "Ae" plus U+1F600 counts 1 + 1 + 2, plus 1
            // for the terminator, giving 5.
            for (uint32_t cp : cps) units += cp >= 0x10000 ? 2 : 1;
            textUnits += units;
            return true;
        };
        if (!c.title.empty() && !text(40, c.title, true)) return false;
        if (!c.text.empty() && !text(29, c.text, false)) return false;
    }
    if (kHeader + payload.size() > kRecordLimit) return fail("the notes and highlights do not fit one record");
    // All comments go into one record whose item count is the number of comments, entry 0
    // included.
    records->push_back(MakeRecord(kCommentRecord, kByteEncoding, uint16_t(list.size()), payload));
    return true;
}

}  // namespace tvl::builder
