// The page view; see viewmain.h.
#include "view/viewmain.h"

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dialogs/fullscreennotice.h"
#include "dialogs/zoomdlg.h"
#include "print/printcommand.h"
#include "services/docservices.h"
#include "services/rotate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRubberBand>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Flowed text density per text size, percent of the 100 % density.
constexpr int kFlowedPercent[5] = {60, 80, 100, 120, 140};

// Every engine position is a signed 16-bit value: larger ones are clamped,
// never wrapped.
int16_t Clamp16(long long v) {
    return int16_t(std::clamp<long long>(v, -32768, 32767));
}

bool IsZoomMode(int mode) {
    return mode >= 10 && mode <= 300;
}

}  // namespace

CViewMain::CViewMain() {
    setFrameShape(QFrame::NoFrame);
    // The Highlighter is never where a new view starts.
    if (AppSettings.Tool < kToolHand || AppSettings.Tool >= kToolHighlighter)
        AppSettings.Tool = kToolHand;
    // The pointer and status feedback over links need moves without a button.
    viewport()->setMouseTracking(true);
    RegisterCommands();
    // Paging along the flowed text goes by whole lines.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnFlowedScrollAction(false, action); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { OnFlowedScrollAction(true, action); });
}

CViewMain::~CViewMain() = default;

CDocMain* CViewMain::GetDocMain() const {
    return dynamic_cast<CDocMain*>(GetDocument());
}

int CViewMain::ScreenDpi() {
    int dpi = screenDpiX;
    if (dpi <= 0) {
        QScreen* screen = QGuiApplication::primaryScreen();
        dpi = screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
    }
    // 100 % on a 96-dpi screen shows a 112-unit-per-inch page one to one.
    return dpi == 96 || dpi <= 0 ? 112 : dpi;
}

// ---- layout ------------------------------------------------------------------------

ViewLayout CViewMain::ComputeLayout(const LayoutInput& in) {
    ViewLayout L;
    // A page without a size or resolution (a damaged file) has no layout.
    if (in.pageW <= 0 || in.pageH <= 0 || in.resX <= 0)
        return L;
    const bool rotated = in.rotation == 270;
    long long scale;
    if (in.mode == kModeFlowed) {
        int density = in.screenDpi * kFlowedPercent[std::clamp(in.flowedSize, 0, 4)] / 100;
        scale = ((long long)density << 7) / in.resX;
    } else if (in.mode == kModeWholePage) {
        const long long fitW = rotated ? in.pageH : in.pageW;
        const long long fitH = rotated ? in.pageW : in.pageH;
        double f = 128.0 * std::min(double(in.viewW) / double(fitW), double(in.viewH) / double(fitH));
        scale = (long long)std::floor(f);
        // The floating-point floor may land one short.
        if ((scale + 1) * fitW / 128 <= in.viewW && (scale + 1) * fitH / 128 <= in.viewH)
            ++scale;
    } else {
        scale = ((long long)(in.screenDpi * in.mode / 100) << 7) / in.resX;
    }
    L.scale = int(std::clamp<long long>(scale, 1, 32767));
    if (in.mode == kModeFlowed) {
        L.width = rotated ? in.viewH - in.horizontalBarHeight : in.viewW - in.verticalBarWidth;
        L.height = int((long long)L.scale * in.flowedHeight / 128);
    } else {
        L.width = int((long long)L.scale * in.pageW / 128);
        L.height = int((long long)L.scale * in.pageH / 128);
    }
    if (!rotated) {
        L.needsHorizontal = in.viewW < L.width;
        L.needsVertical = in.viewH < L.height;
        L.originX = std::max(0, (in.viewW - L.width) / 2);
        L.originY = std::max(0, (in.viewH - L.height) / 2);
    } else {
        L.needsVertical = in.viewH < L.width;
        L.needsHorizontal = in.viewW < L.height;
        L.originX = std::max(0, (in.viewH - L.width) / 2);
        L.originY = std::max(0, (in.viewW - L.height) / 2);
    }
    if (in.mode == kModeFlowed)
        L.originX = L.originY = 0;
    L.valid = true;
    return L;
}

QSize CViewMain::ViewArea() const {
    // The page may fill the whole view, scroll bars included; the input
    // panel, when up, takes its height away.
    int f = frameWidth();
    return QSize(std::max(0, width() - 2 * f),
                 std::max(0, height() - 2 * f - CFrameWnd::InputPanelHeight()));
}

ViewLayout CViewMain::CurrentLayout() const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return ViewLayout{};
    LayoutInput in;
    in.mode = displayMode;
    in.rotation = rotation;
    QSize area = ViewArea();
    in.viewW = area.width();
    in.viewH = area.height();
    in.screenDpi = ScreenDpi();
    in.pageW = doc->pageInfo.width;
    in.pageH = doc->pageInfo.height;
    in.resX = doc->pageInfo.resX;
    in.flowedSize = flowedSize;
    in.flowedHeight = flowedHeight;
    int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    in.verticalBarWidth = bar;
    in.horizontalBarHeight = bar;
    return ComputeLayout(in);
}

int CViewMain::PictureRows(const ViewLayout& L) const {
    return L.needsVertical ? L.width : viewport()->height();
}

QPoint CViewMain::PictureToScreen(QPoint p, const ViewLayout& L) const {
    if (rotation != 270)
        return p;
    return QPoint(p.y(), PictureRows(L) - 1 - p.x());
}

QPoint CViewMain::ScreenToPicture(QPoint s, const ViewLayout& L) const {
    if (rotation != 270)
        return s;
    return QPoint(PictureRows(L) - 1 - s.y(), s.x());
}

void CViewMain::ApplyScrollSizes(const ViewLayout& L) {
    QSize total(0, 0);
    if (L.valid && displayMode != kModeWholePage)
        total = rotation == 270 ? QSize(L.height, L.width) : QSize(L.width, L.height);
    SetScrollSizes(total);
    // The scroll area shows or hides its bars from a queued call; settle them
    // now so that positions set next are clamped by the final limits.
    for (int i = 0; i < 2; ++i)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CViewMain::ScrollToPoint(QPoint pt, const ViewLayout&) {
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    const bool zoom = IsZoom();
    const bool flowed = displayMode == kModeFlowed;
    if (zoom || (flowed && rotation == 270))
        h->setValue(std::clamp(pt.x(), 0, h->maximum()));
    if (zoom || (flowed && rotation != 270))
        v->setValue(std::clamp(pt.y(), 0, v->maximum()));
}

void CViewMain::CenterOnPicturePoint(QPoint picture, const ViewLayout& L) {
    QPoint c = PictureToScreen(picture, L);
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    QSize client = viewport()->size();
    h->setValue(h->maximum() > 0 ? std::clamp(c.x() - client.width() / 2, 0, h->maximum()) : 0);
    v->setValue(v->maximum() > 0 ? std::clamp(c.y() - client.height() / 2, 0, v->maximum()) : 0);
}

QPoint CViewMain::CentrePagePoint(const ViewLayout& L) const {
    QSize client = viewport()->size();
    QPoint centre = GetScrollPosition() + QPoint(client.width() / 2, client.height() / 2);
    // Through the rotation: the same page point whichever way the page lies.
    QPoint p = ScreenToPicture(centre, L) - QPoint(L.originX, L.originY);
    return QPoint(int(((long long)p.x() << 7) / L.scale), int(((long long)p.y() << 7) / L.scale));
}

// ---- updates -------------------------------------------------------------------------

void CViewMain::OnUpdate(CScrollView*, intptr_t hint) {
    // Hints from elsewhere outside the known ones only lay out again.
    Update(hint >= kHintRelayout && hint <= kHintPageBottom ? UpdateHint(hint) : kHintRelayout);
}

void CViewMain::Update(UpdateHint hint, QPoint pt) {
    // Flowed needs the page reflowed for the current width and size first;
    // when that fails (reported) the view falls back to Whole Page.
    if (displayMode == kModeFlowed && !EnsureReflowed()) {
        OnWholePage();
        return;
    }
    m_inUpdate = true;
    ViewLayout L = CurrentLayout();
    ApplyScrollSizes(L);
    if (L.valid) {
        switch (hint) {
        case kHintScrollTo:
            if (displayMode != kModeWholePage)
                ScrollToPoint(pt, L);
            break;
        case kHintCentreOn:
            CenterOnPicturePoint(QPoint(L.originX + int((long long)L.scale * pt.x() / 128),
                                        L.originY + int((long long)L.scale * pt.y() / 128)),
                                 L);
            break;
        case kHintPageTop:
            // Rotated, the start of the lines lies at the bottom.
            ScrollToPoint(rotation == 270 && IsZoom() ? QPoint(0, L.width) : QPoint(0, 0), L);
            break;
        case kHintPageBottom:
            if (rotation != 270)
                ScrollToPoint(QPoint(0, ViewArea().height() < L.height ? L.height : 0), L);
            else
                ScrollToPoint(QPoint(viewport()->width() < L.height ? L.height : 0, 0), L);
            break;
        default:
            break;
        }
    }
    m_inUpdate = false;
    RefreshCommandState();
    viewport()->update();
}

void CViewMain::RefreshCommandState() {
    emit viewStateChanged();
    if (CFrameWnd* frame = GetParentFrame())
        frame->UpdateAllCommandActions();
}

void CViewMain::resizeEvent(QResizeEvent* event) {
    CScrollView::resizeEvent(event);
    if (m_printing) {
        m_relayoutAfterPrint = true;  // the engine is the print job's now
        return;
    }
    // A new size is a new layout (Whole Page fits the page again); the
    // position stays as far as the new limits allow.
    if (m_initialised && !m_inUpdate)
        Update(kHintRelayout);
}

void CViewMain::showEvent(QShowEvent* event) {
    CScrollView::showEvent(event);
    // A restore asked for before the view had its size is applied now.
    if (m_layoutPending)
        QMetaObject::invokeMethod(
            this, [this] { ApplyWindowLayout(); }, Qt::QueuedConnection);
}

// ---- first update and destruction ----------------------------------------------------------

void CViewMain::OnInitialUpdate() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document) {
        Update(kHintRelayout);
        return;
    }
    history = std::make_unique<History>(10);

    tvl::ViewState st{};
    st.displayMode = kModeWholePage;
    st.flowedSize = 2;
    if (CAppMain* app = AppMain())
        app->LookupViewState(doc->GetTitle(), doc->GetDocFileSize(), &st);
    // The store is outside input: anything out of range takes its default.
    // The stored page is the engine's unsigned index in a signed field.
    int page = uint16_t(st.page);
    if (page >= doc->PageCount())
        page = 0;
    st.scrollX = std::max<int16_t>(st.scrollX, 0);
    st.scrollY = std::max<int16_t>(st.scrollY, 0);
    if (st.flowedSize < 0 || st.flowedSize > 4)
        st.flowedSize = 2;
    if (st.displayMode != kModeWholePage && st.displayMode != kModeFlowed && !IsZoomMode(st.displayMode))
        st.displayMode = kModeWholePage;
    if (st.fullScreen > 1 || st.fullScreen < 0)
        st.fullScreen = 0;
    if (st.rotation != 0 && st.rotation != 270)
        st.rotation = 0;
    displayMode = st.displayMode;
    fullScreen = st.fullScreen;
    rotation = st.rotation;
    flowedSize = st.flowedSize;

    if (tvl::ErrorCode err = LoadPageReporting(page)) {
        RecoverFromFailedLoad(err, -1);
        return;
    }
    // Documents before format 2.0 have no text to select.
    if (AppSettings.Tool == kToolSelect && tvl::GetFormatVersion(doc->document) < 0x0200)
        AppSettings.Tool = kToolHand;
    m_initialised = true;
    PostWindowLayout(kHintScrollTo, QPoint(st.scrollX, st.scrollY));
    if (isVisible())
        ApplyWindowLayout();
    history->Push(doc->pageIndex, displayMode, flowedSize, st.scrollX, st.scrollY);
    RefreshCommandState();
}

void CViewMain::OnDestroyView() {
    CDocMain* doc = GetDocMain();
    CAppMain* app = AppMain();
    if (m_initialised && doc && doc->document && app) {
        tvl::ViewState st{};
        st.page = int16_t(doc->pageIndex);
        st.displayMode = displayMode;
        st.fullScreen = int16_t(fullScreen);
        st.rotation = int16_t(rotation);
        st.flowedSize = flowedSize;
        st.scrollX = ScrollX16();
        st.scrollY = ScrollY16();
        st.lastUsedTick = tvl::ViewListTickCount();
        app->StoreViewState(doc->GetTitle(), doc->GetDocFileSize(), st);
    }
    m_initialised = false;
    m_layoutPending = false;
    if (fullScreen) {
        fullScreen = 0;
        if (CFrameWnd* frame = GetParentFrame())
            frame->SetFullScreen(false);
    }
}

int16_t CViewMain::ScrollX16() const {
    return Clamp16(GetScrollPosition().x());
}

int16_t CViewMain::ScrollY16() const {
    return Clamp16(GetScrollPosition().y());
}

// ---- window layout (full screen) --------------------------------------------------------------

void CViewMain::PostWindowLayout(UpdateHint hint, QPoint point) {
    // One request at a time: a later one while the first waits is dropped,
    // the first one's hint and point are applied.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    m_layoutHint = hint;
    m_layoutPoint = point;
    QMetaObject::invokeMethod(
        this, [this] { ApplyWindowLayout(); }, Qt::QueuedConnection);
}

void CViewMain::ApplyWindowLayout() {
    if (!m_layoutPending)
        return;
    // Before the view has its size the scroll limits are not known yet.
    if (!isVisible())
        return;
    m_layoutPending = false;
    if (CFrameWnd* frame = GetParentFrame())
        if (frame->isFullScreen() != (fullScreen != 0))
            frame->SetFullScreen(fullScreen != 0);
    Update(m_layoutHint, m_layoutPoint);
}

// ---- painting ------------------------------------------------------------------------------------

namespace {

// Renders picture rectangle `pic` into buf (row 0 = pic's top row). The
// request's 16-bit rectangle holds only what fits; the rest keeps the white
// the buffer was filled with.
bool RenderInto(tvl::Page* page, tvl::RenderRequest req, uint8_t* buf, int stride, const QRect& pic) {
    QRect fits = pic.intersected(QRect(0, 0, 32767, 32767));
    if (fits.isEmpty())
        return true;
    if (stride > 32767)
        return false;
    req.left = int16_t(fits.left());
    req.top = int16_t(fits.top());
    req.right = int16_t(fits.left() + fits.width());
    req.bottom = int16_t(fits.top() + fits.height());
    req.pixels = buf + std::ptrdiff_t(fits.top() - pic.top()) * stride + std::ptrdiff_t(fits.left() - pic.left()) * 3;
    req.stride = int16_t(stride);
    return tvl::RenderPage(page, &req) == tvl::ERR_NONE;
}

}  // namespace

QImage CViewMain::RenderRect(const QRect& rect) const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || rect.isEmpty())
        return {};
    ViewLayout L = CurrentLayout();
    if (!L.valid)
        return {};
    // Render at device pixels so that the page stays crisp on dense screens.
    const qreal dpr = viewport()->devicePixelRatioF();
    auto dev = [dpr](int v) { return int(std::lround(v * dpr)); };
    const QRect d(QPoint(int(std::floor(rect.left() * dpr)), int(std::floor(rect.top() * dpr))),
                  QPoint(int(std::ceil((rect.right() + 1) * dpr)) - 1, int(std::ceil((rect.bottom() + 1) * dpr)) - 1));
    QImage image(d.size(), QImage::Format_BGR888);
    if (image.isNull())
        return {};
    image.fill(Qt::white);

    tvl::RenderRequest req{};
    req.useReflowed = displayMode == kModeFlowed ? 1 : 0;
    req.scale = int16_t(std::clamp<long long>(std::llround(L.scale * dpr), 1, 32767));
    req.originX = Clamp16(dev(L.originX));
    req.originY = Clamp16(dev(L.originY));
    req.bitsPerPixel = 24;
    uint16_t paletteLength = 0;
    req.palette = tvl::GetPagePalette(doc->page, &paletteLength);
    req.drawPageFrame = displayMode == kModeFlowed ? 0 : 1;
    req.drawHighlights = 1;
    req.drawImages = 1;
    m_missingShapes = 0;
    req.missingShapes = &m_missingShapes;

    bool ok;
    if (rotation != 270) {
        ok = RenderInto(doc->page, req, image.bits(), int(image.bytesPerLine()), d);
    } else {
        // The clip box mapped into the unrotated picture, rendered there and
        // turned a quarter counter-clockwise into the image.
        const int R = dev(PictureRows(L));
        const QRect pic(R - (d.bottom() + 1), d.left(), d.height(), d.width());
        const int stride = std::max(4, ((pic.width() * 24 + 31) / 32) * 4);
        std::vector<uint8_t> temp;
        try {
            temp.assign(size_t(stride) * size_t(pic.height()), 0xFF);
        } catch (const std::bad_alloc&) {
            return {};
        }
        ok = RenderInto(doc->page, req, temp.data(), stride, pic) &&
             tvl::RotatePixels(image.bits(), int32_t(image.bytesPerLine()), temp.data(), stride, pic.width(),
                               pic.height(), 3, 270) == tvl::ERR_NONE;
    }
    if (!ok)
        return {};
    image.setDevicePixelRatio(dpr);
    return image;
}

void CViewMain::OnDraw(QPainter& painter, const QRect& dirty) {
    if (dirty.isEmpty())
        return;
    ++m_stats.paints;
    m_stats.pixels += qint64(dirty.width()) * dirty.height();
    QImage image = RenderRect(dirty);
    // No page, or a failed render: white, never stale pixels.
    if (image.isNull()) {
        painter.fillRect(dirty, Qt::white);
        return;
    }
    painter.drawImage(dirty.topLeft(), image);
    DrawSelection(painter, dirty);
    // A pressed link shows inverted.
    if (m_pressedLink) {
        QRect pressed = LinkScreenRect(m_pressedLink).intersected(dirty);
        if (!pressed.isEmpty()) {
            painter.setCompositionMode(QPainter::CompositionMode_Difference);
            painter.fillRect(pressed, Qt::white);
        }
    }
    if (displayMode == kModeFlowed)
        DrawNoFlowedNotice(painter);
    if (m_missingShapes > 0)
        NoteDamagedPage();
}

void CViewMain::NoteDamagedPage() {
    CDocMain* doc = GetDocMain();
    if (!doc)
        return;
    const int index = doc->pageIndex;
    if (std::find(m_damagedReported.begin(), m_damagedReported.end(), index) != m_damagedReported.end())
        return;
    m_damagedReported.push_back(index);
    // Not from inside a paint: the box runs an event loop of its own.
    QMetaObject::invokeMethod(
        this, [] { AfxMessageBox(IDS_PAGE_DAMAGED, MB_OK | MB_ICONEXCLAMATION); }, Qt::QueuedConnection);
}

// ---- history ----------------------------------------------------------------------------------------

void CViewMain::RecordBefore() {
    if (recordHistory && history)
        history->UpdateCurrent(flowedSize, ScrollX16(), ScrollY16());
}

void CViewMain::RecordAfter() {
    CDocMain* doc = GetDocMain();
    if (recordHistory && history && doc)
        history->Push(doc->pageIndex, displayMode, flowedSize, ScrollX16(), ScrollY16());
    RefreshCommandState();
}

// ---- display-mode commands -----------------------------------------------------------------------

void CViewMain::OnWholePage() {
    if (displayMode == kModeWholePage)
        return;
    RecordBefore();
    displayMode = kModeWholePage;
    Update(kHintRelayout);
    RecordAfter();
}

void CViewMain::SetZoomKeepingCentre(int percent) {
    // Zoom to zoom keeps the page point at the centre of the view.
    ViewLayout old = CurrentLayout();
    displayMode = int16_t(percent);
    if (old.valid)
        Update(kHintCentreOn, CentrePagePoint(old));
    else
        Update(kHintRelayout);
}

void CViewMain::OnZoomLevel(int commandId) {
    int index = commandId - ID_ZOOM_FIRST;
    if (index < 0 || index >= int(zoomLevels.size()))
        return;
    int percent = zoomLevels[size_t(index)];
    if (percent == displayMode)
        return;
    RecordBefore();
    if (IsZoom()) {
        SetZoomKeepingCentre(percent);
    } else {
        displayMode = int16_t(percent);
        Update(kHintRelayout);
    }
    RecordAfter();
}

void CViewMain::SetZoomFromBox(int percent) {
    if (!IsZoomMode(percent) || percent == displayMode)
        return;
    RecordBefore();
    if (IsZoom()) {
        SetZoomKeepingCentre(percent);
    } else {
        displayMode = int16_t(percent);
        ShowInMode(kHintPageTop);
    }
    RecordAfter();
}

void CViewMain::ShowInMode(UpdateHint fallback) {
    // Back where the reader last was on this page in this mode, if anywhere.
    CDocMain* doc = GetDocMain();
    std::optional<HistoryEntry> last;
    if (history && doc)
        last = history->LastPosition(doc->pageIndex, displayMode, flowedSize);
    if (last)
        Update(kHintScrollTo, QPoint(last->scrollX, last->scrollY));
    else
        Update(fallback);
}

void CViewMain::ApplyZoomFromDialog(int percent) {
    if (!IsZoomMode(percent))
        return;
    RecordBefore();
    displayMode = int16_t(percent);
    ShowInMode(kHintRelayout);
    RecordAfter();
}

int CViewMain::EffectiveZoomPercent() const {
    if (IsZoom())
        return displayMode;
    CDocMain* doc = GetDocMain();
    ViewLayout L = CurrentLayout();
    if (!L.valid || !doc)
        return 0;
    // scale = (dpi * percent / 100 << 7) / resX, turned round.
    long long percent = ((long long)L.scale * doc->pageInfo.resX * 100 + 64LL * ScreenDpi()) / (128LL * ScreenDpi());
    return int(std::clamp<long long>(percent, 1, 9999));
}

void CViewMain::StepZoom(bool in) {
    const int now = EffectiveZoomPercent();
    if (now <= 0)
        return;
    int next = 0;
    if (in) {
        for (int16_t level : zoomLevels)
            if (level > now) {
                next = level;
                break;
            }
    } else {
        for (auto it = zoomLevels.rbegin(); it != zoomLevels.rend(); ++it)
            if (*it < now) {
                next = *it;
                break;
            }
    }
    if (next == 0 || next == displayMode)
        return;
    RecordBefore();
    if (IsZoom()) {
        SetZoomKeepingCentre(next);
    } else {
        displayMode = int16_t(next);
        Update(kHintPageTop);
    }
    RecordAfter();
}

void CViewMain::ShowZoomDialog() {
    CZoomDlg dlg(this);
    // The dialog opens with the zoom the reader sees, Whole Page included.
    dlg.m_value = EffectiveZoomPercent();
    if (dlg.DoModal() == IDOK)
        ApplyZoomFromDialog(dlg.m_value);
}

void CViewMain::OnRotated() {
    // Where the reader is along the page's vertical axis (and, zoomed, its
    // horizontal one), as fractions of the scroll limits. Finer than whole
    // percents, so that turning back and forth does not creep.
    auto fraction = [](const QScrollBar* bar) {
        return bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
    };
    const bool wasRotated = rotation == 270;
    double alongPage = 0, across = 0;
    if (displayMode != kModeWholePage) {
        alongPage = fraction(wasRotated ? horizontalScrollBar() : verticalScrollBar());
        across = fraction(wasRotated ? verticalScrollBar() : horizontalScrollBar());
    }
    rotation = wasRotated ? 0 : 270;
    ViewLayout L = CurrentLayout();
    m_inUpdate = true;
    ApplyScrollSizes(L);
    m_inUpdate = false;
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    // Positions of the other orientation mean nothing now.
    if (history)
        history->Reset();
    if (h->maximum() > 0 || v->maximum() > 0) {
        auto at = [](double f, int limit) { return int(std::lround(f * limit)); };
        QPoint pt;
        // Turned, the page's horizontal axis runs bottom to top.
        if (!wasRotated)
            pt = QPoint(at(alongPage, h->maximum()), IsZoom() ? at(1.0 - across, v->maximum()) : 0);
        else
            pt = QPoint(IsZoom() ? at(1.0 - across, h->maximum()) : 0, at(alongPage, v->maximum()));
        Update(kHintScrollTo, pt);
    } else {
        Update(kHintRelayout);
    }
    RecordAfter();
}

void CViewMain::OnFullScreen() {
    if (!fullScreen && AppSettings.FullScreenNotice)
        ShowFullScreenNotice(this);
    fullScreen = fullScreen ? 0 : 1;
    PostWindowLayout(kHintRelayout, QPoint());
}

// ---- navigation -------------------------------------------------------------------------------------------

tvl::ErrorCode CViewMain::LoadPageReporting(int index) {
    CDocMain* doc = GetDocMain();
    if (!doc)
        return tvl::ERR_NONE;
    tvl::ErrorCode err = doc->LoadCurrentPage(index);
    if (err != tvl::ERR_NONE) {
        // Nothing to show: paint white while the message is up; a file
        // error then closes the document.
        viewport()->update();
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName());
    }
    return err;
}

void CViewMain::RecoverFromFailedLoad(tvl::ErrorCode err, int previous) {
    // A file error closes the document (the message said so); any other
    // failure leaves the reader on the page they were reading.
    if (CAppMain::ClosesDocument(err))
        return;
    CDocMain* doc = GetDocMain();
    if (doc && previous >= 0 && doc->LoadCurrentPage(previous, true) == tvl::ERR_NONE) {
        Update(kHintRelayout);
        return;
    }
    // Nothing left to show.
    if (CFrameWnd* frame = GetParentFrame())
        frame->PostCommand(ID_TITLE_OK);
}

tvl::ErrorCode CViewMain::GoToPage(int index, bool fromUpKey) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !m_initialised)
        return tvl::ERR_NONE;
    if (index == doc->pageIndex || index < 0 || index >= doc->PageCount())
        return tvl::ERR_NONE;
    RecordBefore();
    const int previous = doc->pageIndex;
    doc->ReleaseCurrentPage();
    tvl::ErrorCode err = LoadPageReporting(index);
    if (err != tvl::ERR_NONE) {
        RecoverFromFailedLoad(err, previous);
        RefreshCommandState();
        return err;
    }
    m_missingShapes = 0;
    if (displayMode == kModeFlowed) {
        Update(fromUpKey ? kHintPageBottom : kHintPageTop);
    } else {
        Update(kHintRelayout);
        // A zoomed page is shown from its top (its bottom when paging
        // backwards), across at the same place: the old page's position
        // along the page would land anywhere on the new one, often on its
        // empty lower margin. Turned, the page's top lies at the left.
        if (IsZoom()) {
            QScrollBar* along = rotation == 270 ? horizontalScrollBar() : verticalScrollBar();
            along->setValue(fromUpKey ? along->maximum() : along->minimum());
        }
    }
    RecordAfter();
    return tvl::ERR_NONE;
}

void CViewMain::OnPrevPage() {
    if (CDocMain* doc = GetDocMain())
        GoToPage(std::max(0, doc->pageIndex - 1));
}

void CViewMain::OnNextPage() {
    if (CDocMain* doc = GetDocMain())
        GoToPage(std::min(doc->PageCount() - 1, doc->pageIndex + 1));
}

void CViewMain::OnFirstPage() {
    GoToPage(0);
}

void CViewMain::OnLastPage() {
    if (CDocMain* doc = GetDocMain())
        GoToPage(doc->PageCount() - 1);
}

void CViewMain::OnBack() { MoveThroughHistory(false); }

void CViewMain::OnForward() { MoveThroughHistory(true); }

// Back and Forward: remember where the reader is now, then restore the
// neighbouring entry's mode, page and scroll position.
void CViewMain::MoveThroughHistory(bool forward) {
    CDocMain* doc = GetDocMain();
    if (!doc || !history || !(forward ? history->CanGoForward() : history->CanGoBack()))
        return;
    history->UpdateCurrent(flowedSize, ScrollX16(), ScrollY16());
    std::optional<HistoryEntry> e = forward ? history->Forward() : history->Back();
    displayMode = e->mode;
    flowedSize = e->flowedSize;
    if (e->page != doc->pageIndex) {
        const int previous = doc->pageIndex;
        doc->ReleaseCurrentPage();
        if (tvl::ErrorCode err = LoadPageReporting(e->page)) {
            RecoverFromFailedLoad(err, previous);
            return;
        }
    }
    Update(kHintScrollTo, QPoint(e->scrollX, e->scrollY));
}


// ---- keys and wheel ------------------------------------------------------------------------------------------

void CViewMain::keyPressEvent(QKeyEvent* event) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page) {
        CScrollView::keyPressEvent(event);
        return;
    }
    int key = event->key();
    if (key == Qt::Key_Escape && fullScreen) {
        OnFullScreen();
        return;
    }
    if (key == Qt::Key_Home) {
        OnFirstPage();
        return;
    }
    if (key == Qt::Key_End) {
        OnLastPage();
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus)) {
        StepZoom(key != Qt::Key_Minus);
        return;
    }
    const bool pageDown = key == Qt::Key_PageDown || (key == Qt::Key_Space && !(event->modifiers() & Qt::ShiftModifier));
    const bool pageUp = key == Qt::Key_PageUp || (key == Qt::Key_Space && (event->modifiers() & Qt::ShiftModifier));
    if (pageDown || pageUp) {
        if (displayMode == kModeWholePage) {
            pageUp ? OnPrevPage() : OnNextPage();
            return;
        }
        // Scrolled pages continue: past the bottom is the next page's top,
        // before the top the previous page's bottom. Turned, the page's top
        // lies at the left.
        QScrollBar* bar = rotation == 270 ? horizontalScrollBar() : verticalScrollBar();
        const bool atEnd = pageDown ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum();
        CDocMain* d = GetDocMain();
        if (atEnd) {
            const int target = pageDown ? d->pageIndex + 1 : d->pageIndex - 1;
            if (target >= 0 && target < d->PageCount())
                GoToPage(target, pageUp);
            return;
        }
        bar->triggerAction(pageDown ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        return;
    }
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right) {
        CScrollView::keyPressEvent(event);
        return;
    }
    if (displayMode == kModeFlowed) {
        FlowedKey(key);
        return;
    }
    if (IsZoom()) {
        // Zoomed, the arrows page the picture in the screen's directions;
        // turned, that is the page's own direction for each key.
        QScrollBar* bar = key == Qt::Key_Up || key == Qt::Key_Down ? verticalScrollBar() : horizontalScrollBar();
        bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
        bar->triggerAction(forward ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        return;
    }
    // Whole Page: the page's up and left go back, down and right forward.
    // Turned, the screen's right is the page's down and its up the page's right.
    bool forward;
    if (rotation == 270)
        forward = key == Qt::Key_Right || key == Qt::Key_Up;
    else
        forward = key == Qt::Key_Down || key == Qt::Key_Right;
    forward ? OnNextPage() : OnPrevPage();
}

void CViewMain::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl + wheel zooms, one level per notch.
        m_wheelAccum += event->angleDelta().y();
        while (m_wheelAccum >= 120) {
            m_wheelAccum -= 120;
            StepZoom(true);
        }
        while (m_wheelAccum <= -120) {
            m_wheelAccum += 120;
            StepZoom(false);
        }
        event->accept();
        return;
    }
    if (displayMode != kModeWholePage) {
        CScrollView::wheelEvent(event);
        return;
    }
    // Whole Page does not scroll: a wheel notch turns the page.
    m_wheelAccum += event->angleDelta().y();
    while (m_wheelAccum >= 120) {
        m_wheelAccum -= 120;
        OnPrevPage();
    }
    while (m_wheelAccum <= -120) {
        m_wheelAccum += 120;
        OnNextPage();
    }
    event->accept();
}

// ---- stylus ------------------------------------------------------------------------------------------------

void CViewMain::ToolButtonDown(QPoint point) {
    // A press held still brings the context menu, as the right button does.
    StartTapAndHold(point);
    m_downPoint = m_lastPoint = point;
    m_track = Track::Idle;
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return;
    if (AppSettings.Tool == kToolSelect || AppSettings.Tool == kToolHighlighter) {
        m_track = Track::Select;
        ClearSelection();
    } else if (AppSettings.Tool == kToolZoom) {
        m_track = Track::ZoomRectangle;
    } else if (AppSettings.Tool == kToolHand && displayMode != kModeWholePage) {
        m_track = Track::Pan;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void CViewMain::ToolMouseMove(QPoint point) {
    if (m_track == Track::Select) {
        SelectBetween(m_downPoint, point);
    } else if (m_track == Track::Pan) {
        const QPoint d = m_lastPoint - point;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + d.y());
        m_lastPoint = point;
    } else if (m_track == Track::ZoomRectangle) {
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_band->setGeometry(QRect(m_downPoint, point).normalized());
        m_band->show();
    }
}

void CViewMain::ToolButtonUp(QPoint point) {
    const Track track = m_track;
    m_track = Track::Idle;
    viewport()->unsetCursor();
    if (m_band)
        m_band->hide();
    if (track == Track::Select) {
        // A tap without movement selects nothing.
        if (point != m_downPoint)
            SelectBetween(m_downPoint, point);
        if (AppSettings.Tool == kToolHighlighter && HasSelection())
            HighlightSelection();
        return;
    }
    // A tap with the Zoom tool draws no rectangle: on the whole page it is a
    // tap on a block (the caller's), elsewhere it does nothing.
    if (track == Track::ZoomRectangle) {
        const QPoint moved = point - m_downPoint;
        if (displayMode == kModeWholePage && std::abs(moved.x()) <= kTapSlop && std::abs(moved.y()) <= kTapSlop)
            return;
        ZoomToRectangle(QRect(m_downPoint, point).normalized());
    }
}

int CViewMain::ZoomForRectangle(long long rectW, long long rectH, int clientW, int clientH, int resX,
                                int screenDpi) {
    if (rectW <= 0 || rectH <= 0 || clientW <= 0 || clientH <= 0 || resX <= 0 || screenDpi <= 0)
        return 0;
    const long long fit = std::min((long long)clientW * 128 / rectW, (long long)clientH * 128 / rectH);
    const long long percent = (long long)resX * fit / 128 * 100 / screenDpi;
    return int(std::clamp<long long>(percent, 10, 300));
}

void CViewMain::ZoomToRectangle(const QRect& client) {
    CDocMain* doc = GetDocMain();
    ViewLayout L = CurrentLayout();
    if (!doc || !L.valid || client.width() <= 1 || client.height() <= 1)
        return;
    // The corners in page units, through the rotation.
    auto toPage = [&](QPoint p) {
        QPoint pic = ScreenToPicture(GetScrollPosition() + p, L) - QPoint(L.originX, L.originY);
        return std::pair<long long, long long>(((long long)pic.x() << 7) / L.scale, ((long long)pic.y() << 7) / L.scale);
    };
    const auto [x0, y0] = toPage(client.topLeft());
    const auto [x1, y1] = toPage(client.bottomRight());
    const long long w = x1 > x0 ? x1 - x0 : x0 - x1;
    const long long h = y1 > y0 ? y1 - y0 : y0 - y1;
    // Turned, the page's width runs along the screen's height.
    const QSize area = viewport()->size();
    const int clientW = rotation == 270 ? area.height() : area.width();
    const int clientH = rotation == 270 ? area.width() : area.height();
    // Checked after the conversion: a thin rectangle may be 0 units wide.
    const int percent = ZoomForRectangle(w, h, clientW, clientH, doc->pageInfo.resX, ScreenDpi());
    if (percent == 0)
        return;
    const QPoint centre(int(std::clamp<long long>((x0 + x1) / 2, -32768, 32767)),
                        int(std::clamp<long long>((y0 + y1) / 2, -32768, 32767)));
    RecordBefore();
    displayMode = int16_t(percent);
    Update(kHintCentreOn, centre);
    RecordAfter();
}

bool CViewMain::ZoomIntoBlockAtPoint(QPoint point) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || displayMode != kModeWholePage)
        return false;
    ViewLayout L = CurrentLayout();
    if (!L.valid)
        return false;
    const QPoint picture = ScreenToPicture(GetScrollPosition() + point, L);
    tvl::BlockHit hit{};
    hit.scale = int16_t(L.scale);
    hit.x = int16_t(std::clamp(picture.x(), -32768, 32767));
    hit.y = int16_t(std::clamp(picture.y(), -32768, 32767));
    hit.offsetX = int16_t(-L.originX);
    hit.offsetY = int16_t(-L.originY);
    if (!tvl::HitTestBlock(doc->page, &hit) || hit.flowable)
        return false;
    if (hit.blockKind == 0) {
        // The block's box on screen, zoomed as a dragged rectangle would be.
        auto toScreen = [&](int x, int y) {
            const QPoint pic(L.originX + int((long long)L.scale * x / 128), L.originY + int((long long)L.scale * y / 128));
            return PictureToScreen(pic, L) - GetScrollPosition();
        };
        ZoomToRectangle(QRect(toScreen(hit.box[0], hit.box[1]), toScreen(hit.box[2], hit.box[3])).normalized());
        return true;
    }
    RecordBefore();
    displayMode = 100;
    Update(kHintRelayout);
    // At 100 % the block's top-left corner goes to the window's top-left;
    // turned, that corner is the rectangle's bottom-left.
    const ViewLayout Z = CurrentLayout();
    if (Z.valid) {
        const QPoint pic(Z.originX + int((long long)Z.scale * hit.box[0] / 128),
                         Z.originY + int((long long)Z.scale * hit.box[1] / 128));
        const QPoint corner = PictureToScreen(pic, Z);
        const QPoint target =
            rotation == 270 ? QPoint(corner.x(), corner.y() + 1 - viewport()->height()) : corner;
        Update(kHintScrollTo, QPoint(std::max(0, target.x()), std::max(0, target.y())));
    }
    RecordAfter();
    return true;
}

void CViewMain::OnTapAndHold(QPoint point) {
    // On a note or highlight: its own menu.
    if (uint32_t comment = CommentAtViewportPoint(point)) {
        m_currentComment = comment;
        CommentMenu()->popup(viewport()->mapToGlobal(point));
        return;
    }
    CFrameWnd* frame = GetParentFrame();
    QMenu* menu = frame ? frame->ContextMenu() : nullptr;
    if (!menu)
        return;
    frame->UpdateAllCommandActions();
    menu->popup(viewport()->mapToGlobal(point));
}

// ---- command routing ---------------------------------------------------------------------------------------------

void CViewMain::RegisterCommands() {
    // After a file error the shell asks the view to close the document.
    OnCommand(ID_TITLE_OK, [this] {
        if (CFrameWnd* frame = GetParentFrame())
            frame->PostCommand(ID_FILE_CLOSE);
    });
    OnCommand(ID_FILE_PRINT, [this] { RunPrintCommand(this); });
    OnCommandRange(ID_ZOOM_FIRST, ID_ZOOM_LAST, [this](int id) { OnZoomLevel(id); });
    OnUpdateCommandRange(ID_ZOOM_FIRST, ID_ZOOM_LAST, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetRadio(zoomLevels[size_t(ui.m_nID - ID_ZOOM_FIRST)] == displayMode);
    });
    OnCommandRange(ID_GOTO_FIRST, ID_GOTO_LAST, [this](int id) { GoToPage(id - ID_GOTO_FIRST); });
    OnCommand(ID_VIEW_WHOLE_PAGE, [this] { OnWholePage(); });
    OnUpdateCommand(ID_VIEW_WHOLE_PAGE, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetRadio(displayMode == kModeWholePage);
    });
    OnCommand(ID_VIEW_ZOOM, [this] { ShowZoomDialog(); });
    OnUpdateCommand(ID_VIEW_ZOOM, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetRadio(IsZoom());
    });
    OnCommand(ID_VIEW_ROTATED, [this] { OnRotated(); });
    OnUpdateCommand(ID_VIEW_ROTATED, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(rotation == 270);
    });
    OnCommand(ID_VIEW_FULL_SCREEN, [this] { OnFullScreen(); });
    OnUpdateCommand(ID_VIEW_FULL_SCREEN, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(fullScreen != 0);
    });
    OnCommand(ID_VIEW_BACK, [this] { OnBack(); });
    OnUpdateCommand(ID_VIEW_BACK, [this](CCmdUI& ui) { ui.Enable(history && history->CanGoBack()); });
    OnCommand(ID_VIEW_FORWARD, [this] { OnForward(); });
    OnUpdateCommand(ID_VIEW_FORWARD, [this](CCmdUI& ui) { ui.Enable(history && history->CanGoForward()); });
    OnCommand(ID_VIEW_PREV_PAGE, [this] { OnPrevPage(); });
    OnUpdateCommand(ID_VIEW_PREV_PAGE, [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->page && doc->pageIndex > 0);
    });
    OnCommand(ID_VIEW_NEXT_PAGE, [this] { OnNextPage(); });
    OnUpdateCommand(ID_VIEW_NEXT_PAGE, [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->page && doc->pageIndex < doc->PageCount() - 1);
    });
    // Go To Page... is the frame's: its bar sits under the view.

    // Tools, text selection, copy and highlighting (viewselect.cpp); find
    // (viewfind.cpp).
    RegisterSelectCommands();
    RegisterFindCommands();
    RegisterAnnotationCommands();
    OnCommand(ID_VIEW_FLOWED, [this] { OnFlowed(); });
    OnUpdateCommand(ID_VIEW_FLOWED, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetRadio(displayMode == kModeFlowed);
    });
    OnCommandRange(ID_FLOWED_SMALLEST, ID_FLOWED_LARGEST, [this](int id) { OnFlowedSize(id - ID_FLOWED_SMALLEST); });
    OnUpdateCommandRange(ID_FLOWED_SMALLEST, ID_FLOWED_LARGEST, [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetRadio(ui.m_nID - ID_FLOWED_SMALLEST == flowedSize);
    });
}
