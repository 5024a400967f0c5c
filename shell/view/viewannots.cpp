// The view's bookmarks, notes and highlights: Add Bookmark, Add Note, Undo,
// the comment menu (edit, delete, colour), going to a bookmark or a comment,
// and finding the comment under the pointer. See viewmain.h.
//
// Every change is checked before the reader does any work: a document that
// cannot keep it (read-only, too old, no annotation record) says so when the
// command starts, never at save time.
#include "app/appmain.h"
#include "app/docmain.h"
#include "app/resource.h"
#include "dialogs/bookmarkname.h"
#include "dialogs/dialoganswer.h"
#include "dialogs/noteeditor.h"
#include "dialogs/smalldialogs.h"
#include "loading/anchor.h"
#include "panels/annotpanels.h"
#include "panels/bookmarkspanel.h"
#include "panels/commentspanel.h"
#include "services/annotservices.h"
#include "services/docservices.h"
#include "services/linkservices.h"
#include "services/reflowservices.h"
#include "services/textservices.h"
#include "view/viewannots.h"
#include "view/viewmain.h"

#include <QDateTime>
#include <QMenu>

#include <algorithm>

namespace {

// Red and green full, blue zero, in the engine's 0x00RRGGBB order.
constexpr uint32_t kNoteYellow = 0x00FFFF00;  // engine order 0x00RRGGBB

// The pointer goes into the QString's own buffer. It stays valid only while that string lives
// unchanged, so each caller keeps the QString alive across the engine call.
const uint16_t* Units(const QString& s) {
    return reinterpret_cast<const uint16_t*>(s.utf16());
}

// Null units give an empty QString instead of a read. count is in UTF-16 units, not characters.
QString FromUnits(const uint16_t* units, uint32_t count) {
    return units ? QString::fromUtf16(reinterpret_cast<const char16_t*>(units), qsizetype(count)) : QString();
}

// Spaces, carriage returns and line feeds off both ends.
QString TrimName(const QString& s) {
    // Only these three characters are stripped; tabs and other whitespace stay. An all-space name
    // comes out empty, and callers replace it with the untitled text.
    auto strip = [](QChar c) { return c == u' ' || c == u'\r' || c == u'\n'; };
    qsizetype a = 0, b = s.size();
    while (a < b && strip(s[a]))
        ++a;
    while (b > a && strip(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// Without the application object the error is not shown.
void Report(tvl::ErrorCode err, const QString& path) {
    if (CAppMain* app = AppMain())
        app->ReportError(err, path, false);
}

// Engine colour 0x00RRGGBB and colour reference 0x00BBGGRR, both ways.
uint32_t SwapRedBlue(uint32_t c) {
    // Example: 0x00112233 becomes 0x00332211. Bits above 23 are dropped, and applying it twice
    // gives back the low 24 bits.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace

// The checks run in order. No document returns false with no message. A format below 0x0200 shows
// `unsupported`. A read-only document or a write error from the store check shows IDS_READ_ONLY.
// Any other store error shows `unsupported`.
bool CViewMain::CanChangeAnnotations(bool bookmarks, unsigned unsupported) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document)
        return false;
    if (tvl::GetFormatVersion(doc->document) < 0x0200) {
        AfxMessageBox(unsupported, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Asks the engine whether this kind of annotation can be stored. The read-only test below is
    // made first, whatever this answers.
    const tvl::ErrorCode err = bookmarks ? tvl::CanStoreBookmarks(doc->document) : tvl::CanStoreComments(doc->document);
    if (doc->IsReadOnly() || err == tvl::ERR_FILE_WRITE) {
        AfxMessageBox(IDS_READ_ONLY, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (err != tvl::ERR_NONE) {
        // No record to keep it in: the document does not take this kind of
        // annotation, as an older one would not.
        AfxMessageBox(unsupported, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

QString CViewMain::ProposedAnnotationText() const {
    return TrimName(SelectionText());
}

// Repaints, signals listeners, then refreshes the enabled state of commands such as Undo.
void CViewMain::AnnotationsChanged() {
    viewport()->update();
    emit annotationsChanged();
    RefreshCommandState();
}

// ---- Add Bookmark -----------------------------------------------------------------------------

uint32_t CViewMain::AddBookmarkHere() {
    // Returns the new bookmark's id, or 0 on any failure or cancel.
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !doc->page || !m_initialised)
        return 0;
    // Any new annotation command ends the chance to undo the last note. This happens first, even
    // when the command then fails.
    ClearUndoAnnotation();
    if (!CanChangeAnnotations(true, IDS_NO_BOOKMARKS))
        return 0;
    // Flowed mode needs reflowed text to anchor the bookmark to, and an empty reflow gives nothing
    // to mark.
    if (displayMode == kModeFlowed && (!EnsureReflowed() || tvl::GetFlowedItemCount(doc->page) == 0)) {
        AfxMessageBox(IDS_NO_PAGE_TEXT, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CBookmarkNameDlg dlg(this);
    dlg.m_name = ProposedAnnotationText();
    // An empty selection proposes the untitled name. A name trimmed to empty after the dialog
    // falls back the same way.
    if (dlg.m_name.isEmpty())
        dlg.m_name = LoadStringRes(IDS_UNTITLED);
    if (RunDialog(dlg) != IDOK)
        return 0;
    QString name = TrimName(dlg.m_name);
    if (name.isEmpty())
        name = LoadStringRes(IDS_UNTITLED);
    // The page may have changed underneath the dialog (a hand-over waits,
    // but be sure).
    if (!doc->page)
        return 0;

    tvl::BookmarkFields f{};
    // name must outlive AddBookmark, because f points into its buffer.
    f.name = Units(name);
    f.nameUnits = uint32_t(name.size());
    f.linkType = tvl::kLinkPosition;
    f.rotation = int16_t(rotation);
    f.viewFlags = fullScreen ? 1 : 0;
    const int16_t page = doc->pageIndex;
    const ViewLayout L = CurrentLayout();
    if (displayMode == kModeFlowed) {
        // The text shown: from the window's top-left corner to its bottom-right.
        const QSize client = viewport()->size();
        auto toPage = [&](QPoint p) {
            // Converts a window point to picture coordinates relative to the page origin, then to
            // page units: times 128 over the scale, clamped to int16. Example: picture x 300 at
            // scale 256 gives 300*128/256 = 150. max(1, scale) keeps the divisor nonzero.
            QPoint pic = ScreenToPicture(p + GetScrollPosition(), L) - QPoint(L.originX, L.originY);
            return QPoint(int(std::clamp<long long>(((long long)pic.x() << 7) / std::max(1, L.scale), -32768, 32767)),
                          int(std::clamp<long long>(((long long)pic.y() << 7) / std::max(1, L.scale), -32768, 32767)));
        };
        QPoint a = toPage(QPoint(0, 0)), b = toPage(QPoint(client.width() - 1, client.height() - 1));
        if (rotation == 270)
            std::swap(a, b);
        f.anchor.kind = tvl::kAnchorText;
        // Uses the flowed scale when one is set, otherwise the layout scale. The value is capped
        // at 32767 to fit int16.
        const int scale = m_flowedScale > 0 ? m_flowedScale : L.scale;
        tvl::ErrorCode err = tvl::RangeFromPoints(doc->page, int16_t(std::min(scale, 32767)), true, false,
                                                  int16_t(std::min(a.x(), b.x())), int16_t(std::min(a.y(), b.y())),
                                                  int16_t(std::max(a.x(), b.x())), int16_t(std::max(a.y(), b.y())),
                                                  &f.anchor);
        if (err != tvl::ERR_NONE) {
            AfxMessageBox(IDS_NO_PAGE_TEXT, MB_OK | MB_ICONEXCLAMATION);
            return 0;
        }
        // The text range is tied to the current page at both of its ends.
        f.anchor.start.page = f.anchor.end.page = page;
        f.viewMode = tvl::kLinkViewFlowed;
    } else if (displayMode == kModeWholePage) {
        // A whole-page bookmark points at the page's origin with zoom -1.
        f.anchor.kind = tvl::kAnchorArea;
        f.anchor.valid = 1;
        f.anchor.start = tvl::AnchorPosition{page, 0, 0, 0, 0, 0};
        f.anchor.end = f.anchor.start;
        f.viewMode = tvl::kLinkViewZoom;
        f.zoom = -1;
    } else {
        // The page's top-left visible point, whichever way the page is turned.
        const QSize client = viewport()->size();
        // Starts at the int16 maximum. The minimum over the four window corners is the top-left
        // visible page point whatever the rotation. A negative value, where the page edge lies
        // inside the window, clamps to 0.
        long long x = 32767, y = 32767;
        for (QPoint corner : {QPoint(0, 0), QPoint(client.width() - 1, 0), QPoint(0, client.height() - 1),
                              QPoint(client.width() - 1, client.height() - 1)}) {
            QPoint pic = ScreenToPicture(corner + GetScrollPosition(), L) - QPoint(L.originX, L.originY);
            x = std::min(x, ((long long)pic.x() << 7) / std::max(1, L.scale));
            y = std::min(y, ((long long)pic.y() << 7) / std::max(1, L.scale));
        }
        const int16_t px = int16_t(std::clamp<long long>(x, 0, 32767));
        const int16_t py = int16_t(std::clamp<long long>(y, 0, 32767));
        f.anchor.kind = tvl::kAnchorArea;
        f.anchor.valid = 1;
        f.anchor.start = tvl::AnchorPosition{page, px, py, px, py, 0};
        f.anchor.end = f.anchor.start;
        f.viewMode = tvl::kLinkViewZoom;
        // Zoom modes store the display mode itself as the zoom.
        f.zoom = displayMode;
    }
    tvl::ErrorCode err = tvl::ERR_NONE;
    // The bookmark is added as the last child of the personal bookmark root. An id of 0 means
    // failure, with err set.
    const uint32_t id = tvl::AddBookmark(doc->document, &f, tvl::kPersonalBookmarkRoot, tvl::kPlaceLast, &err);
    if (!id) {
        // Only out-of-memory goes through the general error report. Any other failure is shown as
        // a full bookmark store.
        if (err == tvl::ERR_NO_MEMORY)
            Report(err, doc->GetPathName());
        else
            AfxMessageBox(IDS_BOOKMARKS_FULL, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    AnnotationsChanged();
    return id;
}

// ---- Add Note and Undo ---------------------------------------------------------------------------

uint32_t CViewMain::AddNoteHere() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !doc->page || !m_initialised)
        return 0;
    ClearUndoAnnotation();
    if (!CanChangeAnnotations(false, IDS_NO_NOTES))
        return 0;
    CNoteEditDlg dlg(this);
    dlg.m_adding = true;
    dlg.m_text = ProposedAnnotationText();
    // An empty note is not added. The document is checked again after the dialog has run.
    if (RunDialog(dlg) != IDOK || dlg.m_text.isEmpty() || !doc->document)
        return 0;
    const int16_t page = doc->pageIndex;
    tvl::CommentFields f{};
    // Type 2 is what CommentAtViewportPoint gives a note mark. The Color menu item is enabled only
    // for type 1.
    f.commentType = 2;
    f.text = Units(dlg.m_text);
    f.textUnits = uint32_t(dlg.m_text.size());
    // Seconds since the epoch, truncated to 32 bits.
    f.created = uint32_t(QDateTime::currentSecsSinceEpoch());
    f.colour = kNoteYellow;
    // A note of the whole page: no point on it.
    f.anchor.kind = tvl::kAnchorArea;
    f.anchor.valid = 1;
    // Unset x and y mark a whole-page note. GoToComment and the mark hit test both test start.x
    // for kAnchorUnset.
    f.anchor.start = tvl::AnchorPosition{page, tvl::kAnchorUnset, tvl::kAnchorUnset, tvl::kAnchorUnset,
                                         tvl::kAnchorUnset, 0};
    f.anchor.end = f.anchor.start;
    tvl::ErrorCode err = tvl::ERR_NONE;
    const uint32_t id = tvl::AddComment(doc->document, &f, uint16_t(page), tvl::kPlaceLast, &err);
    if (!id) {
        if (err == tvl::ERR_NO_MEMORY)
            Report(err, doc->GetPathName());
        else
            AfxMessageBox(IDS_COMMENTS_FULL, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // The new note becomes both the current comment and the one Undo deletes.
    m_currentComment = id;
    doc->lastAnnotation = id;
    AnnotationsChanged();
    return id;
}

// True only while the recorded id still resolves, so a comment deleted by any other path disables
// Undo.
bool CViewMain::CanUndoAnnotation() const {
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    return doc && doc->document && doc->lastAnnotation &&
           tvl::GetComment(doc->document, doc->lastAnnotation, &f) == tvl::ERR_NONE;
}

// Forgets the undo target both in the document object and in the engine's store.
void CViewMain::ClearUndoAnnotation() {
    if (CDocMain* doc = GetDocMain()) {
        doc->lastAnnotation = 0;
        tvl::ClearUndoComment(doc->document);
    }
}

void CViewMain::UndoAnnotation() {
    CDocMain* doc = GetDocMain();
    if (!CanUndoAnnotation())
        return;
    const uint32_t id = doc->lastAnnotation;
    // Cleared before the delete, so a failed delete also leaves nothing to undo.
    ClearUndoAnnotation();
    const tvl::ErrorCode err = tvl::DeleteComment(doc->document, id);
    if (err != tvl::ERR_NONE) {
        Report(err, doc->GetPathName());
        return;
    }
    if (m_currentComment == id)
        m_currentComment = 0;
    // Every view of the document gets a relayout hint, since the note's mark is gone.
    doc->UpdateAllViews(nullptr, kHintRelayout);
    AnnotationsChanged();
}

// ---- going to a bookmark or a comment ----------------------------------------------------------------

void CViewMain::GoToBookmark(uint32_t id) {
    CDocMain* doc = GetDocMain();
    tvl::BookmarkFields f{};
    if (!doc || !doc->document || !doc->page || !m_initialised ||
        tvl::GetBookmark(doc->document, int32_t(id), &f) != tvl::ERR_NONE)
        return;
    // As a link does.
    LinkPlace place;
    place.linkType = f.linkType;
    place.viewMode = f.viewMode;
    place.zoom = f.zoom;
    place.rotation = f.rotation;
    place.target = f.anchor;
    if (f.linkType == tvl::kLinkWeb)
        place.address = FromUnits(f.address, f.addressUnits);
    GoToLinkPlace(place);
}

void CViewMain::GoToComment(uint32_t id) {
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    if (!doc || !doc->document || tvl::GetComment(doc->document, id, &f) != tvl::ERR_NONE)
        return;
    m_currentComment = id;
    // A note of the whole page is shown by its page, in any mode.
    if (f.anchor.kind == tvl::kAnchorArea && f.anchor.start.x == tvl::kAnchorUnset) {
        GoToPage(f.anchor.start.page);
        return;
    }
    GoToAnchor(f.anchor, false);
}

// ---- the comment under the pointer ---------------------------------------------------------------------

uint32_t CViewMain::CommentAtViewportPoint(QPoint point) const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !doc->page)
        return 0;
    const ViewLayout L = CurrentLayout();
    // With no layout or a zero scale, the division into page units below cannot be done.
    if (!L.valid || L.scale <= 0)
        return 0;
    const bool flowed = displayMode == kModeFlowed;
    const QPoint pic = ScreenToPicture(point + GetScrollPosition(), L);
    const QPoint rel = pic - QPoint(L.originX, L.originY);
    auto toPage = [&L](int v) { return int16_t(std::clamp<long long>(((long long)v << 7) / L.scale, -32768, 32767)); };
    // The engine's own hit test comes first. Note marks are tested only when it finds nothing.
    if (uint32_t id = tvl::CommentAtPoint(doc->page, flowed, toPage(rel.x()), toPage(rel.y())))
        return id;
    // A note's mark: a small square at its point, or in the page's top right
    // corner for a note of the whole page. The last one drawn lies on top.
    constexpr int kMark = 20;  // pixels around the 12-pixel mark
    // Hit area for whole-page notes: a kMark-pixel square at the page's top-right corner.
    const QRect pageMark(L.originX + L.width - kMark, L.originY, kMark, kMark);
    const uint16_t page = uint16_t(doc->pageIndex);
    uint32_t found = 0;
    // CommentOnPage with 1 gives the page's first comment, and with 2 plus an id gives the next
    // one. An id of 0 ends the walk.
    uint32_t id = tvl::CommentOnPage(doc->document, 1, page, 0);
    // The walk stops after 65,536 steps, or when next equals the current id.
    for (int steps = 0; id && steps < 0x10000; ++steps) {
        tvl::CommentFields f{};
        if (tvl::GetComment(doc->document, id, &f) != tvl::ERR_NONE)
            break;
        // Only notes that are not anchored to text get a square mark. Text-anchored comments are
        // left to CommentAtPoint.
        if (f.commentType == 2 && f.anchor.kind != tvl::kAnchorText) {
            QRect mark = pageMark;
            // In a page mode, a note with a point has its mark there: page units times scale over
            // 128 give pixels, shifted 4 left and up. Example: x 256 at scale 128 puts the left
            // edge at originX + 252. In Flowed mode every note uses the corner square.
            if (f.anchor.kind == tvl::kAnchorArea && f.anchor.start.x != tvl::kAnchorUnset &&
                f.anchor.start.y != tvl::kAnchorUnset && !flowed)
                mark = QRect(L.originX + int((long long)L.scale * f.anchor.start.x / 128) - 4,
                             L.originY + int((long long)L.scale * f.anchor.start.y / 128) - 4, kMark, kMark);
            // Later notes overwrite found, so the last one in page order, the one drawn on top,
            // wins.
            if (mark.contains(pic))
                found = id;
        }
        const uint32_t next = tvl::CommentOnPage(doc->document, 2, page, id);
        if (next == id)
            break;
        id = next;
    }
    return found;
}

// ---- the comment menu ------------------------------------------------------------------------------------

QMenu* CViewMain::CommentMenu() {
    // The menu is built once and kept. Each call only refreshes which items are enabled.
    if (!m_commentMenu) {
        m_commentMenu = new QMenu(this);
        m_commentMenu->setObjectName(QStringLiteral("CommentMenu"));
        // Each action carries its command id in data(), which the enabling loop below reads.
        auto add = [this](int id, const QString& text, void (CViewMain::*run)()) {
            QAction* a = m_commentMenu->addAction(text);
            a->setData(id);
            connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
        };
        add(ID_COMMENT_EDIT, QStringLiteral("Edit..."), &CViewMain::EditCurrentComment);
        add(ID_COMMENT_DELETE, QStringLiteral("Delete"), &CViewMain::DeleteCurrentComment);
        add(ID_COMMENT_COLOR, QStringLiteral("Color..."), &CViewMain::ColorCurrentComment);
    }
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    const bool exists = doc && doc->document && tvl::GetComment(doc->document, m_currentComment, &f) == tvl::ERR_NONE;
    for (QAction* a : m_commentMenu->actions()) {
        const int id = a->data().toInt();
        // Every item needs the current comment to exist, and Color also needs a type 1 comment.
        a->setEnabled(exists && (id != ID_COMMENT_COLOR || f.commentType == 1));
    }
    return m_commentMenu;
}

void CViewMain::DeleteCurrentComment() {
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    if (!doc || !doc->document || tvl::GetComment(doc->document, m_currentComment, &f) != tvl::ERR_NONE)
        return;
    // Undo is cleared even if the user then answers No.
    ClearUndoAnnotation();
    if (!CanChangeAnnotations(false, IDS_NO_COMMENTS))
        return;
    if (AfxMessageBox(IDS_DELETE_COMMENT, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    const tvl::ErrorCode err = tvl::DeleteComment(doc->document, m_currentComment);
    if (err != tvl::ERR_NONE) {
        Report(err, doc->GetPathName());
        return;
    }
    // After the delete there is no current comment.
    m_currentComment = 0;
    AnnotationsChanged();
}

namespace {

// Changes one comment from a copy of its fields (the texts copied out of the
// store first: the change may move them). -100 when it no longer exists.
tvl::ErrorCode ChangeCommentCopy(tvl::Document* doc, uint32_t id, const QString* newText, const uint32_t* newColour) {
    // The title and text pointers from GetComment point into the store. Both are copied into
    // QStrings first, so ChangeComment reads copies that the change cannot move.
    tvl::CommentFields f{};
    tvl::ErrorCode err = tvl::GetComment(doc, id, &f);
    if (err != tvl::ERR_NONE)
        return err;
    const QString title = FromUnits(f.title, f.titleUnits);
    const QString text = newText ? *newText : FromUnits(f.text, f.textUnits);
    // A null title stays null. Otherwise it points at the copy.
    f.title = f.title ? Units(title) : nullptr;
    f.titleUnits = uint32_t(title.size());
    f.text = Units(text);
    f.textUnits = uint32_t(text.size());
    if (newColour)
        f.colour = *newColour;
    return tvl::ChangeComment(doc, id, &f);
}

}  // namespace

bool ChangeCommentText(CDocMain* doc, uint32_t id, const QString& text) {
    // Checked before any change, so an over-long text gets the full message at once. An
    // ERR_TOO_LARGE answer from the engine gets the same message.
    if (!tvl::CommentTextFits(Units(text), uint32_t(text.size()))) {
        AfxMessageBox(IDS_COMMENTS_FULL, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    const tvl::ErrorCode err = ChangeCommentCopy(doc->document, id, &text, nullptr);
    if (err == tvl::ERR_TOO_LARGE) {
        AfxMessageBox(IDS_COMMENTS_FULL, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (err != tvl::ERR_NONE) {
        Report(err, doc->GetPathName());
        return false;
    }
    return true;
}

bool ChangeCommentColour(CDocMain* doc, uint32_t id, uint32_t colour) {
    const tvl::ErrorCode err = ChangeCommentCopy(doc->document, id, nullptr, &colour);
    if (err != tvl::ERR_NONE) {
        Report(err, doc->GetPathName());
        return false;
    }
    return true;
}

bool AskCommentColour(QWidget* parent, uint32_t* colour) {
    CColorDlg dlg(parent);
    // The dialog works in 0x00BBGGRR and the engine in 0x00RRGGBB. The top byte is masked off in
    // both directions.
    dlg.m_color = SwapRedBlue(*colour & 0x00FFFFFF);
    if (RunDialog(dlg) != IDOK)
        return false;
    *colour = SwapRedBlue(dlg.m_color & 0x00FFFFFF);
    return true;
}

void CViewMain::EditCurrentComment() {
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    if (!doc || !doc->document || tvl::GetComment(doc->document, m_currentComment, &f) != tvl::ERR_NONE)
        return;
    ClearUndoAnnotation();
    if (!CanChangeAnnotations(false, IDS_NO_COMMENTS))
        return;
    CNoteEditDlg dlg(this);
    dlg.m_text = FromUnits(f.text, f.textUnits);
    // Empty text cancels the edit rather than clearing the note.
    if (RunDialog(dlg) != IDOK || dlg.m_text.isEmpty())
        return;
    if (ChangeCommentText(doc, m_currentComment, dlg.m_text))
        AnnotationsChanged();
}

void CViewMain::ColorCurrentComment() {
    CDocMain* doc = GetDocMain();
    tvl::CommentFields f{};
    if (!doc || !doc->document || tvl::GetComment(doc->document, m_currentComment, &f) != tvl::ERR_NONE)
        return;
    ClearUndoAnnotation();
    if (!CanChangeAnnotations(false, IDS_NO_COMMENTS))
        return;
    // The dialog opens on the comment's present colour.
    uint32_t colour = f.colour;
    if (!AskCommentColour(this, &colour))
        return;
    if (ChangeCommentColour(doc, m_currentComment, colour))
        AnnotationsChanged();
}

// ---- commands ----------------------------------------------------------------------------------------------

void CViewMain::RegisterAnnotationCommands() {
    auto haveDocument = [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->document && doc->page);
    };
    // A copy of the same check, captured by value in the panel update lambdas.
    auto haveDocumentOnly = haveDocument;
    OnCommand(ID_EDIT_ADD_BOOKMARK, [this] { AddBookmarkHere(); });
    OnUpdateCommand(ID_EDIT_ADD_BOOKMARK, haveDocument);
    OnCommand(ID_EDIT_ADD_NOTE, [this] { AddNoteHere(); });
    OnUpdateCommand(ID_EDIT_ADD_NOTE, haveDocument);
    OnCommand(ID_EDIT_UNDO, [this] { UndoAnnotation(); });
    // Undo is enabled only while the last added note still exists.
    OnUpdateCommand(ID_EDIT_UNDO, [this](CCmdUI& ui) { ui.Enable(CanUndoAnnotation()); });
    // The panels stay beside the page: the commands show or close them.
    OnCommand(ID_VIEW_BOOKMARKS, [this] {
        // Showing or closing a panel also ends the chance to undo.
        ClearUndoAnnotation();
        ToggleBookmarksPanel(GetParentFrame());
    });
    OnUpdateCommand(ID_VIEW_BOOKMARKS, [this, haveDocumentOnly](CCmdUI& ui) {
        haveDocumentOnly(ui);
        CBookmarksPanel* p = BookmarksPanelOf(GetParentFrame());
        // The check mark follows whether the panel is visible.
        ui.SetCheck(p && p->isVisible());
    });
    OnCommand(ID_VIEW_COMMENTS, [this] {
        ClearUndoAnnotation();
        ToggleCommentsPanel(GetParentFrame());
    });
    OnUpdateCommand(ID_VIEW_COMMENTS, [this, haveDocumentOnly](CCmdUI& ui) {
        haveDocumentOnly(ui);
        CCommentsPanel* p = CommentsPanelOf(GetParentFrame());
        ui.SetCheck(p && p->isVisible());
    });
}
