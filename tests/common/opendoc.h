// A document written to a temporary file and opened by the loader's own steps
// (container, information record, document-wide records and, when asked, the
// annotations), and a page of it loaded into a PageContent; and a document
// opened through the document services with a page of it. The page, writer,
// services, text, flowed text, link and print fixtures build on these; all
// free in reverse on destruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/docfile.h"
#include "content/pagecontent.h"
#include "loading/document.h"
#include "services/docservices.h"

namespace tvl::common {

// Opens the container at `path` and runs the first `steps` loads (1 to 3) in
// the document services' order: information record, document-wide records,
// annotations. Returns the first failure's code; whatever was opened stays in
// *file / *doc for FreeLoaded.
ErrorCode OpenLoaded(const std::string& path, int steps, DocFile** file, Document* doc);
// Frees the loads in reverse and closes the container (a cleared or partly
// loaded document is fine); *file becomes null.
void FreeLoaded(DocFile** file, Document* doc);

struct LoadedDocument {
    DocFile* file = nullptr;
    Document doc{};
    std::string path;
    ErrorCode err = ERR_NONE;  // the first step's failure, else 0

    // `area` names the temporary file (see WriteTempFile).
    LoadedDocument(const std::vector<uint8_t>& bytes, const std::string& area, bool annotations);
    ~LoadedDocument();
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;
};

// Page n (from 1) of a loaded document, loaded and decoded; with
// `readingOrder`, its reading order built too.
struct LoadedPageContent {
    PageContent pc;
    ErrorCode err = ERR_NONE;

    LoadedPageContent(LoadedDocument& d, uint16_t n, bool readingOrder);
    ~LoadedPageContent();
    LoadedPageContent(const LoadedPageContent&) = delete;
    LoadedPageContent& operator=(const LoadedPageContent&) = delete;
};

// A document opened through the document services (OpenDocument), from bytes
// written to a temporary file (removed at the end) or from a file on disk,
// with one page loaded at a time. `err` is the first failure, else 0.
struct ServicesDocument {
    std::string path;
    bool temporary = false;
    DocFile* file = nullptr;
    Document* doc = nullptr;
    Page* page = nullptr;
    PageInfo info{};
    ErrorCode err = ERR_NONE;

    // `area` names the temporary file (see WriteTempFile).
    ServicesDocument(const std::vector<uint8_t>& bytes, const std::string& area);
    explicit ServicesDocument(const std::string& existingPath);
    ~ServicesDocument();
    ServicesDocument(const ServicesDocument&) = delete;
    ServicesDocument& operator=(const ServicesDocument&) = delete;

    // Loads page `index` (from 0) in place of the page loaded before.
    ErrorCode Load(uint16_t index);

private:
    void Open();
};

}  // namespace tvl::common
