// Bookmark records and the tagged-field primitives (see bookmarkwriter.h).
#include "builder/bookmarkwriter.h"

#include "builder/containerwriter.h"

namespace tvl::builder {

namespace {
// The size class sits in the tag byte's top two bits. Class 0 (a tag alone) needs no constant
// because its bits are clear.
constexpr uint8_t kClassValue1 = 0x40;  // one-byte value
constexpr uint8_t kClassValue2 = 0x80;  // two-byte value
constexpr uint8_t kClassData = 0xC0;    // data with a length

// kNone and any index at or past the end count as no link, so such links are simply not written.
bool Valid(const std::vector<Bookmark>& list, uint16_t link) { return link != kNone && link < list.size(); }
}  // namespace

// Masking keeps the code in the low six bits, so the class bits stay 0.
void AppendTag(std::vector<uint8_t>& out, uint8_t code) { out.push_back(code & 0x3F); }

void AppendValue(std::vector<uint8_t>& out, uint8_t code, int32_t value) {
    // Values 0 to 255 use the one-byte class: 200 becomes 0x40|code, 0xC8.
    if (value >= 0 && value < 256) {
        out.push_back(kClassValue1 | (code & 0x3F));
        out.push_back(static_cast<uint8_t>(value));
        return;
    }
    // Anything else, negatives included, goes out as a big-endian 16-bit value: -1 becomes
    // 0x80|code, 0xFF, 0xFF, and 300 becomes 0x80|code, 0x01, 0x2C.
    uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(value));
    out.push_back(kClassValue2 | (code & 0x3F));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool AppendData(std::vector<uint8_t>& out, uint8_t code, const void* data, size_t length) {
    // The length is checked before any byte is written, so a false return leaves out unchanged.
    if (length > kMaxTagData) return false;
    out.push_back(kClassData | (code & 0x3F));
    if (length < 128) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        // With at most 32767 bytes the high byte stays below 0x80, so the set top bit marks the
        // two-byte form: 200 is written 0x80, 0xC8 and 32767 is 0xFF, 0xFF.
        out.push_back(static_cast<uint8_t>((length >> 8) | 0x80));
        out.push_back(static_cast<uint8_t>(length));
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
    return true;
}

void AppendAnchor(std::vector<uint8_t>& out, const AnchorRange& anchor) {
    bool area = anchor.kind == kAnchorArea;
    if (!area) AppendValue(out, 22, anchor.kind);
    // Codes 23-27 are page, block, glyph, x, y; an area uses page, x, y.
    auto values = [area](const AnchorPosition& p) {
        struct Field { uint8_t code; int16_t value; };
        return area ? std::vector<Field>{{23, p.page}, {26, p.x}, {27, p.y}}
                    : std::vector<Field>{{23, p.page}, {24, p.block}, {25, p.glyph}};
    };
    // Both vectors list the same three codes in the same order, so entry i of end pairs with entry
    // i of start.
    auto start = values(anchor.start);
    std::vector<uint8_t> fields;
    for (auto& f : start)
        if (f.value != 0) AppendValue(fields, f.code, f.value);
    if (!fields.empty()) {
        AppendTag(out, 20);
        out.insert(out.end(), fields.begin(), fields.end());
    }
    auto end = values(anchor.end);
    fields.clear();
    // A start of page 3, glyph 5 and an end of page 3, glyph 9 give tag 20 with 23=3 and 25=5,
    // then tag 21 with 25=9. An end equal to its start writes no tag 21.
    for (size_t i = 0; i < end.size(); ++i)
        if (end[i].value != start[i].value) AppendValue(fields, end[i].code, end[i].value);
    if (!fields.empty()) {
        AppendTag(out, 21);
        out.insert(out.end(), fields.begin(), fields.end());
    }
}

bool BookmarkFields(const std::vector<Bookmark>& list, size_t index, std::vector<uint8_t>* out,
                    std::string* error) {
    const Bookmark& b = list[index];
    AppendTag(*out, 5);
    // The root carries only tag 5 and, when it has a valid child other than entry 0, code 36.
    if (index == 0) {
        if (Valid(list, b.firstChild) && b.firstChild != 0) AppendValue(*out, 36, b.firstChild);
        return true;
    }
    std::string where = "bookmark " + std::to_string(index);
    // AppendData fails only on length, so false here means the name is over 32767 bytes.
    if (!b.name.empty() && !AppendData(*out, 30, b.name.data(), b.name.size())) {
        if (error) *error = where + ": name longer than 32767 bytes";
        return false;
    }
    AppendTag(*out, 4);
    if (b.linkType != kLinkPosition) AppendValue(*out, 42, b.linkType);
    AppendAnchor(*out, b.anchor);
    if (b.viewMode != kViewZoom) AppendValue(*out, 31, b.viewMode);
    if (b.zoom != -1) AppendValue(*out, 32, b.zoom);
    // A rotation of 0 writes nothing; other values not listed here, such as 180, are written as
    // they are.
    if (b.rotation == 90) {
        AppendValue(*out, 33, 2);
    } else if (b.rotation == 270) {
        AppendValue(*out, 33, 3);
    } else if (b.rotation != 0) {
        // 1, 2 and 3 are codes for 0, 90 and 270: a reader would not keep them.
        if (b.rotation >= 1 && b.rotation <= 3) {
            if (error) *error = where + ": rotation " + std::to_string(b.rotation) + " cannot be stored";
            return false;
        }
        AppendValue(*out, 33, b.rotation);
    }
    if (b.viewFlags != 0) AppendValue(*out, 34, b.viewFlags);
    // A link to entry 0 points at the root and is not written, so a top-level bookmark carries no
    // parent field.
    if (Valid(list, b.parent) && b.parent != 0) AppendValue(*out, 35, b.parent);
    if (Valid(list, b.firstChild) && b.firstChild != 0) AppendValue(*out, 36, b.firstChild);
    if (Valid(list, b.nextSibling) && b.nextSibling != 0) AppendValue(*out, 37, b.nextSibling);
    if (!b.address.empty() && !AppendData(*out, 43, b.address.data(), b.address.size())) {
        if (error) *error = where + ": address longer than 32767 bytes";
        return false;
    }
    return true;
}

bool BookmarkRecords(const std::vector<Bookmark>& list, std::vector<std::vector<uint8_t>>* records,
                     std::string* error) {
    // The list is cleared first; after a later failure it may still hold the records finished
    // before it.
    records->clear();
    if (list.empty()) return true;
    if (list.size() > kMaxBookmarkCount) {
        if (error) *error = "more than 32000 bookmarks";
        return false;
    }
    // The six header bytes count toward each record's 63999-byte limit.
    constexpr size_t kHeader = 6;
    std::vector<uint8_t> payload;
    uint16_t inRecord = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        std::vector<uint8_t> fields;
        if (!BookmarkFields(list, i, &fields, error)) return false;
        // Bookmarks are never split, so one whose fields alone overflow a record cannot be written
        // at all.
        if (kHeader + fields.size() > kMaxAnnotationRecord) {
            if (error) *error = "bookmark " + std::to_string(i) + " does not fit one record";
            return false;
        }
        // Packing is greedy: when this bookmark would push the record over the limit, the record
        // so far is closed with its count. The single-bookmark check above has passed, so the
        // payload is never empty here and no empty record is made.
        if (kHeader + payload.size() + fields.size() > kMaxAnnotationRecord) {
            records->push_back(MakeRecord(kBookmarkRecord, kByteEncoding, inRecord, payload));
            payload.clear();
            inRecord = 0;
        }
        payload.insert(payload.end(), fields.begin(), fields.end());
        ++inRecord;
    }
    // The list is not empty here, so the last record always holds at least one bookmark.
    records->push_back(MakeRecord(kBookmarkRecord, kByteEncoding, inRecord, payload));
    return true;
}

namespace {
// Appends `nodes` as the children of entry `parent`; returns nothing, links as it goes.
void FlattenInto(const std::vector<BookmarkNode>& nodes, uint16_t parent, std::vector<Bookmark>* out) {
    uint16_t previous = kNone;
    for (const BookmarkNode& node : nodes) {
        // The new entry's number is its index before the push.
        uint16_t number = static_cast<uint16_t>(out->size());
        Bookmark b = node.fields;
        b.parent = parent;
        b.firstChild = kNone;
        b.nextSibling = kNone;
        out->push_back(b);
        // Links are set through indices rather than references because push_back can move the
        // elements.
        if (previous == kNone)
            (*out)[parent].firstChild = number;
        else
            (*out)[previous].nextSibling = number;
        previous = number;
        // Recursing right after the push numbers every child just behind its parent, giving
        // depth-first order with each bookmark before its children.
        FlattenInto(node.children, number, out);
    }
}
}  // namespace

std::vector<Bookmark> FlattenBookmarks(const std::vector<BookmarkNode>& topLevel) {
    std::vector<Bookmark> out;
    Bookmark root;
    // The root's own fields are zeroed and it has no parent; the top-level nodes become its
    // children.
    root.linkType = 0;
    root.viewMode = 0;
    root.zoom = 0;
    root.parent = kNone;
    out.push_back(root);
    FlattenInto(topLevel, 0, &out);
    return out;
}

}  // namespace tvl::builder
