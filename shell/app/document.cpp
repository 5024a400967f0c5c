// Documents; see document.h.
#include "app/document.h"

#include "app/doctemplate.h"
#include "app/framewnd.h"
#include "app/msgbox.h"
#include "app/scrollview.h"

#include <algorithm>

CDocument::CDocument() = default;

CDocument::~CDocument() = default;

bool CDocument::OnOpenDocument(const QString&) {
    // Clears the contents and marks the document unmodified; no file is read.
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnSaveDocument(const QString&) {
    SetModifiedFlag(false);
    return true;
}

bool CDocument::DoFileSave() {
    return OnSaveDocument(GetPathName());
}

// No returns true, so the document goes away without being saved.
bool CDocument::SaveModified() {
    if (!IsModified())
        return true;
    QString text = QStringLiteral("Save changes to %1?").arg(GetTitle());
    switch (AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL:
        return false;
    case IDYES:
        return DoFileSave();
    default:
        return true;
    }
}

void CDocument::SetPathName(const QString& path) {
    m_strPathName = path;
    // The title is what follows the last '/': "/a/b.tvl" gives "b.tvl"; with no '/', lastIndexOf
    // gives -1 and the whole path is kept.
    int slash = path.lastIndexOf(QLatin1Char('/'));
    m_strTitle = path.mid(slash + 1);
}

void CDocument::AddView(CScrollView* view) {
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CScrollView* view) {
    // Removes every occurrence of the view and clears its document link.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CScrollView* sender, intptr_t hint) {
    for (CScrollView* v : m_views)
        if (v != sender)
            v->OnUpdate(sender, hint);
}

void CDocument::OnCloseDocument() {
    CDocTemplate* docTemplate = m_pDocTemplate;
    const bool keepFrame = docTemplate && docTemplate->KeepFrameAfterClose();
    // Auto-delete is switched off while the views are detached and restored afterwards; only the
    // final step below deletes the document.
    bool autoDelete = m_bAutoDelete;
    m_bAutoDelete = false;
    CFrameWnd* frame = nullptr;
    while (!m_views.empty()) {
        CScrollView* view = m_views.front();
        // frame ends up as the parent frame of the last view removed; that frame is the one closed
        // below.
        frame = view->GetParentFrame();
        RemoveView(view);
        if (frame)
            frame->OnViewRemoved(view);
        // Later: a command of this very view may be what closes the document.
        view->hide();
        view->deleteLater();
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    // The template is told after the contents are released, so it forgets a document that is
    // already empty.
    if (docTemplate)
        docTemplate->RemoveDocument(this);
    if (!keepFrame && frame)
        frame->close();
    // When auto-delete is on, this object is gone on return, and callers must not touch it
    // afterwards.
    if (m_bAutoDelete)
        delete this;
}

bool CDocument::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    // Own handlers come first, then the template's.
    if (DispatchOwn(id, phase, ui))
        return true;
    return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(id, phase, ui);
}
