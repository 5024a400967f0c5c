// The view's links: pressing and following them, the pointer and status
// feedback over them, web addresses, and going to an anchor. See viewmain.h.
#include "app/appmain.h"
#include "app/docmain.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/wndmain.h"
#include "loading/anchor.h"
#include "services/docservices.h"
#include "services/linkservices.h"
#include "services/textservices.h"
#include "view/viewmain.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A single opener shared by every view, since it is a function-local static; it stays empty until
// SetUrlOpener fills it, and OpenWebAddress then falls back to QDesktopServices.
CViewMain::UrlOpener& Opener() {
    static CViewMain::UrlOpener opener;
    return opener;
}

// A press stays a tap while it moves at most this far (pixels).
constexpr int kTapSlopX = 4;
// OnMouseMove tests x with <= but y with a strict <, so a press stays a tap while it moves at most
// 4 pixels either way.
constexpr int kTapSlopY = 5;

}  // namespace

// Affects all views at once; passing an empty function brings back the desktop's default handler.
void CViewMain::SetUrlOpener(UrlOpener opener) {
    Opener() = std::move(opener);
}

// Accepts only an absolute http or https address with a host, or a mailto address with no host and
// a non-empty path. For example "mailto:a@b" passes with path "a@b", while "http:/x" fails for
// want of a host. `out` is written only when the answer is true.
bool CViewMain::IsOpenableAddress(const QString& address, QUrl* out) {
    // Whitespace or control characters never belong to an address; a strict
    // parse would repair some of them silently.
    for (QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    QUrl url(address, QUrl::StrictMode);
    // An address with no scheme, such as a bare host name, parses as relative and is refused here.
    if (!url.isValid() || url.isRelative())
        return false;
    // Lowered before comparing, so a scheme written in capitals qualifies too.
    const QString scheme = url.scheme().toLower();
    bool ok = false;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        ok = !url.host().isEmpty();
    else if (scheme == QLatin1String("mailto"))
        ok = url.host().isEmpty() && !url.path().isEmpty();
    if (ok && out)
        *out = url;
    return ok;
}

// ---- finding links ---------------------------------------------------------------------

uint32_t CViewMain::LinkAtViewportPoint(QPoint point) const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return 0;
    ViewLayout L = CurrentLayout();
    if (!L.valid || L.scale <= 0)
        return 0;
    // The viewport point is moved into picture coordinates and then made relative to the page's
    // corner. toPage turns picture pixels into page units as pixels * 128 / scale, clamped to
    // int16: at scale 64, 10 pixels give 20 units.
    QPoint pic = ScreenToPicture(point + GetScrollPosition(), L) - QPoint(L.originX, L.originY);
    auto toPage = [&L](int v) {
        return int16_t(std::clamp<long long>(((long long)v << 7) / L.scale, -32768, 32767));
    };
    const int16_t x = toPage(pic.x()), y = toPage(pic.y());
    // Flowed content was made at the device scale; its blocks' scale bytes
    // are relative to that.
    const bool flowed = displayMode == kModeFlowed;
    // In Flowed mode the device-pixel scale of the reflow is used when one exists; otherwise the
    // layout's scale is used.
    const int scale = flowed && m_flowedScale > 0 ? m_flowedScale : L.scale;
    // The same point is passed as both corners. A result of 0 means no link, and the press, hover
    // and follow code all treat id 0 that way.
    return tvl::LinkAtPoint(doc->page, int16_t(std::min(scale, 32767)), flowed, x, y, x, y);
}

// The inverse of LinkAtViewportPoint: page units become picture pixels as origin + scale * units /
// 128, so at scale 64 a box x of 20 lands 10 pixels right of originX. Returns an empty rectangle
// when the link or its box cannot be had.
QRect CViewMain::LinkScreenRect(uint32_t id) const {
    CDocMain* doc = GetDocMain();
    tvl::LinkInfo info{};
    int16_t box[4];
    if (!doc || !doc->page || tvl::GetLink(doc->page, id, &info) != tvl::ERR_NONE ||
        !tvl::LinkAreaBox(info.area, box))
        return {};
    ViewLayout L = CurrentLayout();
    if (!L.valid)
        return {};
    auto toPic = [&L](int x, int y) {
        return QPoint(L.originX + int((long long)L.scale * x / 128), L.originY + int((long long)L.scale * y / 128));
    };
    QPoint a = PictureToScreen(toPic(box[0], box[1]), L);
    QPoint b = PictureToScreen(toPic(box[2], box[3]), L);
    // Normalised because the turned view can swap which corner is the top-left.
    return QRect(a, b).normalized();
}

// An empty result, for a failed lookup or an unknown type, makes UpdateLinkHover clear the status
// bar and hide the tooltip.
QString CViewMain::LinkDescription(uint32_t id) const {
    CDocMain* doc = GetDocMain();
    tvl::LinkInfo info{};
    if (!doc || !doc->page || tvl::GetLink(doc->page, id, &info) != tvl::ERR_NONE)
        return {};
    switch (info.linkType) {
    case tvl::kLinkWeb:
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(info.address), qsizetype(info.addressUnits));
    case tvl::kLinkPosition:
        return FormatText(LoadStringRes(IDS_PAGE_N), {int(info.target.start.page) + 1});
    case tvl::kLinkFirstPage:
        return tr("First Page");
    case tvl::kLinkLastPage:
        return tr("Last Page");
    case tvl::kLinkPreviousPage:
        return tr("Previous Page");
    case tvl::kLinkNextPage:
        return tr("Next Page");
    default:
        return {};
    }
}

// ---- the stylus on links --------------------------------------------------------------------

void CViewMain::SetPressedLink(uint32_t id) {
    // Repaints the old and the new link so the pressed look moves. The rectangle is shifted from
    // picture into viewport coordinates and grown by one pixel around its edge. Setting the same
    // id does nothing.
    if (id == m_pressedLink)
        return;
    const QPoint scroll = GetScrollPosition();
    if (m_pressedLink)
        viewport()->update(LinkScreenRect(m_pressedLink).translated(-scroll).adjusted(-1, -1, 1, 1));
    m_pressedLink = id;
    if (m_pressedLink)
        viewport()->update(LinkScreenRect(m_pressedLink).translated(-scroll).adjusted(-1, -1, 1, 1));
}

void CViewMain::OnLButtonDown(QPoint point) {
    // Kept for the tap-slop tests here and in OpenFlowedOnTap.
    m_downPoint = point;
    // A press on a link takes precedence over the tool, unless a drag off a link has just set
    // m_ignoreLinks.
    if (!m_ignoreLinks) {
        if (uint32_t id = LinkAtViewportPoint(point)) {
            SetPressedLink(id);
            return;
        }
    }
    ToolButtonDown(point);
}

void CViewMain::OnMouseMove(QPoint point) {
    if (!m_pressedLink) {
        ToolMouseMove(point);
        return;
    }
    const QPoint d = point - m_downPoint;
    // Within the slop the link stays pressed and the tool sees nothing.
    if (std::abs(d.x()) <= kTapSlopX && std::abs(d.y()) < kTapSlopY)
        return;
    // Dragged off: the press is no longer a tap on the link; the gesture
    // starts again as whatever the tool does with a drag.
    SetPressedLink(0);
    // Makes the replayed press below skip the link and go to the tool from the original down
    // point; OnLButtonUp clears it.
    m_ignoreLinks = true;
    OnLButtonDown(m_downPoint);
}

void CViewMain::OnLButtonUp(QPoint point) {
    // The highlight is cleared before following, while the link's page is still the one shown.
    const uint32_t id = m_pressedLink;
    SetPressedLink(0);
    m_ignoreLinks = false;
    if (id)
        FollowLink(id);
    else {
        ToolButtonUp(point);
        // With the Hand or the Zoom tool a tap on a text block of the whole
        // page opens it Flowed (or zooms into a block that does not flow);
        // the other tools have their own use for a tap.
        if (AppSettings.Tool == kToolHand || AppSettings.Tool == kToolZoom)
            OpenFlowedOnTap(point);
    }
}

void CViewMain::mouseMoveEvent(QMouseEvent* event) {
    // Hover is left alone during a drag with the left button held.
    if (!(event->buttons() & Qt::LeftButton))
        UpdateLinkHover(event->position().toPoint());
    CScrollView::mouseMoveEvent(event);
}

void CViewMain::UpdateLinkHover(QPoint point) {
    const uint32_t id = LinkAtViewportPoint(point);
    // Acts only when the link under the pointer changes, so the tooltip is not shown again on
    // every move.
    if (id == m_hoverLink)
        return;
    m_hoverLink = id;
    const QString text = id ? LinkDescription(id) : QString();
    if (id) {
        viewport()->setCursor(Qt::PointingHandCursor);
        QToolTip::showText(viewport()->mapToGlobal(point), text, viewport());
    } else {
        viewport()->unsetCursor();
        QToolTip::hideText();
    }
    // A status bar, where the frame has one, says the same.
    if (CFrameWnd* frame = GetParentFrame())
        if (QStatusBar* bar = frame->findChild<QStatusBar*>())
            text.isEmpty() ? bar->clearMessage() : bar->showMessage(text);
    // Emitted with empty text when the pointer leaves a link.
    emit linkHovered(text);
}

// ---- following ---------------------------------------------------------------------------------

void CViewMain::ApplyLinkZoom(int16_t zoom) {
    // The value from LinkZoomPercent becomes the display mode itself, and a relayout happens only
    // when it differs.
    const int16_t mode = tvl::LinkZoomPercent(zoom);
    if (mode == displayMode)
        return;
    displayMode = mode;
    Update(kHintRelayout);
}

int CViewMain::ZoomBoxPercent() const {
    // A frame of any other type gives 100.
    if (auto* frame = dynamic_cast<CWndMain*>(GetParentFrame()))
        return frame->TypedZoomPercent();
    return 100;
}

void CViewMain::FollowLink(uint32_t id) {
    CDocMain* doc = GetDocMain();
    tvl::LinkInfo info{};
    if (!doc || !doc->page || !m_initialised || tvl::GetLink(doc->page, id, &info) != tvl::ERR_NONE)
        return;
    LinkPlace place;
    place.linkType = info.linkType;
    place.viewMode = info.viewMode;
    place.zoom = info.zoom;
    place.rotation = info.rotation;
    place.target = info.target;
    place.goToTarget = info.target.valid != 0;
    // Only a web link keeps the selection, since it may not leave the page.
    if (info.linkType == tvl::kLinkWeb)
        place.address =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(info.address), qsizetype(info.addressUnits));
    else
        ClearSelection();
    // The page goes away below: everything needed is in `place` already.
    GoToLinkPlace(place);
}

// A web link only asks a question, then queues the opening so it runs after this handler has
// returned. Any other link makes one history entry: RecordBefore, recording suspended through
// rotation, mode and page changes, then RecordAfter if a page is still loaded.
void CViewMain::GoToLinkPlace(const LinkPlace& place) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return;
    if (place.linkType == tvl::kLinkWeb) {
        // The address is shown as it is stored, as plain text.
        const QString address = place.address;
        if (AfxMessageBox(address, MB_YESNO | MB_ICONQUESTION, LoadStringRes(IDS_FOLLOW_LINK)) == IDYES)
            QMetaObject::invokeMethod(
                this, [this, address] { OpenWebAddress(address); }, Qt::QueuedConnection);
        return;
    }
    RecordBefore();
    const int32_t wasRecording = recordHistory;
    recordHistory = 0;
    // Only a rotation of 0 or 270 that differs from the current one is acted on; any other value
    // leaves the rotation as it is.
    if ((place.rotation == 0 || place.rotation == 270) && place.rotation != rotation)
        OnRotated();
    switch (place.viewMode) {
    case tvl::kLinkViewZoom:
        ApplyLinkZoom(place.zoom);
        break;
    case tvl::kLinkViewFlowed:
        if (displayMode != kModeFlowed) {
            displayMode = kModeFlowed;
            Update(kHintRelayout);
        }
        break;
    case tvl::kLinkViewLeaveFlowed:
        // Only a text range can be shown in Flowed text.
        if (displayMode == kModeFlowed && place.target.kind != tvl::kAnchorText) {
            displayMode = int16_t(ZoomBoxPercent());
            Update(kHintRelayout);
        }
        break;
    default:
        break;
    }
    // Read after the mode change; previous and next do nothing at the first and last pages.
    const int current = doc->pageIndex;
    switch (place.linkType) {
    case tvl::kLinkPosition:
        if (place.goToTarget)
            GoToAnchor(place.target, true);
        break;
    case tvl::kLinkFirstPage:
        GoToPage(0);
        break;
    case tvl::kLinkLastPage:
        GoToPage(doc->PageCount() - 1);
        break;
    case tvl::kLinkPreviousPage:
        if (current > 0)
            GoToPage(current - 1);
        break;
    case tvl::kLinkNextPage:
        if (current + 1 < doc->PageCount())
            GoToPage(current + 1);
        break;
    default:
        break;
    }
    recordHistory = wasRecording;
    if (GetDocMain() && GetDocMain()->page)
        RecordAfter();
}

void CViewMain::OpenWebAddress(const QString& address) {
    QUrl url;
    // Checked again when opening, because the address comes from the document; a refused one gets
    // IDS_LINK_NOT_OPENED.
    if (!IsOpenableAddress(address, &url)) {
        AfxMessageBox(IDS_LINK_NOT_OPENED, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (Opener())
        Opener()(url);
    else
        QDesktopServices::openUrl(url);
}

// ---- anchors ---------------------------------------------------------------------------------------

void CViewMain::GoToAnchor(const tvl::AnchorRange& anchor, bool keepInView) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !m_initialised)
        return;
    const int page = anchor.start.page;
    // An anchor on a page outside the document returns before any history is recorded.
    if (page < 0 || page >= doc->PageCount())
        return;
    // One history entry for the whole move.
    RecordBefore();
    const int32_t wasRecording = recordHistory;
    // Suspended so that GoToPage does not add an entry of its own inside this move.
    recordHistory = 0;
    tvl::ErrorCode err = GoToPage(page);
    recordHistory = wasRecording;
    if (err != tvl::ERR_NONE || !doc->page)
        return;

    if (displayMode == kModeFlowed) {
        if (GoToAnchorFlowed(anchor)) {
            RecordAfter();
            return;
        }
        // Nothing of the anchor in the flowed text: shown at the zoom the
        // reader typed instead.
        displayMode = int16_t(ZoomBoxPercent());
        Update(kHintRelayout);
    }
    // The box is looked up in the whole-page layout, not the reflowed text.
    const bool flowed = false;
    ViewLayout L = CurrentLayout();
    int16_t box[4];
    if (!L.valid || !tvl::AnchorBox(doc->page, flowed, anchor, box)) {
        Update(flowed ? kHintPageTop : kHintRelayout);
        RecordAfter();
        return;
    }
    auto toPic = [&L](int x, int y) {
        return QPoint(L.originX + int((long long)L.scale * x / 128), L.originY + int((long long)L.scale * y / 128));
    };
    QRect r = QRect(PictureToScreen(toPic(box[0], box[1]), L), PictureToScreen(toPic(box[2], box[3]), L)).normalized();
    // Anything but an area anchor gets an 8-pixel margin.
    if (anchor.kind != tvl::kAnchorArea && !flowed)
        r.adjust(-8, -8, 8, 8);
    const QSize client = viewport()->size();
    const QPoint scroll = GetScrollPosition();
    QPoint target;
    // keepInView puts the anchor's corner at the window's corner. Otherwise x moves only if the
    // rectangle crosses an edge. y moves only if it is not wholly visible: to its top when it
    // fits, else centred. With a 400-pixel window, a rectangle at 1000 of height 600 centres at
    // 1300, giving 1100.
    if (keepInView) {
        // Turned, the anchor's top-left corner is the rectangle's bottom-left.
        target = rotation == 270 ? QPoint(r.left(), r.bottom() + 1 - client.height()) : r.topLeft();
    } else {
        int x = scroll.x();
        if (r.left() < scroll.x())
            x = r.left();
        else if (r.right() >= scroll.x() + client.width())
            x = r.right() + 1 - client.width();
        int y = scroll.y();
        const bool visible = r.top() >= scroll.y() && r.bottom() < scroll.y() + client.height();
        if (!visible)
            y = r.height() <= client.height() ? r.top() : r.center().y() - client.height() / 2;
        target = QPoint(x, y);
    }
    // Clamped at 0, because the margin can push a target above or left of the picture.
    Update(kHintScrollTo, QPoint(std::max(0, target.x()), std::max(0, target.y())));
    RecordAfter();
}

// Text and graphic anchors only. RangeRects is called twice: first with no buffer to learn the
// count, then to fill the rectangles.
bool CViewMain::GoToAnchorFlowed(const tvl::AnchorRange& anchor) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || (anchor.kind != tvl::kAnchorText && anchor.kind != tvl::kAnchorGraphic))
        return false;
    if (!EnsureReflowed() || m_flowedScale < 1)
        return false;
    // The first rectangle is where the anchor starts: its line goes to the
    // top of the window.
    tvl::RangeRect rect{};
    uint32_t count = 1;
    tvl::ErrorCode err = tvl::RangeRects(doc->page, true, true, &anchor, nullptr, &count);
    if (err != tvl::ERR_NONE || count == 0)
        return false;
    std::vector<tvl::RangeRect> rects(count);
    if (tvl::RangeRects(doc->page, true, true, &anchor, rects.data(), &count) != tvl::ERR_NONE || count == 0)
        return false;
    rect = rects[0];
    const int s = rect.scale > 0 ? rect.scale : m_flowedScale;
    const qreal dpr = viewport()->devicePixelRatioF();
    // Page units go to device pixels and then to logical ones: scale 256 and top 64 give 128
    // device pixels, which is 64 logical at a pixel ratio of 2.
    const int y = std::max(0, int(std::floor((long long)s * rect.top / 128 / dpr)));
    Update(kHintScrollTo, rotation == 270 ? QPoint(y, 0) : QPoint(0, y));
    return true;
}
