// A scrolling view over a picture in pixels, with stylus-style input
// (press, move, release, double tap, press-and-hold) and id-based timers.
#pragma once

#include "app/cmdtarget.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

class CDocument;
class CFrameWnd;

class CScrollView : public QAbstractScrollArea, public CCmdTarget {
    Q_OBJECT
public:
    explicit CScrollView(QWidget* parent = nullptr);
    ~CScrollView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const;

    // Scroll sizes in pixels: total picture, page step, line step.
    void SetScrollSizes(QSize total, QSize page = QSize(), QSize line = QSize());
    QSize GetTotalSize() const { return m_total; }
    QPoint GetScrollPosition() const;
    void ScrollToPosition(QPoint pos);

    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
    virtual void OnUpdate(CScrollView* sender, intptr_t hint);
    // Paints into the viewport; the painter is already in picture coordinates
    // (offset by the scroll position). Page content arrives as engine buffers
    // that are copied with drawImage, never drawn here.
    virtual void OnDraw(QPainter& painter, const QRect& dirtyInPicture);

    // Stylus, as press, move, release, double tap. Points are viewport pixels.
    virtual void OnLButtonDown(QPoint) {}
    virtual void OnMouseMove(QPoint) {}
    virtual void OnLButtonUp(QPoint) {}
    virtual void OnLButtonDblClk(QPoint) {}
    // Tap-and-hold: a press held still, or the right mouse button.
    virtual void OnTapAndHold(QPoint) {}
    // Starts the press-and-hold recogniser for a press at point (OnLButtonDown
    // calls it when the gesture may apply); moving or releasing cancels it.
    void StartTapAndHold(QPoint point);
    void CancelTapAndHold();
    static constexpr int kTapAndHoldMs = 600;

    // Framework-style timers: id -> timeout callback OnTimer(id).
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    virtual void OnTimer(int) {}

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

    CDocument* m_pDocument = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();

    QSize m_total;
    QSize m_page;
    QSize m_line;
    QTimer m_holdTimer;
    QPoint m_holdPoint;
    bool m_holdFired = false;
    std::vector<std::pair<int, int>> m_timers;  // (framework id, Qt timer id)
};
