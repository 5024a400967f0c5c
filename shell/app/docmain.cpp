// The document class; see docmain.h.
#include "app/docmain.h"

#include "app/appmain.h"
#include "app/resource.h"
#include "view/viewmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// The framework's save-changes prompt; the title is its only insert.
const char kSavePrompt[] = "Save changes to %s?";

}  // namespace

CDocMain::CDocMain() {
    // File Close closes only when SaveModified agrees, so Cancel at the prompt keeps the document
    // open.
    OnCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
    OnCommand(ID_FILE_CLOSE, [this] {
        if (SaveModified())
            OnCloseDocument();
    });
}

CDocMain::~CDocMain() {
    // Releases the page and then the engine document through DeleteContents.
    DeleteContents();
}

bool CDocMain::OnOpenDocument(const QString& path) {
    // Anything already held is released first, and the page index starts at 0 for the new file.
    // The path is handed to the engine as UTF-16.
    DeleteContents();
    pageIndex = 0;
    tvl::ErrorCode err = tvl::ERR_NONE;
    document = tvl::OpenDocumentFile(reinterpret_cast<const char16_t*>(path.utf16()), &err);
    if (err != tvl::ERR_NONE) {
        SetModifiedFlag(true);
        if (CAppMain* app = AppMain())
            app->ReportError(err, path, false);  // the document on screen stays
        // A false return makes the template delete this object, and the document that was open
        // before stays.
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

void CDocMain::DeleteContents() {
    // The page goes before the document that owns it.
    ReleaseCurrentPage();
    if (document) {
        tvl::CloseDocumentFile(document);
        document = nullptr;
    }
    pageInfo = {};
    CDocument::DeleteContents();
}

void CDocMain::OnCloseDocument() {
    // Each view keeps its display state for the next open while the document
    // is still whole (the framework detaches the views next).
    for (CScrollView* v : std::vector<CScrollView*>(Views()))
        if (auto* view = qobject_cast<CViewMain*>(v))
            view->OnDestroyView();
    CDocument::OnCloseDocument();
}

bool CDocMain::HasUnsavedAnnotations() {
    return document && tvl::HasUnsavedAnnotations(document);
}

tvl::ErrorCode CDocMain::SaveAnnotations() {
    return document ? tvl::SaveAnnotations(document) : tvl::ERR_NONE;
}

bool CDocMain::IsModified() {
    // Only the engine's annotation state counts; the flag set by SetModifiedFlag plays no part
    // here.
    return document && HasUnsavedAnnotations();
}

QString CDocMain::PromptTitle(const QString& path) {
    // For "docs/Report.TVL" the title is "Report"; a file named just ".tvl" keeps its name because
    // the size test needs more than four characters.
    QString title = QFileInfo(path).fileName().left(260);
    if (title.size() > 4 && title.right(4).compare(QLatin1String(".tvl"), Qt::CaseInsensitive) == 0)
        title.chop(4);
    return title;
}

bool CDocMain::SaveModified() {
    // The framework may ask again while the prompt is up: that request keeps
    // the document open.
    if (inSaveModified)
        return false;
    inSaveModified = true;
    bool result = true;
    if (IsModified()) {
        QString text = FormatText(QString::fromLatin1(kSavePrompt), {PromptTitle(GetPathName())});
        // No closes without saving (true), Yes returns whether the save worked, and Cancel returns
        // false.
        switch (AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
        case IDCANCEL:
            result = false;
            break;
        case IDYES:
            result = DoFileSave();
            break;
        default:
            break;
        }
    }
    inSaveModified = false;
    return result;
}

bool CDocMain::OnSaveDocument(const QString& path) {
    // The path only names the file in an error report; the annotations are written to the open
    // document. The wait cursor is scoped to the save, so it is gone before any error box appears.
    tvl::ErrorCode err;
    {
        CWaitCursor wait;
        err = SaveAnnotations();
    }
    if (err != tvl::ERR_NONE) {
        if (CAppMain* app = AppMain())
            app->ReportError(err, path);
        return false;
    }
    return true;
}

void CDocMain::OnFileSave() {
    if (!document)
        return;
    // Documents before format 2.0 have no room for annotations.
    if (tvl::GetFormatVersion(document) >= 0x0200)
        DoFileSave();
    else
        AfxMessageBox(IDS_NO_SAVE_SUPPORT, MB_OK | MB_ICONEXCLAMATION);
}

bool CDocMain::IsReadOnly() const {
    QFileInfo info(GetPathName());
    // A missing file also counts as read-only.
    return !info.exists() || !info.isWritable();
}

int32_t CDocMain::GetDocFileSize() const {
    QFile file(GetPathName());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 size = file.size();
    // Sizes above the int32_t range are clamped: a 3 GiB file reports 2147483647.
    return int32_t(std::min<qint64>(size, std::numeric_limits<int32_t>::max()));
}

int CDocMain::PageCount() const {
    return document ? tvl::GetPageCount(document) : 0;
}

tvl::ErrorCode CDocMain::LoadCurrentPage(int n, bool quiet) {
    // The undo target belongs to the previous page, so it is cleared for every load, even a failed
    // one.
    lastAnnotation = 0;
    tvl::ErrorCode err = tvl::ERR_NONE;
    {
        std::unique_ptr<CWaitCursor> wait;
        if (!quiet)
            wait = std::make_unique<CWaitCursor>();
        // An index outside 0..PageCount()-1, or any index when there is no document (PageCount()
        // is 0), gives ERR_BAD_DATA without calling the engine.
        if (n < 0 || n >= PageCount()) {
            err = tvl::ERR_BAD_DATA;
        } else {
            tvl::PageInfo info{};
            page = tvl::LoadPage(document, uint16_t(n), &info, &err);
            if (!page && err == tvl::ERR_NONE)
                err = tvl::ERR_BAD_DATA;  // no document: nothing to show
            // pageInfo is zeroed when no page loaded, and pageIndex takes n even then.
            pageInfo = page ? info : tvl::PageInfo{};
            pageIndex = uint16_t(n);
        }
    }
    return err;
}

void CDocMain::ReleaseCurrentPage() {
    // A second call finds page null and only clears lastAnnotation.
    lastAnnotation = 0;
    if (page) {
        tvl::UnloadPage(page);
        page = nullptr;
    }
}
