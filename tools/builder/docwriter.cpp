// Orchestration of the record writers (see docwriter.h).
#include "builder/docwriter.h"

#include "builder/bookmarkwriter.h"
#include "builder/charwriter.h"
#include "builder/commentwriter.h"
#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "builder/imagewriter.h"
#include "builder/linkwriter.h"
#include "builder/pagerecordwriter.h"
#include "builder/valuewriter.h"
#include "container/outline.h"

namespace tvl::builder {

namespace {

constexpr uint16_t kOutlineRecord = 37;
constexpr uint16_t kContourRecord = 35;
constexpr uint16_t kBaselineRecord = 36;
// A shape's outline position is record number x 64000 + offset, so a record's
// payload stays below 64000 bytes.
constexpr size_t kOutlinePayloadLimit = 64000;

// The encoder's input form: one byte for nibble-sized steps, 0x80 + two
// signed bytes, or 0x80 0x80 + two little-endian i16.
void PutStep(std::vector<uint8_t>* in, int32_t dx, int32_t dy) {
    // One byte holds both steps when each fits a signed nibble; (-8, 0) is excluded because it
    // would pack to 0x80, the escape byte. Example: dx = 3, dy = -2 packs to 0x3E.
    if (dx >= -8 && dx <= 7 && dy >= -8 && dy <= 7 && !(dx == -8 && dy == 0)) {
        in->push_back(uint8_t((dx & 15) << 4 | (dy & 15)));
    } else if (dx >= -127 && dx <= 127 && dy >= -127 && dy <= 127) {
        // The ±127 range leaves out -128, whose byte 0x80 right after the escape would read as the
        // start of the long form.
        in->insert(in->end(), {0x80, uint8_t(int8_t(dx)), uint8_t(int8_t(dy))});
    } else {
        // Long form: each step is written as its low 16 bits, low byte first.
        in->insert(in->end(), {0x80, 0x80, uint8_t(dx & 0xFF), uint8_t((dx >> 8) & 0xFF), uint8_t(dy & 0xFF),
                               uint8_t((dy >> 8) & 0xFF)});
    }
}

// The record's count field is the number of values, and the encoding and payload come from
// ChooseEncoding. This always reports success.
bool ValuesRecord(uint16_t type, const std::vector<int32_t>& values, std::vector<uint8_t>* record) {
    ChosenEncoding enc = ChooseEncoding(values);
    *record = MakeRecord(type, enc.encoding, uint16_t(values.size()), enc.payload);
    return true;
}

}  // namespace

bool WriteShapeRecords(const Model& model, ShapeRecordSet* out, std::string* error) {
    *out = ShapeRecordSet{};
    std::vector<uint8_t> payload;
    uint16_t shapesInRecord = 0;
    // Does nothing on an empty payload, so a page with no new shapes, or the final call after a
    // page's own close, adds no empty outline record.
    auto closeRecord = [&] {
        if (payload.empty()) return;
        out->outlines.push_back(MakeRecord(kOutlineRecord, 0, shapesInRecord, payload));
        payload.clear();
        shapesInRecord = 0;
    };
    std::vector<uint8_t> input;
    // One scratch buffer of the encoder's maximum output size, reused for every shape; `written`
    // tells how much of it is valid.
    std::vector<uint8_t> encoded(kOutlineMaxEncoded);
    for (size_t p = 0; p < model.pages.size(); ++p) {
        const Page& page = model.pages[p];
        // Filled per page, so every page gets one contour record and one baseline record, with
        // zero values when it brings no new shapes.
        std::vector<int32_t> contours, baselines;
        // A reader starts each page's shapes at the start of an outline record.
        closeRecord();
        for (uint32_t n = page.firstNewShape; n < page.firstNewShape + page.newShapeCount; ++n) {
            const Shape& s = model.shapes[n];
            input.clear();
            for (size_t c = 0; c < s.contours.size(); ++c) {
                // Contour starts are coded as a move from the previous contour's start, not from
                // the box origin.
                if (c > 0)  // the pen is back at the previous contour's start
                    PutStep(&input, s.contours[c].startX - s.contours[c - 1].startX,
                            s.contours[c].startY - s.contours[c - 1].startY);
                for (const Step& st : s.contours[c].steps) PutStep(&input, st.dx, st.dy);
            }
            uint32_t written = 0;
            ErrorCode e = OutlineEncode(input.data(), uint32_t(input.size()), encoded.data(),
                                        uint32_t(encoded.size()), &written);
            if (e != ERR_NONE) {
                *error = "shape " + std::to_string(n) + " cannot be encoded (error " + std::to_string(e) + ")";
                return false;
            }
            // The record is closed before the shape is added, so no shape is split. Example:
            // payload 63990 and written 20 gives 64010, so the record closes and the shape opens
            // the next one.
            if (payload.size() + written >= kOutlinePayloadLimit) closeRecord();
            payload.insert(payload.end(), encoded.begin(), encoded.begin() + written);
            ++shapesInRecord;
            // The contour value is stored minus one, so a one-contour shape records 0.
            contours.push_back(int32_t(s.contours.size()) - 1);
            baselines.push_back(s.baseline);
        }
        std::vector<uint8_t> record;
        ValuesRecord(kContourRecord, contours, &record);
        out->contours.push_back(std::move(record));
        ValuesRecord(kBaselineRecord, baselines, &record);
        out->baselines.push_back(std::move(record));
    }
    closeRecord();
    if (out->outlines.size() > 60000) {
        *error = "too many outline records";
        return false;
    }
    return true;
}

// `report` is optional; a local one absorbs writes when it is null. The steps run in container
// order: shapes, bookmarks and pictures feed the document-wide tables, then page groups,
// annotations and the information record follow.
bool WriteDocument(const Model& model, std::vector<uint8_t>* out, std::string* error, WriteReport* report) {
    WriteReport local;
    if (!report) report = &local;
    report->omitted.clear();

    DocumentTables tables;
    // Without shapes the outline, contour, baseline and character tables stay empty.
    if (!model.shapes.empty()) {
        ShapeRecordSet shapes;
        if (!WriteShapeRecords(model, &shapes, error)) return false;
        tables.outlines = std::move(shapes.outlines);
        tables.contours = std::move(shapes.contours);
        tables.baselines = std::move(shapes.baselines);
        tables.type5 = CharacterRecords(model);
    }
    if (!BookmarkRecords(model.bookmarks, &tables.bookmarks, error)) return false;

    // Pictures: the data records of each image; the descriptors name the first
    // data record of each once the layout has placed them.
    for (size_t i = 0; i < model.images.size(); ++i) {
        const Image& image = model.images[i];
        // A picture may name the built-in table or an index into the model's colour tables; any
        // other value stops the write.
        if (image.colourTable != kBuiltinColourTable && image.colourTable >= model.colourTables.size()) {
            *error = "picture " + std::to_string(i) + ": its colour table " + std::to_string(image.colourTable) +
                     " does not exist";
            return false;
        }
        std::vector<RecordBytes> data;
        if (!ImageDataRecords(image, &data, error)) {
            *error = "picture " + std::to_string(i) + ": " + *error;
            return false;
        }
        tables.imageData.push_back(std::move(data));
    }
    if (!model.images.empty()) {
        const std::vector<Image>& images = model.images;
        // Descriptors are built later, from the first data record number of each picture that the
        // layout chooses. The lambda refers to the model's image list, so it is valid only while
        // `model` lives.
        tables.imageDescriptors = [&images](const std::vector<uint16_t>& first) {
            return ImageDescriptorRecords(images, first);
        };
    }

    DocLayout layout;
    AppendDocumentRecords(model, tables, DocumentRecordOptions{}, &layout);

    // One class-2 group per page, in page order: header, content, links.
    for (size_t p = 0; p < model.pages.size(); ++p) {
        std::vector<RecordBytes> records, links;
        if (!WritePageRecords(model, p, PageRecordOptions{}, &records, error)) return false;
        if (!LinkRecords(model.pages[p], &links, error)) {
            *error = "page " + std::to_string(p + 1) + ": " + *error;
            return false;
        }
        // Each page's link records come after its header and content records in the same group.
        for (RecordBytes& r : links) records.push_back(std::move(r));
        AppendRange(&layout, kClassPage, uint16_t(p + 1), std::move(records));
    }

    std::vector<RecordBytes> personal;
    if (!BookmarkRecords(model.personalBookmarks, &personal, error)) return false;
    std::vector<RecordBytes> comments;
    if (!CommentRecords(model.comments, &comments, error)) return false;
    // The annotation records are appended only when there is at least one personal bookmark or
    // comment.
    if (!personal.empty() || !comments.empty())
        AppendAnnotationRecords(std::move(personal), std::move(comments), &layout);

    if (layout.records.size() >= 65535) {
        *error = "the document needs more than 65535 records";
        return false;
    }
    // The information record is added here, after all the other records have been laid out.
    auto container = FinishDocument(DocInfoFromModel(model), std::move(layout), model.name);
    return WriteContainer(container, out, error);
}

}  // namespace tvl::builder
