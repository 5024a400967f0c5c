// The document class: one open .tvl file. It owns the engine objects of that
// file (the engine document, which holds its container, and the one current
// page), opens and closes them through the document services, saves the
// user's annotations back into the file and asks before a document with
// unsaved annotations goes away.
//
// Ownership: document and page are owned here and released in the order
// page, document (DeleteContents); closing the document closes its file. A
// failed open leaves nothing open.
#pragma once

#include "app/framework.h"
#include "services/docservices.h"

#include <QString>

#include <cstdint>

class CDocMain : public CDocument {
public:
    CDocMain();
    ~CDocMain() override;

    // The program has no empty documents.
    bool OnNewDocument() override { return false; }
    bool OnOpenDocument(const QString& path) override;
    void DeleteContents() override;
    void OnCloseDocument() override;
    // Unsaved annotations decide, not the framework's flag.
    bool IsModified() override;
    void SetModifiedFlag(bool modified = true) override { m_bModified = modified; }
    bool SaveModified() override;
    // Writes the annotations in place; never asks for a file name.
    bool OnSaveDocument(const QString& path) override;

    // True when the file cannot be written (or its attributes cannot be read).
    bool IsReadOnly() const;
    // Loads page n as the current page: 0 or the engine's own code (-100 for
    // an index outside the document). The caller released the previous page
    // first (ReleaseCurrentPage).
    tvl::ErrorCode LoadCurrentPage(int n, bool quiet = false);
    void ReleaseCurrentPage();
    // Bytes in the file, -1 when it cannot be opened.
    int32_t GetDocFileSize() const;
    // The page count, 0 without a document.
    int PageCount() const;

    // The file title as the save prompt names it: folders dropped and a
    // trailing ".tvl" (any case) removed unless that is the whole title.
    static QString PromptTitle(const QString& path);

    tvl::Document* document = nullptr;
    tvl::Page* page = nullptr;
    tvl::PageInfo pageInfo{};
    // The engine's page index: every page of a 65,535-page document.
    uint16_t pageIndex = 0;
    // The annotation the view added last (its undo target); 0 = none.
    uint32_t lastAnnotation = 0;
    bool inSaveModified = false;

protected:
    // The annotation services of the engine: whether bookmarks, notes or
    // highlights changed, and writing them back (virtual so tests can stand
    // in for a change the user made).
    virtual bool HasUnsavedAnnotations();
    virtual tvl::ErrorCode SaveAnnotations();

private:
    void OnFileSave();
};
