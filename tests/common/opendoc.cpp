/*
 * Opens test documents either through the loader's separate steps or through the document
 * services. OpenLoaded stops at the first failing step, and FreeLoaded undoes annotations, records
 * and information in that reverse order before closing the container. Each wrapper struct writes
 * or takes a path, opens in its constructor, keeps the first failure in err instead of throwing,
 * and frees in reverse in its destructor, unlinking only files it wrote.
 */
#include "opendoc.h"

#include <unistd.h>

#include "tempfile.h"
#include "content/pageload.h"

namespace tvl::common {

ErrorCode OpenLoaded(const std::string& path, int steps, DocFile** file, Document* doc) {
    ErrorCode err = ERR_NONE;
    *doc = Document{};
    *file = DocFileOpenUtf8(path.c_str(), &err);
    if (!*file) return err;
    err = LoadDocumentInfo(doc, *file);
    // Each later step runs only while all earlier steps succeeded. With steps 1, loading stops
    // after the information record.
    if (err == ERR_NONE && steps >= 2) err = LoadDocumentRecords(*file, doc);
    if (err == ERR_NONE && steps >= 3) err = LoadAnnotations(*file, doc);
    return err;
}

void FreeLoaded(DocFile** file, Document* doc) {
    // Each Free accepts a cleared or partly loaded document.
    FreeAnnotations(doc, *file);
    FreeDocumentRecords(doc, *file);
    FreeDocumentInfo(doc);
    DocFileClose(*file);
    *file = nullptr;
}

LoadedDocument::LoadedDocument(const std::vector<uint8_t>& bytes, const std::string& area, bool annotations)
    : path(WriteTempFile(area, bytes)) {
    err = OpenLoaded(path, annotations ? 3 : 2, &file, &doc);
}

LoadedDocument::~LoadedDocument() {
    FreeLoaded(&file, &doc);
    unlink(path.c_str());
}

LoadedPageContent::LoadedPageContent(LoadedDocument& d, uint16_t n, bool readingOrder) {
    PageContentInit(&pc, d.file, 0, &d.doc, nullptr, nullptr, int16_t(n));
    err = LoadPageInto(&pc, n);
    if (err == ERR_NONE && readingOrder) err = BuildReadingOrder(&pc);
}

LoadedPageContent::~LoadedPageContent() { PageContentFree(&pc); }

ServicesDocument::ServicesDocument(const std::vector<uint8_t>& bytes, const std::string& area)
    : path(WriteTempFile(area, bytes)), temporary(true) {
    Open();
}

ServicesDocument::ServicesDocument(const std::string& existingPath) : path(existingPath) { Open(); }

void ServicesDocument::Open() {
    file = DocFileOpenUtf8(path.c_str(), &err);
    if (file) doc = OpenDocument(file, &err);
}

ErrorCode ServicesDocument::Load(uint16_t index) {
    // Whatever page was held is unloaded before the new one loads, so at most one page is held at
    // a time.
    UnloadPage(page);
    page = LoadPage(doc, index, &info, &err);
    return err;
}

ServicesDocument::~ServicesDocument() {
    UnloadPage(page);
    CloseDocument(doc);
    DocFileClose(file);
    if (temporary) unlink(path.c_str());
}

}  // namespace tvl::common
