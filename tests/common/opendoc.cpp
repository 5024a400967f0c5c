#include "opendoc.h"

#include <unistd.h>

#include "tempfile.h"
#include "content/pageload.h"

namespace tvl::common {

LoadedDocument::LoadedDocument(const std::vector<uint8_t>& bytes, const std::string& area, bool annotations)
    : path(WriteTempFile(area, bytes)) {
    file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return;
    err = LoadDocumentInfo(&doc, file);
    if (err == ERR_NONE) err = LoadDocumentRecords(file, &doc);
    if (err == ERR_NONE && annotations) err = LoadAnnotations(file, &doc);
}

LoadedDocument::~LoadedDocument() {
    // Each Free accepts a cleared or partly loaded document.
    FreeAnnotations(&doc, file);
    FreeDocumentRecords(&doc, file);
    FreeDocumentInfo(&doc);
    DocFileClose(file);
    unlink(path.c_str());
}

LoadedPageContent::LoadedPageContent(LoadedDocument& d, uint16_t n, bool readingOrder) {
    PageContentInit(&pc, d.file, 0, &d.doc, nullptr, nullptr, int16_t(n));
    err = LoadPageInto(&pc, n);
    if (err == ERR_NONE && readingOrder) err = BuildReadingOrder(&pc);
}

LoadedPageContent::~LoadedPageContent() { PageContentFree(&pc); }

}  // namespace tvl::common
