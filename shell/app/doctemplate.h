// One document type: makes the document, the frame and the view.
#pragma once

#include "app/cmdtarget.h"

#include <QString>

#include <functional>

class CDocument;
class CFrameWnd;
class CScrollView;

// One document type. Single document: opening another file closes the
// current one first (after asking to save it).
class CDocTemplate : public CCmdTarget {
public:
    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    using ViewFactory = std::function<CScrollView*()>;

    CDocTemplate(int resourceId, DocumentFactory makeDocument, FrameFactory makeFrame,
                 ViewFactory makeView);
    ~CDocTemplate() override;

    int ResourceId() const { return m_resourceId; }
    CDocument* ActiveDocument() const { return m_document; }
    // Creates the frame when there is none; the application's main window.
    CFrameWnd* CreateNewFrame();
    // Null path: a new document (which the document may refuse).
    virtual CDocument* OpenDocumentFile(const QString& path);
    // Closes the open document (no prompt): it closes its views and frame.
    virtual void CloseAllDocuments(bool endSession);
    bool SaveAllModified();
    // The document calls this as it closes; the template forgets it.
    virtual void RemoveDocument(CDocument* document);
    // After the last view of a document is gone: keep the frame or close it.
    virtual bool KeepFrameAfterClose() { return false; }

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

protected:
    virtual void OnDocumentOpened(CDocument*) {}
    // True while the open document is being closed to make way for a new one.
    bool IsReplacingDocument() const { return m_replacing; }

private:
    int m_resourceId;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    ViewFactory m_makeView;
    CDocument* m_document = nullptr;
    bool m_replacing = false;
};
