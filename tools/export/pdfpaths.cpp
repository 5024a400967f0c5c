// Shape outlines as path operations (see pdfpaths.h).
#include "pdfpaths.h"

#include <algorithm>

namespace tvl::exporter {

// The first point is the origin, so the bounds (starting at 0) always include (0, 0), whatever the
// outline reaches.
void DecodeOutline(ShapeRef* ref, StoredPath* path) {
    OutlineReader reader{};
    if (OpenOutline(ref, &reader) != ERR_NONE) return;
    int64_t px = 0, py = 0, startX = 0, startY = 0;
    int16_t dx, dy;
    auto add = [&](uint8_t op) {
        path->x0 = std::min(path->x0, float(px));
        path->y0 = std::min(path->y0, float(py));
        path->x1 = std::max(path->x1, float(px));
        path->y1 = std::max(path->y1, float(py));
        path->ops.push_back(op);
        path->xy.push_back(float(px));
        path->xy.push_back(float(py));
    };
    add(0);
    while (OutlineReaderStep(&reader, &dx, &dy)) {
        // A step runs across, then down or up: its edge stands at its end x.
        px += dx;
        // A diagonal step becomes two edges through a corner at the new x and old y: from (0,0),
        // step (3,2) adds (3,0), then (3,2).
        if (dx != 0 && dy != 0) add(1);
        py += dy;
        add(1);
        // Back at the contour's start, close it; the step after that is taken as a move, not a
        // line, so no edge joins two contours.
        if (px == startX && py == startY) {
            path->ops.push_back(2);
            if (!OutlineReaderStep(&reader, &dx, &dy)) break;
            px += dx;
            py += dy;
            startX = px;
            startY = py;
            add(0);
        }
    }
}

void AppendPath(cairo_t* cr, const StoredPath& path, double scale, double dx, double dy) {
    size_t p = 0;
    for (uint8_t op : path.ops) {
        if (op == 2) {
            cairo_close_path(cr);
            continue;
        }
        // Only moves and lines consume points, two floats each; a close reads none and leaves p
        // where it is.
        const double x = path.xy[p] * scale + dx, y = path.xy[p + 1] * scale + dy;
        if (op == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        p += 2;
    }
}

}  // namespace tvl::exporter
