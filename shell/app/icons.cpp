// The painted icons; see icons.h.
#include "app/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

// Every icon is drawn in a 24 x 24 design box, scaled to the rectangle asked.
class PaintedIconEngine : public QIconEngine {
public:
    // The engine's only state is the icon kind; every drawing is recomputed from it on each
    // request.
    explicit PaintedIconEngine(IconKind kind) : m_kind(kind) {}

    // Draws the icon for one kind into rect, choosing colours from the application palette by
    // mode; the icon state is ignored, so on and off icons look the same.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette pal = QApplication::palette();
        const bool disabled = mode == QIcon::Disabled;
        // A disabled icon uses the palette's disabled text colour, and any other mode uses the
        // active one.
        const QColor ink = disabled ? pal.color(QPalette::Disabled, QPalette::WindowText)
                                    : pal.color(QPalette::Active, QPalette::WindowText);
        // When disabled, the accent equals the ink, so every accent-filled shape comes out in the
        // same single colour as the outlines.
        const QColor accent = disabled ? ink : QColor(0x1A, 0x5F, 0xB4);
        // The transform set below is undone by restore, so the caller's painter is returned
        // unchanged.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Translating before scaling keeps the offset in device units: for a 48 x 48 rect at (10,
        // 10), design point (12, 12) lands at (10 + 12 * 2, 10 + 12 * 2) = (34, 34).
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        Draw(*painter, ink, accent, disabled);
        painter->restore();
    }

    // Plain pixmap requests go through scaledPixmap with a device pixel ratio of 1.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // size is in device pixels; the drawing is made at that many pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap starts fully transparent, so only what Draw paints is visible and the rest of
        // the 24 x 24 box shows through.
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        {
            // The painter lives only inside this block, so painting has ended before the ratio is
            // set and the pixmap is returned.
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), size), mode, state);
        }
        // A 48 x 48 pixmap at scale 2 reports a logical size of 24 x 24; a scale of zero or less
        // is treated as 1.
        pm.setDevicePixelRatio(scale > 0 ? scale : 1.0);
        return pm;
    }

    // The copy gets the same kind, which is the whole of the engine's state.
    QIconEngine* clone() const override { return new PaintedIconEngine(m_kind); }

private:
    // The helper lambdas all share the 1.6-wide round pen; any helper that switches pens sets this
    // one back before it returns.
    void Draw(QPainter& p, const QColor& ink, const QColor& accent, bool disabled) const {
        QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A disabled icon's paper is fully transparent, so shapes that are normally filled white
        // show only their outlines.
        const QColor paper = disabled ? QColor(0, 0, 0, 0) : QColor(Qt::white);
        // Fills the rectangle with paper and then clears the brush, so later strokes in the same
        // icon are not filled.
        auto page = [&](QRectF r) {
            p.setBrush(paper);
            p.drawRect(r);
            p.setBrush(Qt::NoBrush);
        };
        // Draws n horizontal lines from x0 to x1, step apart from y0 down: WholePage's lines(8,
        // 16, 7, 5, 3) puts them at y 7, 10, 13, 16 and 19.
        auto lines = [&](qreal x0, qreal x1, qreal y0, int n, qreal step) {
            for (int i = 0; i < n; ++i)
                p.drawLine(QPointF(x0, y0 + i * step), QPointF(x1, y0 + i * step));
        };
        // Builds a closed seven-point block arrow whose tip is at x 3 (left) or x 21 (right), with
        // an 8-unit head and a shaft spanning y 8.5 to 15.5.
        auto arrow = [&](bool left, QColor c) {
            QPainterPath path;
            if (left) {
                path.moveTo(3, 12);
                path.lineTo(11, 4);
                path.lineTo(11, 8.5);
                path.lineTo(21, 8.5);
                path.lineTo(21, 15.5);
                path.lineTo(11, 15.5);
                path.lineTo(11, 20);
            } else {
                path.moveTo(21, 12);
                path.lineTo(13, 4);
                path.lineTo(13, 8.5);
                path.lineTo(3, 8.5);
                path.lineTo(3, 15.5);
                path.lineTo(13, 15.5);
                path.lineTo(13, 20);
            }
            path.closeSubpath();
            p.setBrush(c);
            p.drawPath(path);
        };
        // Draws a triangle 8 units wide from y 5 to y 19, filled with ink; x is its left edge, so
        // PrevPage's triangle(true, 7) spans x 7 to 15 and points at x 7.
        auto triangle = [&](bool left, qreal x) {
            QPolygonF t;
            if (left)
                t << QPointF(x + 8, 5) << QPointF(x, 12) << QPointF(x + 8, 19);
            else
                t << QPointF(x, 5) << QPointF(x + 8, 12) << QPointF(x, 19);
            p.setBrush(ink);
            p.drawPolygon(t);
        };
        // Draws a paper-filled circle, then a 3-wide handle starting 0.7 r right and down from the
        // centre and running 6 units further. Zoom's lens(14, 13, 5) gives a handle from (17.5,
        // 16.5) to (23.5, 22.5).
        auto lens = [&](qreal cx, qreal cy, qreal r) {
            p.setBrush(paper);
            p.drawEllipse(QPointF(cx, cy), r, r);
            QPen thick(ink, 3, Qt::SolidLine, Qt::RoundCap);
            p.setPen(thick);
            p.drawLine(QPointF(cx + r * 0.7, cy + r * 0.7), QPointF(cx + r * 0.7 + 6, cy + r * 0.7 + 6));
            p.setPen(pen);
        };
        // Draws a ribbon 8 units wide and 14 tall, with a notch rising 4 units at the middle of
        // its lower edge.
        auto ribbon = [&](qreal x, qreal y, QColor c) {
            QPolygonF b;
            b << QPointF(x, y) << QPointF(x + 8, y) << QPointF(x + 8, y + 14) << QPointF(x + 4, y + 10)
              << QPointF(x, y + 14);
            p.setBrush(c);
            p.drawPolygon(b);
            p.setBrush(Qt::NoBrush);
        };
        // Adds a small tail under the left of a rounded rectangle; simplified merges the two
        // shapes into one outline, so no seam is stroked where the tail joins.
        auto bubble = [&](QRectF r, QColor fill) {
            QPainterPath path;
            path.addRoundedRect(r, 2.5, 2.5);
            QPolygonF tail;
            tail << QPointF(r.left() + 4, r.bottom() - 0.5) << QPointF(r.left() + 3, r.bottom() + 4)
                 << QPointF(r.left() + 9, r.bottom() - 0.5);
            path.addPolygon(tail);
            p.setBrush(fill);
            p.drawPath(path.simplified());
            p.setBrush(Qt::NoBrush);
        };
        // Draws an 8 x 8 cross with a 2.4-wide pen, in ink when disabled, then goes back to the
        // shared pen.
        auto plus = [&](qreal cx, qreal cy) {
            QPen green(disabled ? ink : QColor(0x26, 0xA2, 0x69), 2.4, Qt::SolidLine, Qt::RoundCap);
            p.setPen(green);
            p.drawLine(QPointF(cx - 4, cy), QPointF(cx + 4, cy));
            p.drawLine(QPointF(cx, cy - 4), QPointF(cx, cy + 4));
            p.setPen(pen);
        };

        // Each case draws one kind inside the 24 x 24 box.
        switch (m_kind) {
        case IconKind::Back:
            arrow(true, accent);
            break;
        case IconKind::Forward:
            arrow(false, accent);
            break;
        case IconKind::WholePage:
            page(QRectF(5, 2.5, 14, 19));
            lines(8, 16, 7, 5, 3);
            break;
        case IconKind::Flowed:
            lines(3, 21, 5, 5, 3.5);
            p.drawLine(QPointF(3, 22.5), QPointF(13, 22.5));
            break;
        case IconKind::Zoom:
            page(QRectF(3, 2.5, 12, 16));
            lens(14, 13, 5);
            break;
        // The outline runs from the wrist up each finger in turn and closes back at the wrist; it
        // is filled with paper.
        case IconKind::Hand: {
            QPainterPath h;
            h.moveTo(7, 21);
            h.lineTo(4, 13);
            h.quadTo(4.5, 11, 6.5, 12);
            h.lineTo(8, 14.5);
            h.lineTo(8, 5);
            h.quadTo(9.5, 3.5, 11, 5);
            h.lineTo(11, 11);
            h.lineTo(11, 3.5);
            h.quadTo(12.5, 2, 14, 3.5);
            h.lineTo(14, 11);
            h.lineTo(14, 4.5);
            h.quadTo(15.5, 3, 17, 4.5);
            h.lineTo(17, 11.5);
            h.lineTo(17, 7);
            h.quadTo(18.5, 5.5, 20, 7);
            h.lineTo(20, 15);
            h.quadTo(20, 19, 17, 21);
            h.closeSubpath();
            p.setBrush(paper);
            p.drawPath(h);
            break;
        }
        case IconKind::ZoomTool:
            lens(10, 10, 6.5);
            plus(10, 10);
            break;
        case IconKind::SelectText: {
            p.drawLine(QPointF(12, 3), QPointF(12, 21));
            p.drawLine(QPointF(8, 3), QPointF(16, 3));
            p.drawLine(QPointF(8, 21), QPointF(16, 21));
            break;
        }
        // The slanted tip is filled with paper when disabled, and the stroke below it stands for
        // the mark the highlighter makes.
        case IconKind::Highlighter: {
            QPolygonF tip;
            tip << QPointF(6, 19) << QPointF(14, 5) << QPointF(19, 8) << QPointF(11, 22);
            p.setBrush(disabled ? paper : QColor(255, 235, 59));
            p.drawPolygon(tip);
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(3, 22.5), QPointF(9, 22.5));
            break;
        }
        case IconKind::PrevPage:
            triangle(true, 7);
            break;
        case IconKind::NextPage:
            triangle(false, 9);
            break;
        // The bar at x 6 sits just left of the triangle, which spans x 9 to 17.
        case IconKind::FirstPage:
            p.drawLine(QPointF(6, 5), QPointF(6, 19));
            triangle(true, 9);
            break;
        // The triangle spans x 7 to 15, with the bar at x 18 just right of it.
        case IconKind::LastPage:
            p.drawLine(QPointF(18, 5), QPointF(18, 19));
            triangle(false, 7);
            break;
        case IconKind::Advanced:
            p.drawRoundedRect(QRectF(2.5, 5, 19, 6), 1.5, 1.5);
            p.drawRoundedRect(QRectF(2.5, 13, 19, 6), 1.5, 1.5);
            p.setBrush(accent);
            p.drawEllipse(QPointF(6, 8), 1.3, 1.3);
            p.drawEllipse(QPointF(10, 8), 1.3, 1.3);
            p.drawEllipse(QPointF(14, 8), 1.3, 1.3);
            break;
        case IconKind::Find:
            lens(10, 10, 6.5);
            break;
        case IconKind::FindNext:
            lens(8, 9, 5.5);
            p.setBrush(accent);
            p.drawPolygon(QPolygonF() << QPointF(15, 3) << QPointF(22, 7) << QPointF(15, 11));
            break;
        case IconKind::Bookmarks:
            page(QRectF(4, 2.5, 16, 19));
            ribbon(11, 2.5, disabled ? paper : QColor(0xE0, 0x1B, 0x24));
            break;
        case IconKind::AddBookmark:
            ribbon(4, 3, disabled ? paper : QColor(0xE0, 0x1B, 0x24));
            plus(17, 15);
            break;
        case IconKind::Comments:
            bubble(QRectF(2.5, 3, 15, 10), paper);
            bubble(QRectF(7.5, 8, 14, 9.5), disabled ? paper : QColor(255, 241, 118));
            break;
        case IconKind::AddNote:
            bubble(QRectF(2.5, 3, 15, 11), disabled ? paper : QColor(255, 241, 118));
            plus(17, 17);
            break;
        // An arc above the page ends in an ink-filled arrowhead near (19.5, 2) to (19.5, 7).
        case IconKind::Rotated: {
            page(QRectF(3, 8, 18, 13));
            QPainterPath arc;
            arc.moveTo(8, 5.5);
            arc.quadTo(13, 0.5, 18, 5);
            p.drawPath(arc);
            p.setBrush(ink);
            p.drawPolygon(QPolygonF() << QPointF(19.5, 2) << QPointF(19.5, 7) << QPointF(15, 6));
            break;
        }
        case IconKind::FullScreen:
            p.drawRect(QRectF(3, 5, 18, 14));
            p.drawLine(QPointF(6, 8), QPointF(9, 8));
            p.drawLine(QPointF(6, 8), QPointF(6, 11));
            p.drawLine(QPointF(18, 16), QPointF(15, 16));
            p.drawLine(QPointF(18, 16), QPointF(18, 13));
            break;
        case IconKind::Open: {
            QPolygonF folder;
            folder << QPointF(2.5, 6) << QPointF(9, 6) << QPointF(11, 8) << QPointF(21.5, 8) << QPointF(21.5, 19)
                   << QPointF(2.5, 19);
            p.setBrush(disabled ? paper : QColor(0xF6, 0xD3, 0x2D));
            p.drawPolygon(folder);
            break;
        }
        // The disc is filled with the accent and has no outline; the question mark is then stroked
        // in white over it.
        case IconKind::Help:
            p.setBrush(accent);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
            {
                QPainterPath q;
                q.moveTo(9, 9.5);
                q.quadTo(9, 6.5, 12, 6.5);
                q.quadTo(15, 6.5, 15, 9.5);
                q.quadTo(15, 11.5, 12, 12.5);
                q.lineTo(12, 14);
                p.setBrush(Qt::NoBrush);
                p.drawPath(q);
                p.drawPoint(QPointF(12, 17.5));
            }
            break;
        case IconKind::App: {
            // A page with a folded corner and a blue band: the document type.
            QPolygonF sheet;
            sheet << QPointF(4, 1.5) << QPointF(15, 1.5) << QPointF(20, 6.5) << QPointF(20, 22.5) << QPointF(4, 22.5);
            // This icon uses fixed white and band colours instead of paper and accent, so its
            // drawing does not change when it is disabled.
            p.setBrush(Qt::white);
            p.drawPolygon(sheet);
            p.drawPolyline(QPolygonF() << QPointF(15, 1.5) << QPointF(15, 6.5) << QPointF(20, 6.5));
            // The band is filled without an outline; the shared pen comes back before the three
            // text lines at y 6, 8.6 and 11.2.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1A, 0x5F, 0xB4));
            p.drawRect(QRectF(4.8, 15, 14.4, 6.7));
            p.setPen(pen);
            lines(7, 13, 6, 3, 2.6);
            break;
        }
        }
    }

    IconKind m_kind;
};

}  // namespace

// The returned QIcon takes ownership of the new engine.
QIcon PaintedIcon(IconKind kind) {
    return QIcon(new PaintedIconEngine(kind));
}
