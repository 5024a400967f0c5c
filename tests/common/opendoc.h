// A document written to a temporary file and opened by the loader's own steps
// (container, information record, document-wide records and, when asked, the
// annotations), and a page of it loaded into a PageContent. The page, writer
// and services fixtures build on these; both free in reverse on destruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/docfile.h"
#include "content/pagecontent.h"
#include "loading/document.h"

namespace tvl::common {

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

}  // namespace tvl::common
