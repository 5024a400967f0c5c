// The document writer: a laid-out model into the bytes of a .tvl container,
// by calling the record writers in container order.
//
// What is written today: the document-wide records (shape outlines, contour
// counts and baselines per page, colour tables, document bookmarks), the
// personal bookmarks, and the document information record last. Page content
// records, link records, comment records and image records have no writer yet;
// their places in WriteDocument are marked. A model that has such content is
// still written (every page then loads as a blank page) and `omitted` says
// what was left out, so the caller can tell the user; nothing is faked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

struct WriteReport {
    std::vector<std::string> omitted;  // e.g. "page content", "notes and highlights"
};

// The shape records: outline records (type 37) with the encoded outlines of
// every shape, each page's shapes starting a new record and no shape split;
// one contour record (type 35) and one baseline record (type 36) per page with
// a value per shape that page brings in.
struct ShapeRecordSet {
    std::vector<std::vector<uint8_t>> outlines;
    std::vector<std::vector<uint8_t>> contours;
    std::vector<std::vector<uint8_t>> baselines;
};
bool WriteShapeRecords(const Model& model, ShapeRecordSet* out, std::string* error);

bool WriteDocument(const Model& model, std::vector<uint8_t>* out, std::string* error,
                   WriteReport* report = nullptr);

}  // namespace tvl::builder
