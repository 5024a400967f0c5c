// Text and shape layout for one block at a time (see layout.h).
#include "builder/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tvl::builder {

// Deduplicates by key: the first use appends the shape to the model, numbers it by its index and
// records that page as firstPage, while later calls with the same key only return the existing
// number. The limit is tested before the push, so the highest number handed out is 0xFFFE.
bool ShapeTable::Add(const std::string& key, const Shape& shape, uint16_t page, uint16_t* number,
                     std::string* error) {
    auto it = numbers_.find(key);
    if (it != numbers_.end()) {
        *number = it->second;
        return true;
    }
    // 0xFFFF is the escape for local shapes; shape numbers stop below it.
    if (model_->shapes.size() >= 0xFFFF) {
        *error = "more than 65535 different shapes (glyphs at their sizes and vector shapes)";
        return false;
    }
    *number = uint16_t(model_->shapes.size());
    model_->shapes.push_back(shape);
    model_->shapes.back().firstPage = page;
    numbers_.emplace(key, *number);
    return true;
}

// The key lists each contour's start point and step deltas after a "v" prefix, which keeps it
// apart from the "g:" glyph keys. Shapes with the same contours therefore share one number; width
// and height are not part of the key.
std::string ShapeTable::GeometryKey(const Shape& shape) {
    std::string key = "v";
    for (const Contour& c : shape.contours) {
        key += ":" + std::to_string(c.startX) + "," + std::to_string(c.startY);
        for (const Step& s : c.steps) key += ";" + std::to_string(s.dx) + "," + std::to_string(s.dy);
    }
    return key;
}

// Greedy line breaking that returns the index of the first word of each line. A word that does not
// fit always opens a new line, even if it is wider than the line alone. Example: widths 30, 40,
// 50, space 5, available 80 give 30, then 75, then 75 + 5 + 50 > 80, so the result is {0, 2}; no
// widths give no lines.
std::vector<size_t> BreakLines(const std::vector<double>& widths, double space, double available) {
    std::vector<size_t> starts;
    double used = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (starts.empty() || used + space + widths[i] > available) {
            starts.push_back(i);
            used = widths[i];
        } else {
            used += space + widths[i];
        }
    }
    return starts;
}

// Strict UTF-8 decoding: false on a bad lead byte, a sequence cut short, a wrong continuation
// byte, an overlong form, a surrogate or a value above 0x10FFFF. On false, out keeps the
// characters decoded so far.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4; a continuation byte or 0xF8 and above gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        if (len > 1) {
            // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            c &= 0x7F >> len;
            for (size_t k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) return false;
                c = c << 6 | (s[i + k] & 0x3F);
            }
            // kMin rejects overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
            static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        }
        out->push_back(c);
        i += len;
    }
    return true;
}

namespace {

// glyphs and codepoints are parallel lists for one word; width is the sum of the glyph advances.
struct WordGlyphs {
    std::vector<const Glyph*> glyphs;
    std::vector<uint32_t> codepoints;
    double width = 0;
};

bool FitsI16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// A filled rectangle, clockwise on screen from its top-left corner.
Shape RectShape(int32_t w, int32_t h) {
    Shape s;
    Contour c;
    // The steps are relative moves that return to the contour's start point.
    c.steps = {{w, 0}, {0, h}, {-w, 0}, {0, -h}};
    s.contours.push_back(c);
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    return s;
}

}  // namespace

// Appends the lines of one text item while advancing the cursor shared with the block's other
// calls: baseline, nextTop and pageLine. Glyph shapes are registered in the shape table under
// cur->page, and underline bars are added to underlines.
bool LayoutText(const TextDesc& text, GlyphCache* glyphs, ShapeTable* shapes, uint8_t colour,
                TextCursor* cur, TextItem* item, std::vector<DecorationRun>* underlines, std::string* error) {
    auto fail = [&](const std::string& m) {
        *error = text.where + ": " + m;
        return false;
    };
    int font = 0;
    std::string e;
    if (!glyphs->LoadFont(text.font, &font, &e)) return fail(e);
    FontMetrics fm;
    if (!glyphs->Metrics(font, text.size, &fm, &e)) return fail(e);
    // The pitch is kept at least 1, so successive lines always move down.
    const int32_t pitch = std::max<int32_t>(1, int32_t(std::lround(fm.lineHeight * text.lineSpacing)));
    const double space = fm.spaceAdvance;
    const int32_t ascent = int32_t(std::lround(fm.ascender));
    const int32_t descent = int32_t(std::lround(fm.descender));
    // The size in 26.6 fixed point goes into glyph keys; 12.5 becomes 800.
    const int64_t size26 = std::llround(text.size * 64);

    *item = TextItem{};
    item->lineAdvance = int16_t(std::min(pitch, 32767));
    item->indent = int16_t(text.indent);
    item->wordGap = int16_t(std::lround(space));
    item->letterGap = 0;
    // The text size in pixels at the glyph cache's resolution, clamped to 1..65535; 12 at 96 gives
    // 16.
    item->textSize = uint16_t(std::clamp<long>(std::lround(text.size * glyphs->resolution() / 72.0), 1, 65535));
    item->spaceWidth = uint16_t(std::clamp<long>(std::lround(space), 0, 65535));
    const double available = double(cur->blockRight - cur->blockLeft - text.indent);
    if (available <= 0) return fail("the indent leaves no room in the block");

    // The first baseline is the next free top, plus the space before, plus the ascent.
    int32_t baseline = cur->nextTop + text.spaceBefore + ascent;
    bool firstLine = true;
    for (size_t p = 0; p < text.paragraphs.size(); ++p) {
        std::vector<uint32_t> cps;
        if (!DecodeUtf8(text.paragraphs[p], &cps)) return fail("paragraph " + std::to_string(p) + " is not valid UTF-8");
        // Words are runs of non-space characters; a word wider than the line
        // is cut into pieces that fit.
        std::vector<WordGlyphs> words;
        WordGlyphs w;
        auto flush = [&] {
            if (!w.glyphs.empty()) words.push_back(std::move(w));
            w = WordGlyphs{};
        };
        for (uint32_t c : cps) {
            // Whitespace ends a word, and other control characters are dropped without a glyph.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                flush();
                continue;
            }
            if (c < 0x20) continue;
            const Glyph* g = glyphs->Get(font, text.size, c, &e);
            if (!g) return fail(e);
            // A word is cut when the next glyph would overflow the line, but a single glyph is
            // always taken, even one wider than the line.
            if (!w.glyphs.empty() && w.width + g->advance > available) flush();
            w.glyphs.push_back(g);
            w.codepoints.push_back(c);
            w.width += g->advance;
        }
        flush();
        // A paragraph with no words adds no line, so it also adds no paragraph spacing.
        if (words.empty()) continue;
        std::vector<double> widths;
        for (const auto& wg : words) widths.push_back(wg.width);
        std::vector<size_t> starts = BreakLines(widths, space, available);
        for (size_t l = 0; l < starts.size(); ++l) {
            size_t from = starts[l], to = l + 1 < starts.size() ? starts[l + 1] : words.size();
            double lineWidth = 0;
            for (size_t k = from; k < to; ++k) lineWidth += words[k].width + (k > from ? space : 0);
            int32_t alignOffset = 0;
            // Example: available 300 and lineWidth 200 give an offset of 50 when centred and 100
            // when right-aligned.
            if (text.align == TextDesc::Align::Center) alignOffset = int32_t(std::lround((available - lineWidth) / 2));
            if (text.align == TextDesc::Align::Right) alignOffset = int32_t(std::lround(available - lineWidth));
            // Every line after the item's first moves down by the pitch; the first line of each
            // later paragraph also adds the paragraph spacing.
            if (!firstLine) baseline += pitch + (l == 0 ? text.paragraphSpacing : 0);
            Line line;
            line.baseline = int16_t(baseline);
            // extraAdvance is what must be added to the item's lineAdvance to reach this baseline
            // from the previous one. Example: previous baseline 100, lineAdvance 20 and baseline
            // 130 give 10.
            int64_t advanceExtra = int64_t(baseline) - cur->baseline - item->lineAdvance;
            if (!FitsI16(baseline) || !FitsI16(advanceExtra)) return fail("the text runs off the page");
            line.extraAdvance = int16_t(advanceExtra);
            line.extraIndent = int16_t(alignOffset);
            cur->baseline = baseline;
            firstLine = false;
            // The reader's pen: x of the next character = pen + gap + dx.
            int32_t readerPen = cur->blockLeft + text.indent + alignOffset;
            double pen = readerPen;
            for (size_t k = from; k < to; ++k) {
                if (k > from) pen += space;
                Word word;
                for (size_t gi = 0; gi < words[k].glyphs.size(); ++gi) {
                    const Glyph* g = words[k].glyphs[gi];
                    int32_t origin = int32_t(std::lround(pen));
                    pen += g->advance;
                    if (!g->hasOutline) continue;  // an empty glyph only moves the pen
                    uint16_t number = 0;
                    // Font, 26.6 size and glyph index make the key, so one glyph at one size is
                    // stored only once.
                    std::string key = "g:" + text.font + ":" + std::to_string(size26) + ":" +
                                      std::to_string(g->glyphIndex);
                    if (!shapes->Add(key, g->shape, cur->page, &number, &e)) return fail(e);
                    Character ch;
                    ch.shape = number;
                    ch.colour = colour;
                    ch.codepoint = words[k].codepoints[gi];
                    int64_t x = int64_t(origin) + g->boxLeft;
                    int64_t top = int64_t(baseline) + g->boxTop;
                    int32_t gap = word.chars.empty() ? item->wordGap : item->letterGap;
                    // Example: readerPen 110, word gap 4 and a box left at x 117 give dx 3.
                    int64_t dx = x - readerPen - gap;
                    if (!FitsI16(x) || !FitsI16(top) || !FitsI16(x + g->shape.width) || !FitsI16(dx))
                        return fail("the text runs off the page");
                    ch.x = int16_t(x);
                    ch.top = int16_t(top);
                    ch.dx = int16_t(dx);
                    // The pen moves to the glyph's box edge rather than to its advance, since the
                    // next dx is measured from there.
                    readerPen = int32_t(x) + g->shape.width;
                    word.chars.push_back(ch);
                }
                if (!word.chars.empty()) line.words.push_back(std::move(word));
            }
            // Plain unions for now; FinishBlockBoxes applies the reader's rules
            // once the block's bottom is known.
            if (!line.words.empty()) {
                // Boxes start at the int16 extremes, so the first character sets every side.
                line.box = Box{INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
                for (Word& wd : line.words) {
                    wd.box = Box{INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
                    for (const Character& ch : wd.chars) {
                        const Shape& s = shapes->Get(ch.shape);
                        wd.box.left = std::min(wd.box.left, ch.x);
                        wd.box.top = std::min(wd.box.top, ch.top);
                        wd.box.right = std::max<int16_t>(wd.box.right, int16_t(ch.x + s.width));
                        wd.box.bottom = std::max<int16_t>(wd.box.bottom, int16_t(ch.top + s.height));
                    }
                    line.box.left = std::min(line.box.left, wd.box.left);
                    line.box.top = std::min(line.box.top, wd.box.top);
                    line.box.right = std::max(line.box.right, wd.box.right);
                    line.box.bottom = std::max(line.box.bottom, wd.box.bottom);
                }
                if (text.underline) {
                    // The bar is 1/14 of the pixel size, at least 1 unit; 28 pixels give 2.
                    int32_t thick = std::max<int32_t>(1, int32_t(std::lround(text.size * glyphs->resolution() / 72.0 / 14)));
                    int32_t width = line.box.right - line.box.left;
                    if (width > 0) {
                        uint16_t number = 0;
                        Shape bar = RectShape(width, thick);
                        if (!shapes->Add(ShapeTable::GeometryKey(bar), bar, cur->page, &number, &e)) return fail(e);
                        DecorationRun run;
                        run.line = uint16_t(cur->pageLine);
                        run.decorations.push_back(Decoration{number, colour, line.box.left,
                                                             int16_t(baseline + std::max(1, descent / 3))});
                        underlines->push_back(std::move(run));
                    }
                }
            }
            // A line whose glyphs had no outlines is still stored and still counts towards
            // pageLine.
            item->lines.push_back(std::move(line));
            ++cur->pageLine;
        }
    }
    // nextTop moves only when this item produced a line.
    if (!item->lines.empty()) cur->nextTop = baseline + descent;
    return true;
}

// Builds one polygon from the description in block coordinates, shifts it by the block origin,
// turns it into a shape with ShapeFromPolygons and registers it by geometry, so identical shapes
// share one number.
bool LayoutShape(const ShapeDesc& d, int32_t blockLeft, int32_t blockTop, uint16_t page, uint8_t colour,
                 ShapeTable* shapes, PlacedShape* placed, std::string* error) {
    std::vector<Point> poly;
    const auto& v = d.points;
    if (d.kind == ShapeDesc::Kind::Rect) {
        // For a rectangle the points are x, y, width and height.
        poly = {{v[0], v[1]}, {v[0] + v[2], v[1]}, {v[0] + v[2], v[1] + v[3]}, {v[0], v[1] + v[3]}};
    } else if (d.kind == ShapeDesc::Kind::Line) {
        // A thick line is the rectangle around it; horizontal and vertical
        // lines keep whole-unit edges so table rules stay crisp.
        double dx = v[2] - v[0], dy = v[3] - v[1], len = std::hypot(dx, dy);
        // (nx, ny) is the unit normal of the line scaled by its width, so the band lies entirely
        // on one side of the line.
        double nx = -dy / len * d.width, ny = dx / len * d.width;
        auto pt = [](double x, double y) { return Point{int32_t(std::lround(x)), int32_t(std::lround(y))}; };
        if (dy == 0 || dx == 0) {
            int32_t t = d.width;
            int32_t x0 = std::min(v[0], v[2]), x1 = std::max(v[0], v[2]);
            int32_t y0 = std::min(v[1], v[3]), y1 = std::max(v[1], v[3]);
            // A horizontal line extends t units from y0 towards larger y, and a vertical one t
            // units from x0 towards larger x.
            if (dy == 0) poly = {{x0, y0}, {x1, y0}, {x1, y0 + t}, {x0, y0 + t}};
            else poly = {{x0, y0}, {x0 + t, y0}, {x0 + t, y1}, {x0, y1}};
        } else {
            poly = {pt(v[0], v[1]), pt(v[2], v[3]), pt(v[2] + nx, v[3] + ny), pt(v[0] + nx, v[1] + ny)};
        }
    } else {
        // Any other kind takes the points as x, y pairs; a trailing odd value is ignored.
        for (size_t i = 0; i + 1 < v.size(); i += 2) poly.push_back({v[i], v[i + 1]});
    }
    for (Point& p : poly) p.x += blockLeft, p.y += blockTop;
    Shape shape;
    Point offset;
    std::string e;
    if (!ShapeFromPolygons({poly}, true, &shape, &offset, &e)) {
        *error = d.where + ": " + e;
        return false;
    }
    if (!FitsI16(offset.x) || !FitsI16(offset.y) || !FitsI16(int64_t(offset.x) + shape.width) ||
        !FitsI16(int64_t(offset.y) + shape.height)) {
        *error = d.where + ": the shape lies outside the coordinate range";
        return false;
    }
    uint16_t number = 0;
    if (!shapes->Add(ShapeTable::GeometryKey(shape), shape, page, &number, &e)) {
        *error = d.where + ": " + e;
        return false;
    }
    *placed = PlacedShape{number, colour, int16_t(offset.x), int16_t(offset.y)};
    return true;
}

// Recomputes word and line boxes and shape-run boxes after the block's box is final. A word box is
// seeded with the block's right and bottom and with 0, so its left and top never exceed those
// edges and its right and bottom never fall below 0. A line box starts its left at the line's pen
// start.
void FinishBlockBoxes(const std::vector<Shape>& shapes, Block* block) {
    const Box& b = block->box;
    for (TextItem& t : block->texts) {
        for (Line& line : t.lines) {
            int16_t penStart = int16_t(b.left + t.indent + line.extraIndent);
            Box lb{penStart, b.bottom, 0, 0};
            for (Word& w : line.words) {
                Box wb{b.right, b.bottom, 0, 0};
                for (const Character& c : w.chars) {
                    const Shape& s = shapes[c.shape];
                    wb.left = std::min(wb.left, c.x);
                    wb.top = std::min(wb.top, c.top);
                    wb.right = std::max<int16_t>(wb.right, int16_t(c.x + s.width));
                    wb.bottom = std::max<int16_t>(wb.bottom, int16_t(c.top + s.height));
                }
                w.box = wb;
                lb.left = std::min(lb.left, wb.left);
                lb.top = std::min(lb.top, wb.top);
                lb.right = std::max(lb.right, wb.right);
                lb.bottom = std::max(lb.bottom, wb.bottom);
            }
            line.box = lb;
        }
    }
    for (ShapeRun& run : block->shapeRuns) {
        // A run box's top is its first shape's y, or the block top when the run is empty, and is
        // not widened by later shapes; left starts at 32767.
        Box rb{32767, run.shapes.empty() ? b.top : run.shapes[0].y, 0, 0};
        for (const PlacedShape& p : run.shapes) {
            const Shape& s = shapes[p.shape];
            rb.left = std::min(rb.left, p.x);
            rb.right = std::max<int16_t>(rb.right, int16_t(p.x + s.width));
            rb.bottom = std::max<int16_t>(rb.bottom, int16_t(p.y + s.height));
        }
        run.box = rb;
    }
}

}  // namespace tvl::builder
