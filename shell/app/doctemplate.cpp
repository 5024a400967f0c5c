// Document templates; see doctemplate.h.
#include "app/doctemplate.h"

#include "app/document.h"
#include "app/framewnd.h"
#include "app/scrollview.h"
#include "app/winapp.h"

#include <vector>

CDocTemplate::CDocTemplate(int resourceId, DocumentFactory makeDocument, FrameFactory makeFrame,
                           ViewFactory makeView)
    : m_resourceId(resourceId),
      m_makeDocument(std::move(makeDocument)),
      m_makeFrame(std::move(makeFrame)),
      m_makeView(std::move(makeView)) {}

CDocTemplate::~CDocTemplate() {
    // The template link is cut first, so the document cannot call back into a template that is
    // being destroyed. Its views are detached, not deleted, and then the document is emptied and
    // deleted.
    if (m_document) {
        CDocument* doc = m_document;
        m_document = nullptr;
        doc->m_pDocTemplate = nullptr;
        for (CScrollView* v : std::vector<CScrollView*>(doc->Views()))
            doc->RemoveView(v);
        doc->DeleteContents();
        delete doc;
    }
}

CFrameWnd* CDocTemplate::CreateNewFrame() {
    CWinApp* app = AfxGetApp();
    // A single frame is shared: only the first call builds one, and it becomes the application's
    // main window.
    if (app && app->m_pMainWnd)
        return app->m_pMainWnd;
    CFrameWnd* frame = m_makeFrame();
    if (app)
        app->m_pMainWnd = frame;
    return frame;
}

CDocument* CDocTemplate::OpenDocumentFile(const QString& path) {
    // The current document stays until the new one has opened: a file that
    // cannot be opened leaves the reader where they were.
    if (m_document && !m_document->SaveModified())
        return nullptr;
    // The new document is created and opened while the old one is still open; on failure only the
    // new object is destroyed.
    CFrameWnd* frame = CreateNewFrame();
    CDocument* doc = m_makeDocument();
    doc->m_pDocTemplate = this;
    bool ok = path.isEmpty() ? doc->OnNewDocument() : doc->OnOpenDocument(path);
    if (!ok) {
        doc->m_pDocTemplate = nullptr;
        doc->DeleteContents();
        delete doc;
        return nullptr;
    }
    if (m_document) {
        // m_replacing lets overrides (such as KeepFrameAfterClose) tell a replacement from an
        // ordinary close.
        m_replacing = true;
        m_document->OnCloseDocument();  // clears m_document through RemoveDocument
        m_replacing = false;
    }
    m_document = doc;
    if (!path.isEmpty())
        doc->SetPathName(path);
    CScrollView* view = m_makeView();
    // The view is joined to the document before the frame shows it and before OnInitialUpdate, so
    // the view can already reach its document.
    doc->AddView(view);
    if (frame)
        frame->SetActiveView(view);
    OnDocumentOpened(doc);
    view->OnInitialUpdate();
    if (frame)
        frame->UpdateAllCommandActions();
    return doc;
}

// The endSession argument is not used.
void CDocTemplate::CloseAllDocuments(bool) {
    if (m_document)
        m_document->OnCloseDocument();
}

bool CDocTemplate::SaveAllModified() {
    return !m_document || m_document->SaveModified();
}

void CDocTemplate::RemoveDocument(CDocument* document) {
    // Only the current document is forgotten. During a replacement the old one is still current
    // when it closes, and m_document is set to the new one afterwards.
    if (m_document == document)
        m_document = nullptr;
}

bool CDocTemplate::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}
