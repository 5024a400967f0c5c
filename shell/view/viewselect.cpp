// The view's text selection: dragging with the Select Text or Highlighter
// tool, a double click on a word, Select All, Copy, the selection drawn over
// the page, highlights made from it, and the tool and highlighter colour
// commands. See viewmain.h.
//
// The selection is an AnchorRange of kind 2 that may run over several pages;
// painting inverts the part on the current page (the rectangles of the engine,
// united first so that the lines' overlapping margins are inverted once).
#include "app/appmain.h"
#include "app/docmain.h"
#include "app/icons.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/wndmain.h"
#include "dialogs/smalldialogs.h"
#include "services/annotservices.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "view/viewmain.h"

#include <QAction>
#include <QDateTime>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The part of `in` on page p: false when p lies outside the range's pages.
// On the first page it runs to the page's end, on the last from its start.
bool ClipToPage(const tvl::AnchorRange& in, int pageCount, int p, tvl::AnchorRange* out) {
    const int sp = in.start.page == tvl::kAnchorEnd ? pageCount - 1 : in.start.page;
    const int ep = in.end.page == tvl::kAnchorEnd ? pageCount - 1 : in.end.page;
    if (p < sp || p > ep)
        return false;
    *out = in;
    out->start.page = out->end.page = int16_t(p);
    if (sp == ep)
        return true;
    if (p != sp)
        out->start.block = out->start.glyph = 0;
    if (p != ep)
        out->end.block = out->end.glyph = tvl::kAnchorEnd;
    return true;
}

// The text of a range through the engine's two-call protocol; false with
// *err set when it fails (-600 when the buffer cannot be had).
bool RangeString(tvl::Document* doc, tvl::Page* page, const tvl::AnchorRange& range, QString* text,
                 tvl::ErrorCode* err) {
    uint32_t length = 0;
    *err = tvl::RangeText(doc, page, &range, nullptr, &length);
    if (*err != tvl::ERR_NONE)
        return false;
    std::vector<uint16_t> units;
    try {
        units.resize(size_t(length) + 1);
    } catch (const std::bad_alloc&) {
        *err = tvl::ERR_NO_MEMORY;
        return false;
    }
    uint32_t room = length + 1;
    *err = tvl::RangeText(doc, page, &range, units.data(), &room);
    if (*err != tvl::ERR_NONE)
        return false;
    *text = QString::fromUtf16(reinterpret_cast<const char16_t*>(units.data()), qsizetype(room));
    return true;
}

// Spaces, carriage returns and line feeds trimmed at both ends.
QString TrimBreaks(const QString& s) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    qsizetype a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// 0x00BBGGRR (the setting) to 0x00RRGGBB (the engine).
uint32_t ColorRefToRgb(uint32_t ref) {
    return ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
}

}  // namespace

// ---- geometry ---------------------------------------------------------------------------

bool CViewMain::ViewportToPage(QPoint point, int16_t* x, int16_t* y, int16_t* scale) const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return false;
    ViewLayout L = CurrentLayout();
    if (!L.valid || L.scale <= 0)
        return false;
    const QPoint pic = ScreenToPicture(point + GetScrollPosition(), L) - QPoint(L.originX, L.originY);
    auto toPage = [&L](int v) { return int16_t(std::clamp<long long>(((long long)v << 7) / L.scale, -32768, 32767)); };
    *x = toPage(pic.x());
    *y = toPage(pic.y());
    // Flowed content was made at the device scale; its blocks' scale bytes
    // are relative to that.
    const bool flowed = displayMode == kModeFlowed;
    *scale = int16_t(std::min(flowed && m_flowedScale > 0 ? m_flowedScale : L.scale, 32767));
    return true;
}

std::vector<QRect> CViewMain::RangeScreenRects(const tvl::AnchorRange& range) const {
    std::vector<QRect> out;
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || !doc->document || range.kind != tvl::kAnchorText || !range.valid)
        return out;
    tvl::AnchorRange part{};
    if (!ClipToPage(range, doc->PageCount(), doc->pageIndex, &part))
        return out;
    const bool flowed = displayMode == kModeFlowed;
    if (flowed && m_flowedScale < 1)
        return out;
    uint32_t count = 0;
    if (tvl::RangeRects(doc->page, flowed, false, &part, nullptr, &count) != tvl::ERR_NONE || count == 0)
        return out;
    std::vector<tvl::RangeRect> rects(count);
    if (tvl::RangeRects(doc->page, flowed, false, &part, rects.data(), &count) != tvl::ERR_NONE)
        return out;
    rects.resize(std::min<size_t>(rects.size(), count));
    ViewLayout L = CurrentLayout();
    if (!L.valid)
        return out;
    const qreal dpr = viewport()->devicePixelRatioF();
    for (const tvl::RangeRect& r : rects) {
        // A block's own scale is in device pixels; the view's in logical ones.
        auto px = [&](int v) {
            if (r.scale > 0)
                return int(std::floor(double(r.scale) * v / 128.0 / dpr));
            if (flowed)
                return int(std::floor(double(m_flowedScale) * v / 128.0 / dpr));
            return int((long long)L.scale * v / 128);
        };
        const QPoint a(L.originX + px(r.left), L.originY + px(r.top));
        const QPoint b(L.originX + px(r.right), L.originY + px(r.bottom));
        QRect q = QRect(PictureToScreen(a, L), PictureToScreen(b, L)).normalized();
        if (!q.isEmpty())
            out.push_back(q);
    }
    return out;
}

std::vector<QRect> CViewMain::SelectionScreenRects() const {
    return RangeScreenRects(m_selection);
}

void CViewMain::DrawSelection(QPainter& painter, const QRect& dirty) {
    QRegion region;
    for (const QRect& r : SelectionScreenRects())
        region += r;
    region &= dirty;
    if (region.isEmpty())
        return;
    // Difference with white inverts what lies under it, once per pixel.
    painter.save();
    painter.setClipRegion(region);
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(region.boundingRect(), Qt::white);
    painter.restore();
}

void CViewMain::RepaintSelection(const std::vector<QRect>& before) {
    const std::vector<QRect> now = SelectionScreenRects();
    // Only what changed: rectangles in one list and not in the other.
    QRegion changed;
    for (const QRect& r : before)
        if (std::find(now.begin(), now.end(), r) == now.end())
            changed += r;
    for (const QRect& r : now)
        if (std::find(before.begin(), before.end(), r) == before.end())
            changed += r;
    if (!changed.isEmpty())
        viewport()->update(changed.translated(-GetScrollPosition()));
}

// ---- the selection ----------------------------------------------------------------------

void CViewMain::SetSelection(const tvl::AnchorRange& range) {
    const bool had = HasSelection();
    const std::vector<QRect> before = SelectionScreenRects();
    m_selection = range.valid && range.kind == tvl::kAnchorText ? range : tvl::AnchorRange{};
    RepaintSelection(before);
    if (had != HasSelection())
        if (CFrameWnd* frame = GetParentFrame())
            frame->UpdateAllCommandActions();
}

void CViewMain::ClearSelection() {
    SetSelection(tvl::AnchorRange{});
}

void CViewMain::SelectBetween(QPoint from, QPoint to) {
    CDocMain* doc = GetDocMain();
    int16_t x0, y0, x1, y1, scale, scale1;
    if (!doc || !ViewportToPage(from, &x0, &y0, &scale) || !ViewportToPage(to, &x1, &y1, &scale1))
        return;
    tvl::AnchorRange range{};
    range.kind = tvl::kAnchorText;
    const bool flowed = displayMode == kModeFlowed;
    if (tvl::RangeFromPoints(doc->page, scale, flowed, false, x0, y0, x1, y1, &range) != tvl::ERR_NONE)
        range = tvl::AnchorRange{};
    SetSelection(range);
}

void CViewMain::SelectWordAt(QPoint point) {
    CDocMain* doc = GetDocMain();
    int16_t x, y, scale;
    if (!doc || !ViewportToPage(point, &x, &y, &scale))
        return;
    tvl::AnchorRange range{};
    range.kind = tvl::kAnchorText;
    const bool flowed = displayMode == kModeFlowed;
    if (tvl::RangeFromPoints(doc->page, scale, flowed, true, x, y, x, y, &range) != tvl::ERR_NONE)
        range = tvl::AnchorRange{};
    SetSelection(range);
}

void CViewMain::OnLButtonDblClk(QPoint point) {
    if (AppSettings.Tool != kToolSelect && AppSettings.Tool != kToolHighlighter)
        return;
    SelectWordAt(point);
    if (AppSettings.Tool == kToolHighlighter && HasSelection())
        HighlightSelection();
}

void CViewMain::OnSelectAll() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !doc->page)
        return;
    if (tvl::GetFormatVersion(doc->document) < 0x0200) {
        AfxMessageBox(IDS_NO_SELECTING, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    tvl::ClearUndoComment(doc->document);
    ClearSelection();
    tvl::AnchorRange all{};
    all.kind = tvl::kAnchorText;
    all.valid = 1;
    all.start.page = all.end.page = doc->pageIndex;
    all.end.block = all.end.glyph = tvl::kAnchorEnd;
    // A page without text has nothing to select.
    uint32_t count = 0;
    if (tvl::RangeRects(doc->page, false, false, &all, nullptr, &count) != tvl::ERR_NONE || count == 0)
        return;
    SetSelection(all);
}

void CViewMain::OnCopy() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document)
        return;
    tvl::ClearUndoComment(doc->document);
    if (!HasSelection())
        return;
    QString text;
    tvl::ErrorCode err = tvl::ERR_NONE;
    if (RangeString(doc->document, doc->page, m_selection, &text, &err)) {
        CWaitCursor wait;
        SetClipboardText(text);
        // A clipboard that did not take the text is out of memory, as far as
        // the reader is concerned.
        if (GetClipboardText() != text)
            err = tvl::ERR_NO_MEMORY;
    }
    if (err != tvl::ERR_NONE)
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName());
}

// The selection's text, or an empty string when there is none or it cannot
// be had (a proposal for a name, never an error of its own).
QString CViewMain::SelectionText() const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !HasSelection())
        return QString();
    QString text;
    tvl::ErrorCode err = tvl::ERR_NONE;
    return RangeString(doc->document, doc->page, m_selection, &text, &err) ? text : QString();
}

// ---- highlighting -------------------------------------------------------------------------

bool CViewMain::RefuseHighlighting() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document)
        return true;
    if (tvl::GetFormatVersion(doc->document) < 0x0200) {
        AfxMessageBox(IDS_NO_HIGHLIGHTING, MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    // Said now, before the reader's work, never at save time after it.
    const tvl::ErrorCode why = tvl::CanStoreComments(doc->document);
    if (doc->IsReadOnly() || why == tvl::ERR_FILE_WRITE) {
        AfxMessageBox(IDS_READ_ONLY, MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    if (why != tvl::ERR_NONE) {
        AfxMessageBox(IDS_NO_HIGHLIGHTING, MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    return false;
}

uint32_t CViewMain::HighlightSelection() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !HasSelection())
        return 0;
    if (RefuseHighlighting()) {
        ClearSelection();
        return 0;
    }
    // The part of the selection on its first page.
    tvl::AnchorRange part{};
    const int first = m_selection.start.page == tvl::kAnchorEnd ? doc->PageCount() - 1 : m_selection.start.page;
    if (!ClipToPage(m_selection, doc->PageCount(), first, &part)) {
        ClearSelection();
        return 0;
    }
    QString text;
    tvl::ErrorCode err = tvl::ERR_NONE;
    if (!RangeString(doc->document, doc->page, part, &text, &err)) {
        ClearSelection();
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName());
        return 0;
    }
    text = TrimBreaks(text);
    // The highlight's own text is a copy for the comments list; the anchor
    // holds the whole range, so a very long text is kept shortened.
    while (!text.isEmpty() &&
           !tvl::CommentTextFits(reinterpret_cast<const uint16_t*>(text.utf16()), uint32_t(text.size())))
        text.truncate(text.size() / 2);
    tvl::CommentFields f{};
    f.commentType = 1;
    f.text = reinterpret_cast<const uint16_t*>(text.utf16());
    f.textUnits = uint32_t(text.size());
    f.colour = ColorRefToRgb(AppSettings.HighlighterColor & kColorRefMask);
    f.created = uint32_t(std::max<qint64>(0, QDateTime::currentSecsSinceEpoch()));
    f.anchor = part;
    const uint32_t id = tvl::AddComment(doc->document, &f, uint16_t(first), tvl::kPlaceLast, &err);
    ClearSelection();
    if (id == 0) {
        if (err == tvl::ERR_NO_MEMORY) {
            if (CAppMain* app = AppMain())
                app->ReportError(err, doc->GetPathName());
        } else {
            AfxMessageBox(err == tvl::ERR_FILE_WRITE ? IDS_READ_ONLY : IDS_COMMENTS_FULL,
                          MB_OK | MB_ICONEXCLAMATION);
        }
        return 0;
    }
    doc->lastAnnotation = id;
    doc->UpdateAllViews(this, 0);
    viewport()->update();
    RefreshCommandState();
    return id;
}

// ---- tools ----------------------------------------------------------------------------------

void CViewMain::SetTool(int tool) {
    CDocMain* doc = GetDocMain();
    const bool old = doc && doc->document && tvl::GetFormatVersion(doc->document) < 0x0200;
    if (tool == kToolSelect && old) {
        AfxMessageBox(IDS_NO_SELECTING, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (tool == kToolHighlighter && RefuseHighlighting())
        return;
    AppSettings.Tool = tool;
    // The tool selector reads the checked item: states first.
    if (CFrameWnd* frame = GetParentFrame())
        frame->UpdateAllCommandActions();
    RefreshCommandState();
}

void CViewMain::OnHighlighterColor() {
    if (RefuseHighlighting())
        return;
    CColorDlg dlg(this);
    dlg.m_color = AppSettings.HighlighterColor & kColorRefMask;
    if (dlg.DoModal() != IDOK)
        return;
    AppSettings.HighlighterColor = dlg.m_color & kColorRefMask;
    ApplyHighlighterIcon();
    SetTool(kToolHighlighter);
}

void CViewMain::ApplyHighlighterIcon() {
    auto* frame = dynamic_cast<CWndMain*>(GetParentFrame());
    QAction* action = frame ? frame->Action(ID_TOOL_HIGHLIGHTER) : nullptr;
    if (!action)
        return;
    // The pen with a bar of the highlighter colour under it.
    const uint32_t ref = AppSettings.HighlighterColor & kColorRefMask;
    const QColor colour(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
    if (action->property("tvlColour").toUInt() == ref + 1)
        return;
    QIcon icon;
    const QIcon base = PaintedIcon(IconKind::Highlighter);
    for (int size : {16, 22, 32, 44}) {
        QPixmap pm = base.pixmap(QSize(size, size));
        QPainter p(&pm);
        const int bar = std::max(2, size / 7);
        p.fillRect(QRect(size / 2, size - bar, size / 2, bar), colour);
        p.end();
        icon.addPixmap(pm);
    }
    action->setIcon(icon);
    action->setProperty("tvlColour", ref + 1);
}

void CViewMain::RegisterSelectCommands() {
    auto tool = [this](int id, int value) {
        OnCommand(id, [this, value] { SetTool(value); });
        OnUpdateCommand(id, [this, value](CCmdUI& ui) {
            ui.Enable(true);
            ui.SetRadio(AppSettings.Tool == value);
            if (value == kToolHighlighter)
                ApplyHighlighterIcon();
        });
    };
    tool(ID_TOOL_HAND, kToolHand);
    tool(ID_TOOL_ZOOM, kToolZoom);
    tool(ID_TOOL_SELECT, kToolSelect);
    tool(ID_TOOL_HIGHLIGHTER, kToolHighlighter);
    OnCommand(ID_TOOL_HIGHLIGHTER_COLOR, [this] { OnHighlighterColor(); });
    OnUpdateCommand(ID_TOOL_HIGHLIGHTER_COLOR, [](CCmdUI& ui) { ui.Enable(true); });
    OnCommand(ID_EDIT_SELECT_ALL, [this] { OnSelectAll(); });
    OnUpdateCommand(ID_EDIT_SELECT_ALL, [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->page);
    });
    OnCommand(ID_EDIT_COPY, [this] { OnCopy(); });
    OnUpdateCommand(ID_EDIT_COPY, [this](CCmdUI& ui) { ui.Enable(HasSelection()); });
}
