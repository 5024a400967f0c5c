// Link records (see linkwriter.h).
#include "builder/linkwriter.h"

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "builder/layout.h"

namespace tvl::builder {

namespace {
constexpr uint8_t kCodeNextLink = 6;
constexpr uint8_t kCodeTarget = 4;
}  // namespace

// Three links give 4 entries (the leading empty entry plus one per link), and a page without links
// gives 0, which LinkRecords relies on to write no record at all.
uint32_t LinkEntryCount(const Page& page) { return page.links.empty() ? 0 : uint32_t(page.links.size()) + 1; }

// An end value may be -1 only when the start's is -1 too. For example, start page 3 with end page
// -1 is refused, while both -1 is accepted because the end is then left out as equal to the start.
// Area anchors check page, x and y; all other kinds check page, block and glyph.
bool AnchorStorable(const AnchorRange& a) {
    auto bad = [](int16_t end, int16_t start) { return end == -1 && start != -1; };
    if (bad(a.end.page, a.start.page)) return false;
    if (a.kind == kAnchorArea) return !bad(a.end.x, a.start.x) && !bad(a.end.y, a.start.y);
    return !bad(a.end.block, a.start.block) && !bad(a.end.glyph, a.start.glyph);
}

bool LinkFields(const Link& link, std::vector<uint8_t>* out, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    // The checks run before anything is appended, so a refused link leaves `out` as it was.
    if (!AnchorStorable(link.area)) return fail("its area has an end value of -1");
    const bool toPosition = link.linkType == kLinkPosition;
    if (toPosition && !AnchorStorable(link.target)) return fail("its target has an end value of -1");
    std::vector<uint32_t> codepoints;
    // Decoding only validates the address; the length limit below is in bytes of the UTF-8 text,
    // not in code points.
    if (!DecodeUtf8(link.address, &codepoints)) return fail("its address is not valid UTF-8");
    if (link.address.size() > kMaxLinkAddress)
        return fail("its address is longer than " + std::to_string(kMaxLinkAddress) + " bytes");
    // 1, 2 and 3 are the stored codes of 0, 90 and 270: a reader would turn them.
    if (link.rotation >= 1 && link.rotation <= 3)
        return fail("rotation " + std::to_string(link.rotation) + " cannot be stored");

    AppendTag(*out, kCodeNextLink);
    // Each optional field is written only when it differs from the value a reader assumes when the
    // field is absent.
    if (link.linkType != kLinkPosition) AppendValue(*out, 42, link.linkType);
    AppendAnchor(*out, link.area);
    if (link.viewMode != kViewZoom) AppendValue(*out, 31, link.viewMode);
    if (link.zoom != -1) AppendValue(*out, 32, link.zoom);
    // Rotations 90 and 270 go out as their codes 2 and 3. The check above keeps any other value
    // from colliding with those codes.
    if (link.rotation == 90) AppendValue(*out, 33, 2);
    else if (link.rotation == 270) AppendValue(*out, 33, 3);
    else if (link.rotation != 0) AppendValue(*out, 33, link.rotation);
    if (link.viewFlags != 0) AppendValue(*out, 34, link.viewFlags);
    if (!link.address.empty()) AppendData(*out, 43, link.address.data(), link.address.size());
    // Only a link to a position carries a target. For other link types, link.target is neither
    // checked nor written.
    if (toPosition) {
        AppendTag(*out, kCodeTarget);
        AppendAnchor(*out, link.target);
    }
    return true;
}

bool LinkRecords(const Page& page, std::vector<std::vector<uint8_t>>* records, std::string* error) {
    records->clear();
    if (page.links.empty()) return true;
    // The count includes the leading empty entry, so 65535 links would need 65536 entries; at most
    // 65534 links fit.
    if (LinkEntryCount(page) > 0xFFFF) {
        if (error) *error = "more than 65534 links on one page";
        return false;
    }
    // The size of a record header, counted against kMaxAnnotationRecord together with the payload.
    constexpr size_t kHeader = 6;
    std::vector<uint8_t> payload;
    AppendTag(payload, kCodeNextLink);  // entry 0, left empty
    // The first record starts with the empty entry already in it, so its item count begins at 1.
    uint16_t inRecord = 1;
    for (size_t i = 0; i < page.links.size(); ++i) {
        std::vector<uint8_t> fields;
        std::string why;
        if (!LinkFields(page.links[i], &fields, &why)) {
            if (error) *error = "link " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        // A record is closed before the link that would push it past the limit, so a link is never
        // split across records. The new record's count restarts at 0 and reaches 1 when this link
        // is added.
        if (kHeader + payload.size() + fields.size() > kMaxAnnotationRecord) {
            records->push_back(MakeRecord(kLinkRecord, kByteEncoding, inRecord, payload));
            payload.clear();
            inRecord = 0;
        }
        payload.insert(payload.end(), fields.begin(), fields.end());
        ++inRecord;
    }
    // The last open record always holds at least the last link, so it is always written.
    records->push_back(MakeRecord(kLinkRecord, kByteEncoding, inRecord, payload));
    return true;
}

}  // namespace tvl::builder
