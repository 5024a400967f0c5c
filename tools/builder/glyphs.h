// Glyph outlines through FreeType, and the turning of closed polygons into
// the builder's shapes.
//
// Coordinates are page units with y DOWN. A glyph's geometry is relative to its
// origin on the baseline: its box spans [boxLeft, boxLeft + width] and
// [boxTop, boxTop + height], boxTop negative above the baseline. Outlines are
// flattened at the document's resolution and rounded to whole page units once,
// so a glyph is the same shape wherever it is placed. Rounding never closes up
// a stroke: one thinner than a unit keeps one unit (see CellOutline).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// Turns closed polygons (vertices in order, the closing edge implied) into a
// shape: drops repeated vertices and degenerate loops, starts the first contour
// at a topmost vertex, splits any loop that passes through its own start again
// (a reader would take that as the contour's end), and measures the box.
// `offset` receives the box's top-left in the polygons' coordinates.
// With forceClockwise each polygon is turned clockwise on screen (filled);
// otherwise orientations are kept (holes stay holes). False when nothing with
// an area is left or a size exceeds 16 bits.
bool ShapeFromPolygons(const std::vector<std::vector<Point>>& polygons, bool forceClockwise,
                       Shape* shape, Point* offset, std::string* error);

// A vertex before rounding: page units, y down.
struct PointF {
    double x = 0;
    double y = 0;
};

// The reader places every edge of an outline at its end x for the whole of
// its height, so whatever the steps, a shape paints whole page units: a glyph
// is a one-bit picture at the document's resolution. This makes that picture
// from flattened closed polygons (filled ones clockwise on screen, holes
// counter-clockwise, any winding but zero is ink): a unit is ink when its
// centre is, and, so that no stroke vanishes or breaks, a stretch of ink that
// a row's or a column's centre line crosses without meeting a unit centre
// inks the unit nearest its middle. Returns the picture's outlines: closed
// polygons of horizontal and vertical edges with the ink on their right
// (clockwise on screen around ink), in whole page units.
std::vector<std::vector<Point>> CellOutline(const std::vector<std::vector<PointF>>& polygons);

// Twice the signed area of a closed polygon in y-down coordinates: positive
// when it runs clockwise on screen.
int64_t SignedArea2(const std::vector<Point>& polygon);

// The contours of a shape as absolute vertex lists (box coordinates), for tests.
std::vector<std::vector<Point>> ShapeVertices(const Shape& shape);

struct FontMetrics {
    double ascender = 0;   // page units above the baseline (positive)
    double descender = 0;  // page units below the baseline (positive)
    double lineHeight = 0; // baseline to baseline, page units
    double spaceAdvance = 0;
};

struct Glyph {
    uint32_t glyphIndex = 0;
    double advance = 0;       // page units, unrounded
    bool hasOutline = false;  // false for spaces and other empty glyphs
    Shape shape;              // valid when hasOutline; firstPage unset
    int32_t boxLeft = 0;      // box top-left relative to the glyph origin
    int32_t boxTop = 0;
};

class GlyphCache {
public:
    explicit GlyphCache(uint16_t resolution);
    ~GlyphCache();
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;
    uint16_t resolution() const { return resolution_; }

    // Opens a font file once; later calls with the same path return the same id.
    bool LoadFont(const std::string& path, int* font, std::string* error);
    bool Metrics(int font, double points, FontMetrics* out, std::string* error);
    // The glyph for a character at a size (points); cached per glyph and size.
    // Null with a message when the font cannot produce it.
    const Glyph* Get(int font, double points, uint32_t codepoint, std::string* error);

private:
    struct Face;
    bool SetSize(int font, double points, std::string* error);
    uint16_t resolution_;
    void* library_ = nullptr;
    std::vector<std::unique_ptr<Face>> faces_;
    std::map<std::string, int> byPath_;
    std::map<std::tuple<int, int64_t, uint32_t>, std::unique_ptr<Glyph>> glyphs_;
};

}  // namespace tvl::builder
