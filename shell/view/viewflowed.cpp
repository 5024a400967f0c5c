// The page view's Flowed mode: the page's text reflowed into the view's width
// at one of five sizes, scrolled and paged by whole lines.
//
// The reflow is made at device pixels (scale and width times the screen's
// pixel ratio), so that it renders crisply on dense screens; its height is in
// page units and the layout turns it back into logical pixels. It is kept
// until the width or the scale it was made for changes (a resize, a new text
// size, rotation, full screen) or the page changes.
#include "view/viewmain.h"

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/resource.h"
#include "services/docservices.h"
#include "services/reflowservices.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// String table lines 3000..3003: the notice for a page without flowed text.
constexpr unsigned kNoFlowedTextFirst = IDS_NO_FLOWED_TEXT;
constexpr int kNoFlowedTextLines = 4;

}  // namespace

bool CViewMain::EnsureReflowed() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page)
        return true;
    const int16_t saved = displayMode;
    displayMode = kModeFlowed;
    ViewLayout L = CurrentLayout();
    displayMode = saved;
    if (!L.valid)
        return true;
    const qreal dpr = viewport()->devicePixelRatioF();
    const int scale = int(std::clamp<long long>(std::llround(L.scale * dpr), 1, 32767));
    const int width = int(std::clamp<long long>(std::llround(L.width * dpr), 1, 32767));
    if (tvl::HasReflow(doc->page) && width == m_flowedWidth && scale == m_flowedScale)
        return true;
    uint16_t height = 1;
    tvl::ErrorCode err = tvl::ReflowPage(doc->page, int16_t(scale), int16_t(width), &height);
    if (err != tvl::ERR_NONE) {
        m_flowedWidth = m_flowedScale = -1;
        flowedHeight = 0;
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName());
        return false;
    }
    m_flowedWidth = width;
    m_flowedScale = scale;
    flowedHeight = height;
    return true;
}

void CViewMain::OnFlowed() {
    if (displayMode == kModeFlowed)
        return;
    RecordBefore();
    displayMode = kModeFlowed;
    // Back where the reader last read this page at this size, else its top.
    ShowInMode(kHintPageTop);
    // A failed reflow went back to Whole Page and recorded that already.
    if (displayMode == kModeFlowed)
        RecordAfter();
}

void CViewMain::OnFlowedSize(int size) {
    if (size < 0 || size > 4)
        return;
    if (size != flowedSize) {
        if (CDocMain* doc = GetDocMain())
            tvl::ResetReflow(doc->document, doc->page, uint16_t(std::max<int>(0, doc->pageIndex)));
        flowedSize = int16_t(size);
        if (displayMode == kModeFlowed) {
            Update(kHintRelayout);
            return;
        }
    } else if (displayMode == kModeFlowed) {
        return;
    }
    OnFlowed();
}

int CViewMain::FlowedPageTarget(bool forward, int position, int extent) const {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || displayMode != kModeFlowed || m_flowedScale < 1)
        return -1;
    // The reflow is in device pixels.
    const qreal dpr = viewport()->devicePixelRatioF();
    const long long p = std::llround(position * dpr), e = std::llround(extent * dpr);
    const int32_t target = tvl::FlowedPageStep(doc->page, int16_t(m_flowedScale), int16_t(std::clamp(e, 1LL, 32767LL)),
                                               forward, int16_t(std::clamp(p, 0LL, 32767LL)));
    if (target < 0)
        return -1;
    const int logical = int(std::floor(target / dpr));
    // A step that does not move (rounding at a fractional pixel ratio) pages plainly.
    return logical == position ? -1 : logical;
}

void CViewMain::OnFlowedScrollAction(bool horizontal, int action) {
    if (displayMode != kModeFlowed || (rotation == 270) != horizontal)
        return;
    if (action != QAbstractSlider::SliderPageStepAdd && action != QAbstractSlider::SliderPageStepSub)
        return;
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    const bool forward = action == QAbstractSlider::SliderPageStepAdd;
    const int extent = horizontal ? viewport()->width() : viewport()->height();
    const int position = bar->value();
    const int target = FlowedPageTarget(forward, position, extent);
    if (target < 0)
        return;  // the bar's own page step stands
    if (target > bar->maximum()) {
        // Room to bring the last lines to the top: the picture grows to the
        // new position plus a window.
        QSize total = GetTotalSize();
        if (horizontal)
            total.setWidth(target + extent);
        else
            total.setHeight(target + extent);
        SetScrollSizes(total);
    }
    bar->setSliderPosition(target);
}

void CViewMain::FlowedKey(int key) {
    CDocMain* doc = GetDocMain();
    if (!doc)
        return;
    // Turned, the screen's right is the page's down, left its up, up its
    // right and down its left.
    if (rotation == 270) {
        switch (key) {
        case Qt::Key_Right: key = Qt::Key_Down; break;
        case Qt::Key_Left: key = Qt::Key_Up; break;
        case Qt::Key_Up: key = Qt::Key_Right; break;
        case Qt::Key_Down: key = Qt::Key_Left; break;
        default: break;
        }
    }
    QScrollBar* bar = rotation == 270 ? horizontalScrollBar() : verticalScrollBar();
    switch (key) {
    case Qt::Key_Up:
        if (bar->value() <= 0)
            GoToPage(doc->pageIndex - 1, true);  // shown from its bottom
        else
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Down:
        if (bar->maximum() <= 0 || bar->value() >= bar->maximum())
            GoToPage(doc->pageIndex + 1);
        else
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Left: GoToPage(doc->pageIndex - 1); break;
    case Qt::Key_Right: GoToPage(doc->pageIndex + 1); break;
    default: break;
    }
}

void CViewMain::DrawNoFlowedNotice(QPainter& painter) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || !tvl::HasReflow(doc->page) || tvl::GetFlowedItemCount(doc->page) != 0)
        return;
    // Four lines centred in the client area; the painter is in picture
    // coordinates, which the scroll position offsets.
    painter.save();
    painter.translate(GetScrollPosition());
    const QRect client = viewport()->rect();
    const QFontMetrics fm(painter.font());
    const int lineHeight = fm.height();
    int top = (client.height() - kNoFlowedTextLines * lineHeight) / 2;
    painter.setPen(Qt::black);
    for (int i = 0; i < kNoFlowedTextLines; ++i, top += lineHeight)
        painter.drawText(QRect(0, top, client.width(), lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         LoadStringRes(kNoFlowedTextFirst + unsigned(i)));
    painter.restore();
}

bool CViewMain::OpenFlowedAtPoint(QPoint point) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->page || displayMode != kModeWholePage)
        return false;
    ViewLayout L = CurrentLayout();
    if (!L.valid)
        return false;
    // The tap in the (unturned) picture, relative to the page's corner.
    const QPoint picture = ScreenToPicture(GetScrollPosition() + point, L);
    tvl::BlockHit hit{};
    hit.scale = int16_t(L.scale);
    hit.x = int16_t(std::clamp(picture.x(), -32768, 32767));
    hit.y = int16_t(std::clamp(picture.y(), -32768, 32767));
    hit.offsetX = int16_t(-L.originX);
    hit.offsetY = int16_t(-L.originY);
    if (!tvl::HitTestBlock(doc->page, &hit) || !hit.flowable)
        return false;
    // Reflowed as Flowed would show it, then the block found there.
    if (!EnsureReflowed())
        return true;
    tvl::BlockHit again = hit;
    if (!tvl::HitTestBlock(doc->page, &again) || !again.foundInReflowed)
        return false;
    RecordBefore();
    displayMode = kModeFlowed;
    const int s = again.reflowedScale > 0 ? again.reflowedScale : m_flowedScale;
    const qreal dpr = viewport()->devicePixelRatioF();
    const int y = int(std::floor((long long)s * again.reflowedBox[1] / 128 / dpr));
    Update(kHintScrollTo, rotation == 270 ? QPoint(y, 0) : QPoint(0, y));
    RecordAfter();
    return true;
}

void CViewMain::OpenFlowedOnTap(QPoint up) {
    const QPoint moved = up - m_downPoint;
    if (displayMode == kModeWholePage && std::abs(moved.x()) <= kTapSlop && std::abs(moved.y()) <= kTapSlop)
        if (!OpenFlowedAtPoint(up))
            ZoomIntoBlockAtPoint(up);
}
