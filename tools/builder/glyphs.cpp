// FreeType outlines flattened into integer polygons, and polygons normalised
// into shapes a reader can walk (see glyphs.h for the coordinate rules).
#include "builder/glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace tvl::builder {

// ---- polygons to shapes -----------------------------------------------------

int64_t SignedArea2(const std::vector<Point>& p) {
    int64_t sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % p.size()];
        sum += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
    }
    return sum;
}

static std::vector<Point> Dedupe(const std::vector<Point>& in) {
    std::vector<Point> out;
    for (const Point& p : in)
        if (out.empty() || !(out.back() == p)) out.push_back(p);
    while (out.size() > 1 && out.front() == out.back()) out.pop_back();
    return out;
}

// Cuts a loop into loops that each come back to their start only at the end.
// Splitting at a repeated start vertex keeps every point's winding number.
// The filler places an edge at its end x for the whole of its height, so a
// long slanted edge would come out as a vertical one. Slanted edges are
// therefore walked as a line of unit steps (each |dx|, |dy| <= 1), which keeps
// the error below one page unit; horizontal and vertical edges are exact as
// they are and stay one step.
static void AppendEdgeSteps(int64_t dx, int64_t dy, std::vector<Step>* steps) {
    if (dx == 0 || dy == 0 || (std::llabs(dx) <= 1 && std::llabs(dy) <= 1)) {
        steps->push_back(Step{int32_t(dx), int32_t(dy)});
        return;
    }
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    int64_t px = 0, py = 0;
    for (int64_t i = 1; i <= n; ++i) {
        // Round each intermediate point of the line to the nearest unit.
        const int64_t x = (2 * dx * i + (dx >= 0 ? n : -n)) / (2 * n);
        const int64_t y = (2 * dy * i + (dy >= 0 ? n : -n)) / (2 * n);
        if (x != px || y != py) steps->push_back(Step{int32_t(x - px), int32_t(y - py)});
        px = x;
        py = y;
    }
}

static void SplitAtStart(const std::vector<Point>& loop, std::vector<std::vector<Point>>* out) {
    std::vector<Point> current;
    for (const Point& p : loop) {
        if (!current.empty() && p == loop.front()) {
            out->push_back(std::move(current));
            current.clear();
        }
        current.push_back(p);
    }
    if (!current.empty()) out->push_back(std::move(current));
}

bool ShapeFromPolygons(const std::vector<std::vector<Point>>& polygons, bool forceClockwise,
                       Shape* shape, Point* offset, std::string* error) {
    std::vector<std::vector<Point>> loops;
    for (const auto& poly : polygons) {
        std::vector<Point> p = Dedupe(poly);
        if (p.size() < 3) continue;
        if (forceClockwise && SignedArea2(p) < 0) std::reverse(p.begin(), p.end());
        loops.push_back(std::move(p));
    }
    std::vector<std::vector<Point>> final;
    // Each round picks the loop holding a topmost vertex as the first contour;
    // if splitting leaves only degenerate pieces there, another round runs
    // without them. Every round removes at least one loop, so this ends.
    while (!loops.empty()) {
        size_t firstLoop = 0, firstVertex = 0;
        for (size_t i = 0; i < loops.size(); ++i)
            for (size_t k = 0; k < loops[i].size(); ++k)
                if (loops[i][k].y < loops[firstLoop][firstVertex].y) firstLoop = i, firstVertex = k;
        std::rotate(loops[firstLoop].begin(), loops[firstLoop].begin() + long(firstVertex), loops[firstLoop].end());
        std::swap(loops[0], loops[firstLoop]);
        final.clear();
        bool firstKept = false;
        for (size_t i = 0; i < loops.size(); ++i) {
            std::vector<std::vector<Point>> pieces;
            SplitAtStart(loops[i], &pieces);
            for (auto& piece : pieces) {
                if (piece.size() < 3 || SignedArea2(piece) == 0) continue;
                if (i == 0) firstKept = true;
                final.push_back(std::move(piece));
            }
        }
        if (firstKept) break;
        loops.erase(loops.begin());
        final.clear();
    }
    if (final.empty()) {
        *error = "the outline has no area";
        return false;
    }
    int64_t minX = final[0][0].x, maxX = minX, minY = final[0][0].y, maxY = minY;
    for (const auto& loop : final)
        for (const Point& p : loop) {
            minX = std::min<int64_t>(minX, p.x), maxX = std::max<int64_t>(maxX, p.x);
            minY = std::min<int64_t>(minY, p.y), maxY = std::max<int64_t>(maxY, p.y);
        }
    if (maxX - minX > 32767 || maxY - minY > 32767) {
        *error = "the shape is larger than 32767 page units";
        return false;
    }
    *shape = Shape{};
    for (const auto& loop : final) {
        Contour c;
        c.startX = int32_t(loop[0].x - minX);
        c.startY = int32_t(loop[0].y - minY);
        for (size_t k = 0; k < loop.size(); ++k) {
            const Point& a = loop[k];
            const Point& b = loop[(k + 1) % loop.size()];
            AppendEdgeSteps(b.x - a.x, b.y - a.y, &c.steps);
        }
        shape->contours.push_back(std::move(c));
    }
    shape->width = uint16_t(maxX - minX);
    shape->height = uint16_t(maxY - minY);
    shape->originX = int16_t(shape->contours[0].startX);
    *offset = Point{int32_t(minX), int32_t(minY)};
    return true;
}

std::vector<std::vector<Point>> ShapeVertices(const Shape& shape) {
    std::vector<std::vector<Point>> out;
    for (const Contour& c : shape.contours) {
        std::vector<Point> v;
        Point p{c.startX, c.startY};
        for (const Step& s : c.steps) {
            v.push_back(p);
            p.x += s.dx;
            p.y += s.dy;
        }
        out.push_back(std::move(v));
    }
    return out;
}

// ---- the glyph's picture in whole units ----------------------------------------

namespace {

// One crossing of a centre line by a polygon edge: where, and +1 or -1 by the
// edge's direction across the line.
struct Crossing {
    double at;
    int wind;
    bool operator<(const Crossing& o) const { return at < o.at; }
};

// The stretches of ink along the line `axis` = `line` (axis 1: a row's centre
// line y = line, positions are x; axis 0: a column's, positions are y), under
// the non-zero rule.
std::vector<std::pair<double, double>> InkSpans(const std::vector<std::vector<PointF>>& polys, int axis,
                                                double line) {
    std::vector<Crossing> xs;
    for (const auto& pg : polys) {
        for (size_t i = 0; i < pg.size(); ++i) {
            const PointF& a = pg[i];
            const PointF& b = pg[(i + 1) % pg.size()];
            const double a0 = axis == 1 ? a.y : a.x, b0 = axis == 1 ? b.y : b.x;
            const double a1 = axis == 1 ? a.x : a.y, b1 = axis == 1 ? b.x : b.y;
            // Half-open, so a line through a shared vertex meets one edge.
            if (!((a0 <= line && line < b0) || (b0 <= line && line < a0))) continue;
            xs.push_back(Crossing{a1 + (line - a0) / (b0 - a0) * (b1 - a1), b0 > a0 ? 1 : -1});
        }
    }
    std::sort(xs.begin(), xs.end());
    std::vector<std::pair<double, double>> spans;
    int winding = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const int before = winding;
        winding += xs[i].wind;
        if (before == 0 && winding != 0) spans.emplace_back(xs[i].at, xs[i].at);
        if (before != 0 && winding == 0) spans.back().second = xs[i].at;
    }
    return spans;
}

}  // namespace

std::vector<std::vector<Point>> CellOutline(const std::vector<std::vector<PointF>>& polygons) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (const auto& pg : polygons)
        for (const PointF& p : pg) {
            if (!any) minX = maxX = p.x, minY = maxY = p.y, any = true;
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    if (!any) return {};
    // The picture covers every unit the polygons touch, with an empty unit
    // of margin all round so that tracing never looks outside it.
    const int32_t x0 = int32_t(std::floor(minX)) - 1, y0 = int32_t(std::floor(minY)) - 1;
    const int32_t w = int32_t(std::ceil(maxX)) - x0 + 2, h = int32_t(std::ceil(maxY)) - y0 + 2;
    std::vector<uint8_t> ink(size_t(w) * size_t(h), 0);
    auto cell = [&](int32_t cx, int32_t cy) -> uint8_t& { return ink[size_t(cy) * size_t(w) + size_t(cx)]; };
    for (int axis = 1; axis >= 0; --axis) {
        const int32_t lines = axis == 1 ? h : w, origin = axis == 1 ? y0 : x0, along = axis == 1 ? x0 : y0;
        for (int32_t k = 0; k < lines; ++k) {
            for (const auto& [from, to] : InkSpans(polygons, axis, origin + k + 0.5)) {
                // Units whose centre c + 0.5 lies in [from, to).
                int32_t first = int32_t(std::ceil(from - 0.5)), last = int32_t(std::ceil(to - 0.5)) - 1;
                const bool dropout = first > last;
                if (axis == 0 && !dropout) continue;  // the rows have inked it already
                if (dropout && to - from < 1e-6) continue;  // an edge met twice, no ink between
                if (dropout) first = last = int32_t(std::floor((from + to) / 2));
                for (int32_t c = first; c <= last; ++c) {
                    if (axis == 1) cell(c - along, k) = 1;
                    else cell(k, c - along) = 1;
                }
            }
        }
    }
    // Boundary edges between ink and empty units, ink on the right: at most
    // two leave a corner (where two ink units touch only diagonally).
    struct Edge {
        Point from, to;
        bool used = false;
    };
    std::vector<Edge> edges;
    std::map<std::pair<int32_t, int32_t>, std::vector<size_t>> leaving;
    auto add = [&](Point a, Point b) {
        leaving[{a.x, a.y}].push_back(edges.size());
        edges.push_back(Edge{a, b});
    };
    for (int32_t cy = 1; cy < h - 1; ++cy)
        for (int32_t cx = 1; cx < w - 1; ++cx) {
            if (!cell(cx, cy)) continue;
            const int32_t X = cx + x0, Y = cy + y0;
            if (!cell(cx, cy - 1)) add({X, Y}, {X + 1, Y});
            if (!cell(cx + 1, cy)) add({X + 1, Y}, {X + 1, Y + 1});
            if (!cell(cx, cy + 1)) add({X + 1, Y + 1}, {X, Y + 1});
            if (!cell(cx - 1, cy)) add({X, Y + 1}, {X, Y});
        }
    std::vector<std::vector<Point>> out;
    for (size_t e0 = 0; e0 < edges.size(); ++e0) {
        if (edges[e0].used) continue;
        std::vector<Point> loop;
        size_t e = e0;
        while (!edges[e].used) {
            edges[e].used = true;
            loop.push_back(edges[e].from);
            const Point at = edges[e].to;
            const int32_t dx = at.x - edges[e].from.x, dy = at.y - edges[e].from.y;
            // At a corner shared by two diagonal units, turn right: each
            // unit's own loop closes first.
            size_t next = SIZE_MAX;
            for (size_t cand : leaving[{at.x, at.y}]) {
                if (edges[cand].used) continue;
                const int32_t ndx = edges[cand].to.x - at.x, ndy = edges[cand].to.y - at.y;
                if (next == SIZE_MAX || (dx * ndy - dy * ndx) > 0) next = cand;
            }
            if (next == SIZE_MAX) break;
            e = next;
        }
        // Only the corners: consecutive edges in one direction are one edge.
        std::vector<Point> corners;
        for (size_t i = 0; i < loop.size(); ++i) {
            const Point& p = loop[(i + loop.size() - 1) % loop.size()];
            const Point& c = loop[i];
            const Point& n = loop[(i + 1) % loop.size()];
            if ((c.x - p.x) * (n.y - c.y) - (c.y - p.y) * (n.x - c.x) != 0) corners.push_back(c);
        }
        if (corners.size() >= 4) out.push_back(std::move(corners));
    }
    return out;
}

// A horizontal step and the vertical step after it paint what one step to
// the same end paints (its edge stands at its end x), in half the steps.
static void MergeCornerSteps(Shape* shape) {
    for (Contour& c : shape->contours) {
        std::vector<Step> merged;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.dy == 0 && i + 1 < c.steps.size() && c.steps[i + 1].dx == 0) {
                merged.push_back(Step{s.dx, c.steps[i + 1].dy});
                ++i;
            } else {
                merged.push_back(s);
            }
        }
        c.steps = std::move(merged);
    }
}

// ---- FreeType -------------------------------------------------------------------------

struct GlyphCache::Face {
    FT_Face face = nullptr;
    int64_t size26 = -1;  // the size last set, 26.6 points
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

GlyphCache::GlyphCache(uint16_t resolution) : resolution_(resolution) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) == 0) library_ = lib;
}

GlyphCache::~GlyphCache() {
    faces_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool GlyphCache::LoadFont(const std::string& path, int* font, std::string* error) {
    auto it = byPath_.find(path);
    if (it != byPath_.end()) {
        *font = it->second;
        return true;
    }
    if (!library_) {
        *error = "the font library could not be started";
        return false;
    }
    auto face = std::make_unique<Face>();
    if (FT_New_Face(static_cast<FT_Library>(library_), path.c_str(), 0, &face->face) != 0) {
        *error = "cannot read the font file " + path;
        return false;
    }
    if (!FT_IS_SCALABLE(face->face)) {
        *error = "the font " + path + " has no outlines";
        return false;
    }
    FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    *font = int(faces_.size());
    faces_.push_back(std::move(face));
    byPath_[path] = *font;
    return true;
}

bool GlyphCache::SetSize(int font, double points, std::string* error) {
    Face& f = *faces_[size_t(font)];
    int64_t size26 = std::llround(points * 64);
    if (f.size26 == size26) return true;
    if (FT_Set_Char_Size(f.face, 0, FT_F26Dot6(size26), resolution_, resolution_) != 0) {
        *error = "the font cannot be set to size " + std::to_string(points);
        return false;
    }
    f.size26 = size26;
    return true;
}

bool GlyphCache::Metrics(int font, double points, FontMetrics* out, std::string* error) {
    if (font < 0 || size_t(font) >= faces_.size() || !SetSize(font, points, error)) return false;
    FT_Face face = faces_[size_t(font)]->face;
    // Unhinted metrics scaled from font units, so sizes stay proportional.
    double scale = points * resolution_ / 72.0 / face->units_per_EM;
    out->ascender = face->ascender * scale;
    out->descender = -face->descender * scale;
    out->lineHeight = face->height * scale;
    out->spaceAdvance = points * resolution_ / 72.0 / 4;
    FT_UInt space = FT_Get_Char_Index(face, ' ');
    if (space && FT_Load_Glyph(face, space, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        out->spaceAdvance = face->glyph->linearHoriAdvance / 65536.0;
    return true;
}

namespace {

// Flattens in 26.6 page units; curves are cut into pieces short enough that
// the chord stays within about a sixteenth of a unit of the curve, so that
// the flattening hardly moves a unit centre across an edge.
struct Flattener {
    std::vector<std::vector<std::pair<double, double>>> polys;
    double cx = 0, cy = 0;

    void LineTo(double x, double y) {
        polys.back().emplace_back(x, y);
        cx = x, cy = y;
    }
    static int Pieces(double deviation) {
        // A curve's chord error falls with the square of the piece count.
        int n = int(std::ceil(std::sqrt(std::max(deviation, 0.0) * 16)));
        return std::clamp(n, 1, 64);
    }
    static int Move(const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        f->polys.emplace_back();
        f->LineTo(to->x / 64.0, to->y / 64.0);
        return 0;
    }
    static int Line(const FT_Vector* to, void* user) {
        static_cast<Flattener*>(user)->LineTo(to->x / 64.0, to->y / 64.0);
        return 0;
    }
    static int Conic(const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        double x0 = f->cx, y0 = f->cy, x1 = c->x / 64.0, y1 = c->y / 64.0, x2 = to->x / 64.0, y2 = to->y / 64.0;
        double dev = std::hypot(x0 - 2 * x1 + x2, y0 - 2 * y1 + y2) / 4;
        int n = Pieces(dev);
        for (int i = 1; i <= n; ++i) {
            double t = double(i) / n, u = 1 - t;
            f->LineTo(u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2);
        }
        return 0;
    }
    static int Cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        double x0 = f->cx, y0 = f->cy, x1 = c1->x / 64.0, y1 = c1->y / 64.0, x2 = c2->x / 64.0,
               y2 = c2->y / 64.0, x3 = to->x / 64.0, y3 = to->y / 64.0;
        double dev = std::max(std::hypot(x0 - 2 * x1 + x2, y0 - 2 * y1 + y2),
                              std::hypot(x1 - 2 * x2 + x3, y1 - 2 * y2 + y3)) * 0.75;
        int n = Pieces(dev);
        for (int i = 1; i <= n; ++i) {
            double t = double(i) / n, u = 1 - t;
            f->LineTo(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                      u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
        }
        return 0;
    }
};

}  // namespace

const Glyph* GlyphCache::Get(int font, double points, uint32_t codepoint, std::string* error) {
    if (font < 0 || size_t(font) >= faces_.size()) {
        *error = "no such font";
        return nullptr;
    }
    int64_t size26 = std::llround(points * 64);
    FT_Face face = faces_[size_t(font)]->face;
    FT_UInt index = FT_Get_Char_Index(face, codepoint);
    auto key = std::make_tuple(font, size26, uint32_t(index));
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second.get();
    if (!SetSize(font, points, error)) return nullptr;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        *error = "the font has no outline for character U+" + std::to_string(codepoint);
        return nullptr;
    }
    auto g = std::make_unique<Glyph>();
    g->glyphIndex = index;
    g->advance = face->glyph->linearHoriAdvance / 65536.0;
    FT_Outline* outline = &face->glyph->outline;
    if (outline->n_contours > 0) {
        Flattener fl;
        FT_Outline_Funcs funcs{};
        funcs.move_to = &Flattener::Move;
        funcs.line_to = &Flattener::Line;
        funcs.conic_to = &Flattener::Conic;
        funcs.cubic_to = &Flattener::Cubic;
        if (FT_Outline_Decompose(outline, &funcs, &fl) != 0) {
            *error = "the font's outline for character U+" + std::to_string(codepoint) + " is damaged";
            return nullptr;
        }
        // Fonts with the other convention have their outer contours running
        // counter-clockwise; turn every contour so outer ones are clockwise.
        bool reverse = FT_Outline_Get_Orientation(outline) == FT_ORIENTATION_POSTSCRIPT;
        std::vector<std::vector<PointF>> flat;
        for (auto& poly : fl.polys) {
            std::vector<PointF> p;
            for (auto& [x, y] : poly) {
                // Font y grows upward; ours grows downward.
                if (std::fabs(x) > 30000 || std::fabs(y) > 30000) {
                    *error = "the glyph for character U+" + std::to_string(codepoint) + " is too large";
                    return nullptr;
                }
                p.push_back(PointF{x, -y});
            }
            if (reverse) std::reverse(p.begin(), p.end());
            flat.push_back(std::move(p));
        }
        std::vector<std::vector<Point>> polys = CellOutline(flat);
        Point offset;
        std::string ignored;
        if (ShapeFromPolygons(polys, false, &g->shape, &offset, &ignored)) {
            MergeCornerSteps(&g->shape);
            g->hasOutline = true;
            g->boxLeft = offset.x;
            g->boxTop = offset.y;
            // Bottom of the box relative to the baseline.
            g->shape.baseline = int16_t(offset.y + g->shape.height);
        }
    }
    const Glyph* result = g.get();
    glyphs_.emplace(key, std::move(g));
    return result;
}

}  // namespace tvl::builder
