// The scrolling view; see scrollview.h.
#include "app/scrollview.h"

#include "app/document.h"
#include "app/framewnd.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

// The hold timer sets m_holdFired before it calls OnTapAndHold, so the release that follows is not
// taken as a tap. Opaque painting is possible because OnDraw fills the whole dirty rectangle.
CScrollView::CScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kTapAndHoldMs);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_holdFired = true;
        OnTapAndHold(m_holdPoint);
    });
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

// Takes this view off its document's list of views.
CScrollView::~CScrollView() {
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

// Walks up the parent chain to the nearest CFrameWnd, and returns nullptr when there is none.
CFrameWnd* CScrollView::GetParentFrame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* f = qobject_cast<CFrameWnd*>(w))
            return f;
    return nullptr;
}

// The view's own handlers get the first chance; an id it does not handle goes on to its document,
// and without a document the query goes unanswered.
bool CScrollView::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    if (DispatchOwn(id, phase, ui))
        return true;
    return m_pDocument && m_pDocument->OnCmdMsg(id, phase, ui);
}

void CScrollView::SetScrollSizes(QSize total, QSize page, QSize line) {
    m_total = total;
    m_page = page;
    m_line = line;
    UpdateScrollBars();
}

// An empty page falls back to the viewport and an empty line to a tenth of the page. With a 400 x
// 300 viewport, both steps left unset and a total height of 1000, the vertical range is 0..700,
// the page step 300 and the line step 30.
void CScrollView::UpdateScrollBars() {
    QSize vp = viewport()->size();
    QSize page = m_page.isValid() && !m_page.isEmpty() ? m_page : vp;
    // The framework's default line is a tenth of a page.
    QSize line = m_line.isValid() && !m_line.isEmpty() ? m_line : page / 10;
    // Ranges and steps never go below 0 and 1, so a picture smaller than the viewport does not
    // scroll.
    horizontalScrollBar()->setRange(0, std::max(0, m_total.width() - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, m_total.height() - vp.height()));
    horizontalScrollBar()->setPageStep(std::max(1, page.width()));
    verticalScrollBar()->setPageStep(std::max(1, page.height()));
    horizontalScrollBar()->setSingleStep(std::max(1, line.width()));
    verticalScrollBar()->setSingleStep(std::max(1, line.height()));
}

QPoint CScrollView::GetScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CScrollView::ScrollToPosition(QPoint pos) {
    horizontalScrollBar()->setValue(pos.x());
    verticalScrollBar()->setValue(pos.y());
}

void CScrollView::OnUpdate(CScrollView*, intptr_t) {
    viewport()->update();
}

void CScrollView::OnDraw(QPainter& painter, const QRect& dirty) {
    painter.fillRect(dirty, palette().color(QPalette::Base));
}

// The dirty rectangle is moved into picture coordinates: at scroll position (0, 700), viewport
// rectangle (0, 0, 400, 50) becomes (0, 700, 400, 50).
void CScrollView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QPoint origin = GetScrollPosition();
    painter.translate(-origin);
    OnDraw(painter, event->rect().translated(origin));
}

void CScrollView::scrollContentsBy(int dx, int dy) {
    // Move the pixels already shown; only the uncovered strip is repainted.
    viewport()->scroll(dx, dy);
}

// The ranges and the default page and line steps depend on the viewport size, so they are worked
// out again after every resize.
void CScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CScrollView::StartTapAndHold(QPoint point) {
    m_holdPoint = point;
    m_holdFired = false;
    m_holdTimer.start();
}

void CScrollView::CancelTapAndHold() {
    m_holdTimer.stop();
}

// A right press fires the hold at once; a left press starts no hold timer here, since
// OnLButtonDown has to call StartTapAndHold itself.
void CScrollView::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    m_holdFired = false;
    if (event->button() == Qt::RightButton) {
        OnTapAndHold(p);
        return;
    }
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(p);
}

void CScrollView::mouseMoveEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    // Moving farther than the drag distance, measured as a Manhattan length, cancels a pending
    // hold.
    if (m_holdTimer.isActive() &&
        (p - m_holdPoint).manhattanLength() > QApplication::startDragDistance())
        CancelTapAndHold();
    // Once a hold has fired, and whenever the left button is up, moves are not passed on.
    if (m_holdFired || !(event->buttons() & Qt::LeftButton))
        return;
    OnMouseMove(p);
}

void CScrollView::mouseReleaseEvent(QMouseEvent* event) {
    CancelTapAndHold();
    if (event->button() != Qt::LeftButton)
        return;
    if (m_holdFired) {
        // The press became a tap-and-hold: its release is not a tap.
        m_holdFired = false;
        return;
    }
    OnLButtonUp(event->position().toPoint());
}

void CScrollView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
}

// Setting an id that is already running replaces its timer, so each id has at most one entry.
void CScrollView::SetTimer(int id, int milliseconds) {
    KillTimer(id);
    m_timers.emplace_back(id, startTimer(milliseconds));
}

void CScrollView::KillTimer(int id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first == id) {
            killTimer(it->second);
            m_timers.erase(it);
            return;
        }
    }
}

// Qt timers that no framework id owns go on to the base class.
void CScrollView::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QAbstractScrollArea::timerEvent(event);
}
