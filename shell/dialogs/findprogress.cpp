// The search progress window; see findprogress.h.
#include "dialogs/findprogress.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

CSearchProgressWnd::CSearchProgressWnd(QWidget* over)
    : QWidget(over, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("SearchProgress"));
    Centre(over);
}

void CSearchProgressWnd::Centre(QWidget* over) {
    QRect area;
    if (over)
        area = over->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (!area.isEmpty())
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
}

void CSearchProgressWnd::SetLines(const QString& page, const QString& pattern, const QString& cancel) {
    m_lines = {page, pattern, cancel};
    update();
}

void CSearchProgressWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect client = rect();
    p.fillRect(client, palette().color(QPalette::Window));
    // A two-pixel frame: two one-pixel frames, the second inset by one.
    p.setPen(palette().color(QPalette::Highlight));
    p.drawRect(client.adjusted(0, 0, -1, -1));
    p.drawRect(client.adjusted(1, 1, -2, -2));
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    const int h = fm.height();
    // Lines at top, top + h and top + 2.5 h, the block centred vertically.
    const int top = (client.height() - h * 7 / 2) / 2;
    const int tops[3] = {top, top + h, top + h + h * 3 / 2};
    for (int i = 0; i < 3; ++i) {
        // A long search text is shortened in its middle to fit the window.
        const QString text = fm.elidedText(m_lines[size_t(i)], Qt::ElideMiddle, client.width() - 8);
        p.drawText(QRect(0, tops[i], client.width(), h), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}
