// The document writer: a laid-out model into the bytes of a .tvl container,
// by calling the record writers in container order.
//
// Every record family of the model is written: the document-wide records
// (pictures, colour tables, shape outlines with contour counts and baselines,
// document bookmarks), one group of page records per page (header, content
// columns, links), the annotation records (personal bookmarks, comments) and
// the document information record last. `omitted` names anything a model holds
// that this writer cannot store, so a caller can tell the user; nothing is
// faked.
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
