// Shape outlines as path operations for the PDF exporter.
//
// An outline is walked as the filler walks it: steps run across, then down
// or up; a contour closes when it returns to its start, and the step after
// that moves to the next contour's start. An open contour is filled as if
// closed. Units: page units from the shape's own origin (add the element's
// position and the entry's originX to place it).
#pragma once
#include <cairo.h>

#include <cstdint>
#include <vector>

#include "content/cursors.h"

namespace tvl::exporter {

struct StoredPath {
    std::vector<float> xy;     // points
    std::vector<uint8_t> ops;  // 0 move, 1 line, 2 close (close takes no point)
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds of the points
};

// Reads the outline `ref` points at into `path` (nothing when it cannot be opened).
void DecodeOutline(ShapeRef* ref, StoredPath* path);

// Adds `path` to cr's current path, each point scaled by `scale` and moved by (dx, dy).
void AppendPath(cairo_t* cr, const StoredPath& path, double scale, double dx, double dy);

}  // namespace tvl::exporter
