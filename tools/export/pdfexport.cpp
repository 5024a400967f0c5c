// PDF export through cairo (see pdfexport.h).
#include "pdfexport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "container/docfile.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "loading/bookmarkrecord.h"
#include "loading/document.h"
#include "platform/utf.h"
#include "raster/context.h"
#include "raster/render.h"
#include "services/docservices.h"
#include "services/linkservices.h"
#include "pdfannots.h"
#include "pdfimages.h"
#include "pdfpaths.h"
#include "pdftextlayer.h"
#include "pdfunicode.h"

namespace tvl::exporter {
namespace {

std::string Utf8Of(const uint16_t* text, uint32_t units) {
    if (!text || units == 0) return {};
    std::string out(size_t(units) * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// A value inside a cairo tag attribute string: single-quoted, with the quote
// and the backslash escaped, so a document's address cannot add attributes.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Every distinct shape becomes a glyph of one user font: the PDF then holds
// each shape once (a Type 3 glyph) and a run of glyphs is one text operator.
// A glyph is a shape drawn at an offset from the pen: characters stand on
// their line's baseline, so a line's glyphs share one y and the line is one
// text operator. A glyph's advance is the distance to the next glyph where it
// was first drawn (else its ink and one unit): inside a word the next glyph
// then needs no position of its own, and a line is mostly glyph numbers. At
// 250 units an em, advances and positions are whole thousandths of an em,
// which cairo writes exactly, so nothing drifts along a line.
struct StoreGlyph {
    uint32_t path;   // index into paths
    int32_t dy;      // shape top below the pen, page units
    int32_t advance; // page units
};

struct GlyphStore {
    std::vector<StoredPath> paths;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, uint32_t> pathIndex;
    std::vector<StoreGlyph> glyphs;
    std::map<std::tuple<uint32_t, int32_t>, unsigned long> glyphIndex;
};

const cairo_user_data_key_t kStoreKey{};
// Page units per em of the shape font: glyphs are drawn within about an em,
// as cairo expects of a font. cairo writes glyph outlines and the distances
// between glyphs in thousandths of an em: at 250 units an em, a unit is
// exactly 4 of them, so every corner and every position stays where the
// document puts it (at 256 they were rounded by up to a quarter unit, which
// moved glyph edges by most of a pixel at 300 dpi).
constexpr double kFontUnits = 250;
// Shapes wider or taller than this (page units, 7/8 em) are not glyphs.
constexpr int32_t kLargestGlyph = 218;

cairo_status_t RenderStoredGlyph(cairo_scaled_font_t* font, unsigned long glyph, cairo_t* cr,
                                 cairo_text_extents_t* extents) {
    auto* store = static_cast<GlyphStore*>(
        cairo_font_face_get_user_data(cairo_scaled_font_get_font_face(font), &kStoreKey));
    if (!store || glyph >= store->glyphs.size()) return CAIRO_STATUS_SUCCESS;
    const StoreGlyph& g = store->glyphs[glyph];
    const StoredPath& path = store->paths[g.path];
    AppendPath(cr, path, 1 / kFontUnits, 0, g.dy / kFontUnits);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    // The box from the outline itself: cairo's own measure rounds to whole
    // device units, which cut the edges of small shapes.
    extents->x_bearing = (path.x0 - 1) / kFontUnits;
    extents->y_bearing = (path.y0 + g.dy - 1) / kFontUnits;
    extents->width = (path.x1 - path.x0 + 2) / kFontUnits;
    extents->height = (path.y1 - path.y0 + 2) / kFontUnits;
    extents->x_advance = g.advance / kFontUnits;
    extents->y_advance = 0;
    return CAIRO_STATUS_SUCCESS;
}

// A shape waiting in the current colour run.
struct PendingShape {
    uint32_t path;
    int32_t x, y;   // the pen: the shape's left, and its top or its line's baseline
    int32_t dy;     // shape top minus y
};

struct Exporter {
    cairo_t* cr = nullptr;
    RenderContext colours{};  // for PageColour only
    GlyphStore* store = nullptr;
    ImageCache* images = nullptr;
    uint32_t pageKey = 0;     // local shapes are per page
    std::vector<PendingShape> pending;
    std::vector<cairo_glyph_t> run;
    uint8_t runColour[3] = {0, 0, 0};

    unsigned long GlyphOf(uint32_t path, int32_t dy, int32_t next) {
        const std::tuple<uint32_t, int32_t> key{path, dy};
        auto it = store->glyphIndex.find(key);
        if (it != store->glyphIndex.end()) return it->second;
        const StoredPath& p = store->paths[path];
        int32_t advance = int32_t(p.x1) + 1;
        if (next > int32_t(p.x1) - 2 && next <= int32_t(p.x1) + 4) advance = next;
        store->glyphs.push_back(StoreGlyph{path, dy, advance});
        return store->glyphIndex.emplace(key, store->glyphs.size() - 1).first->second;
    }

    void Flush() {
        if (pending.empty()) return;
        run.clear();
        for (size_t i = 0; i < pending.size(); ++i) {
            const PendingShape& p = pending[i];
            const bool follows = i + 1 < pending.size() && pending[i + 1].y == p.y;
            run.push_back(cairo_glyph_t{GlyphOf(p.path, p.dy, follows ? pending[i + 1].x - p.x : -1000), double(p.x),
                                        double(p.y)});
        }
        pending.clear();
        cairo_set_source_rgb(cr, runColour[0] / 255.0, runColour[1] / 255.0, runColour[2] / 255.0);
        // The drawn shapes are not text (the text layer is): as one cluster
        // with no text, readers extract nothing from them.
        const cairo_text_cluster_t none{0, int(run.size())};
        cairo_show_text_glyphs(cr, "", 0, run.data(), int(run.size()), &none, 1, cairo_text_cluster_flags_t(0));
    }

    // `onLine`: a character, placed on its line's `baseline`; shapes and
    // decorations are placed at their top.
    void Fill(ElementCursor* e, ShapeRef* ref, bool onLine = false, int32_t baseline = 0) {
        if (!e->position) return;
        ElementShape(e, ref);
        const ShapeEntry* entry = ref->entry;
        if (!entry) return;
        uint8_t rgb[3];
        PageColour(&colours, ElementColour(e), rgb);
        // The key is the entry's content: entries move as the document's
        // shape table grows. A local shape belongs to its page only.
        const bool local = (ref->flags & kShapeRefLocal) != 0;
        const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> key{
            entry->outline, entry->segments, uint32_t(entry->width) << 16 | entry->height,
            local ? (pageKey << 1 | 1u) : 0u};
        auto it = store->pathIndex.find(key);
        if (it == store->pathIndex.end()) {
            store->paths.emplace_back();
            DecodeOutline(ref, &store->paths.back());
            it = store->pathIndex.emplace(key, uint32_t(store->paths.size() - 1)).first;
        }
        const int32_t x = int32_t(ElementX(e)) + entry->originX, top = ElementY(e);
        if (entry->width > kLargestGlyph || entry->height > kLargestGlyph) {
            // cairo clips a glyph to about an em of its font whatever its box
            // says: a large shape (a shaded cell, a frame) is filled as a path.
            Flush();
            cairo_new_path(cr);
            AppendPath(cr, store->paths[it->second], 1.0, x, top);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
            cairo_fill(cr);
            return;
        }
        if (!pending.empty() && std::memcmp(rgb, runColour, 3) != 0) Flush();
        std::memcpy(runColour, rgb, 3);
        const int32_t y = onLine ? baseline : top;
        pending.push_back(PendingShape{it->second, x, y, top - y});
    }
};

struct Walk {
    Exporter* ex;
    PageContent* page;
    CursorSet set;
};

void DrawText(Exporter& ex, CursorSet* s) {
    ItemCursor* item = SetItem(s, 0);
    LineCursor* line = SetLine(s, 0);
    WordCursor* word = SetWord(s, 0);
    ElementCursor* ch = SetChar(s, 0);
    ShapeRef* ref = SetShapeRef(s, 0);
    const uint32_t passes = ItemPassCount(item);
    const uint32_t lineFirst = item->linesBefore, lineEnd = lineFirst + item->lineCount;
    for (uint32_t p = passes; p-- > 0;) {
        item->pass = int16_t(p);
        for (uint32_t l = lineFirst; l < lineEnd && l <= 0xFFFF; ++l) {
            SeekLine(item, line, uint16_t(l));
            if (!(line->flags & kCursorOn)) break;
            const uint32_t wordFirst = line->wordsBefore, wordEnd = wordFirst + line->wordCount;
            for (uint32_t k = wordFirst; k < wordEnd && k <= 0xFFFF; ++k) {
                SeekWord(line, word, uint16_t(k));
                if (!(word->flags & kCursorOn)) break;
                const uint32_t charFirst = word->charsBefore, charEnd = charFirst + word->charCount;
                for (uint32_t c = charFirst; c < charEnd && c <= 0xFFFF; ++c) {
                    SeekChar(word, ch, uint16_t(c));
                    if (!(ch->flags & kCursorOn)) break;
                    if (ch->pass != p) continue;
                    ex.Fill(ch, ref, true, line->line ? line->line->baseline : ElementY(ch));
                }
            }
        }
    }
    item->pass = 0;
}

void DrawRun(Exporter& ex, CursorSet* s, bool shapes) {
    ItemCursor* item = SetItem(s, 0);
    ElementCursor* e = shapes ? SetShape(s, 0) : SetDecoration(s, 0);
    const uint32_t first = shapes ? item->shapesBefore : item->decorationsBefore;
    const uint32_t end = first + (shapes ? item->shapeCount : item->decorationCount);
    for (uint32_t i = first; i < end && i <= 0xFFFF; ++i) {
        if (shapes)
            SeekShape(item, e, uint16_t(i));
        else
            SeekDecoration(item, e, uint16_t(i));
        if (!(e->flags & kCursorOn)) break;
        ex.Fill(e, SetShapeRef(s, 0));
    }
}

// Draws the page's content in page units, as the renderer walks it.
ErrorCode DrawContent(Exporter& ex, PageContent* page) {
    CursorSet set;
    CursorSetCreate(&set);
    for (int level : {kLevelBlock, kLevelItem, kLevelLine, kLevelWord, kLevelChar, kLevelShape, kLevelDecoration,
                      kLevelShapeRef, kLevelOutline})
        CursorSetRequest(&set, level, 1);
    if (CursorSetAllocate(&set) != ERR_NONE) {
        CursorSetFree(&set);
        return ERR_NO_MEMORY;
    }
    CursorSetReset(&set);
    ErrorCode err = ERR_NONE;
    BlockCursor* block = SetBlock(&set, 0);
    ItemCursor* item = SetItem(&set, 0);
    for (uint32_t b = 0; b < page->header.blockCount && err == ERR_NONE; ++b) {
        OpenBlock(page, block, uint16_t(b));
        if (!(block->flags & kCursorOn)) break;
        ex.Flush();
        cairo_save(ex.cr);
        // A block with its own scale is drawn at that many pixels per unit
        // over the page's own 128.
        if (page->blockScales && page->blockScales[b] != 0) {
            const double f = page->blockScales[b] / 128.0;
            cairo_scale(ex.cr, f, f);
        }
        for (FirstItem(block, item); item->flags & kCursorOn; NextItem(block, item)) {
            switch (item->kind) {
                case TextItem: DrawText(ex, &set); break;
                case ShapeRun: DrawRun(ex, &set, true); break;
                case DecorationRun: DrawRun(ex, &set, false); break;
                case ImageItem:
                    ex.Flush();
                    err = DrawImageItem(ex.cr, ex.images, page, item);
                    break;
                default: break;
            }
            if (err != ERR_NONE) break;
        }
        ex.Flush();
        cairo_restore(ex.cr);
    }
    CursorSetFree(&set);
    return err;
}

// Outline entries from a bookmark tree.
struct OutlineWalk {
    cairo_surface_t* surface;
    const BookmarkSet* set;
    const std::vector<int>* pdfPage;  // document page index -> PDF page (from 1), 0 = not exported
    std::vector<int> parents;         // outline id per depth
    int rootId;
    uint32_t visited = 0;
};

bool VisitBookmark(void* context, const BookmarkEntry* e, uint32_t depth) {
    OutlineWalk* w = static_cast<OutlineWalk*>(context);
    if (w->visited++ == 0 && depth == 0) return true;  // the root holds no bookmark of its own
    if (depth == 0) depth = 1;
    if (depth > 100) depth = 100;
    uint32_t units = 0;
    const uint16_t* text = BookmarkString(w->set, e->name, &units);
    std::string name = Utf8Of(text, units);
    if (name.empty()) name = "(untitled)";
    std::string attrs;
    if (e->linkType == 1) {
        const uint16_t* a = BookmarkString(w->set, e->address, &units);
        const std::string address = Utf8Of(a, units);
        if (!address.empty()) attrs = "uri=" + Quoted(address);
    } else if (e->linkType == 2 && e->anchorValid && e->anchorStart[0] >= 0 &&
               size_t(e->anchorStart[0]) < w->pdfPage->size() && (*w->pdfPage)[size_t(e->anchorStart[0])] > 0) {
        attrs = "page=" + std::to_string((*w->pdfPage)[size_t(e->anchorStart[0])]);
    }
    const int parent = depth - 1 < w->parents.size() ? w->parents[depth - 1] : w->rootId;
    const int id = cairo_pdf_surface_add_outline(w->surface, parent, name.c_str(), attrs.c_str(),
                                                 cairo_pdf_outline_flags_t(0));
    w->parents.resize(depth);
    w->parents.push_back(id);
    return true;
}

ErrorCode AddOutline(cairo_surface_t* surface, const BookmarkSet& set, const char* title,
                     const std::vector<int>& pdfPage) {
    if (set.count <= 1) return ERR_NONE;
    const int top = cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, title, "",
                                                  CAIRO_PDF_OUTLINE_FLAG_OPEN);
    OutlineWalk w{surface, &set, &pdfPage, {top}, top};
    return BookmarkWalk(&set, &VisitBookmark, &w);
}

void AddLinks(cairo_t* cr, Page* page, int pdfIndex, uint16_t docIndex, uint16_t pageCount,
              const std::vector<int>& pdfPage, double sx, double sy) {
    for (uint16_t n = 1; n < GetLinkCount(page); ++n) {
        LinkInfo l{};
        if (GetLinkAt(page, n, &l) != ERR_NONE) break;
        int16_t box[4];
        if (!LinkAreaBox(l.area, box) || box[2] <= box[0] || box[3] <= box[1]) continue;
        int target = -1;  // document page index
        switch (l.linkType) {
            case 2:
                if (l.target.valid && l.target.start.page >= 0) target = l.target.start.page;
                break;
            case 3: target = 0; break;
            case 4: target = pageCount - 1; break;
            case 5: target = docIndex > 0 ? docIndex - 1 : -1; break;
            case 6: target = docIndex + 1 < pageCount ? docIndex + 1 : -1; break;
            default: break;
        }
        std::string attrs;
        if (l.linkType == 1) {
            const std::string address = Utf8Of(l.address, l.addressUnits);
            if (address.empty()) continue;
            attrs = "uri=" + Quoted(address);
        } else if (target >= 0 && size_t(target) < pdfPage.size() && pdfPage[size_t(target)] > 0) {
            attrs = "dest='p" + std::to_string(pdfPage[size_t(target)]) + "'";
        } else {
            continue;
        }
        char rect[128];
        std::snprintf(rect, sizeof rect, " rect=[%.3f %.3f %.3f %.3f]", box[0] * sx, box[1] * sy,
                      (box[2] - box[0]) * sx, (box[3] - box[1]) * sy);
        attrs += rect;
        cairo_tag_begin(cr, CAIRO_TAG_LINK, attrs.c_str());
        cairo_tag_end(cr, CAIRO_TAG_LINK);
    }
    (void)pdfIndex;
}

cairo_status_t WriteTo(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                              : CAIRO_STATUS_WRITE_ERROR;
}

// cairo makes and drops a few hundred kilobytes for every page (the page's
// recording, its content stream, the compressor's state). Left alone, malloc
// hands the top of the heap back to the system after each page and takes it
// again for the next: a fifth of the export's time went to those page faults
// (export_bench). The heap keeps its memory while the export runs and gives
// it back at the end.
struct HeapKept {
    HeapKept() { mallopt(M_TRIM_THRESHOLD, 256 << 20); }
    ~HeapKept() {
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
        malloc_trim(0);
    }
    HeapKept(const HeapKept&) = delete;
    HeapKept& operator=(const HeapKept&) = delete;
};

}  // namespace

bool ParsePageRange(const std::string& text, uint32_t pageCount, std::vector<uint16_t>* pages) {
    pages->clear();
    size_t at = 0;
    if (text.empty()) return false;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = text.substr(at, comma - at);
        const size_t dash = part.find('-');
        auto number = [&](const std::string& s, uint32_t fallback, uint32_t* out) {
            if (s.empty()) {
                *out = fallback;
                return fallback != 0;
            }
            for (char c : s)
                if (c < '0' || c > '9') return false;
            if (s.size() > 5) return false;
            *out = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
            return true;
        };
        uint32_t lo = 0, hi = 0;
        if (dash == std::string::npos) {
            if (part.empty() || !number(part, 0, &lo)) return false;
            hi = lo;
        } else if (!number(part.substr(0, dash), 1, &lo) || !number(part.substr(dash + 1), pageCount, &hi) ||
                   part.size() == 1) {
            return false;
        }
        if (lo < 1 || hi < lo || hi > pageCount) return false;
        for (uint32_t p = lo; p <= hi; ++p) pages->push_back(uint16_t(p - 1));
        at = comma + 1;
        if (comma == text.size()) break;
    }
    return !pages->empty();
}

ExportResult ExportPdf(const std::string& in, const std::string& out, const PdfOptions& options) {
    const HeapKept heap;
    ExportResult result;
    result.file = in;
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(in.c_str(), &err);
    if (!file) {
        result.code = err;
        return result;
    }
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        result.code = err;
        return result;
    }
    const uint16_t pageCount = GetPageCount(doc);
    std::vector<uint16_t> order = options.pages;
    if (order.empty())
        for (uint16_t i = 0; i < pageCount; ++i) order.push_back(i);
    std::vector<int> pdfPage(pageCount, 0);
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] < pageCount && pdfPage[order[i]] == 0) pdfPage[order[i]] = int(i + 1);

    // A temporary beside the output, renamed over it at the end.
    std::string temp = out + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd >= 0) {
        // mkstemp makes the file private; the export gets the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        CloseDocument(doc);
        DocFileClose(file);
        result.code = ERR_FILE_WRITE;
        result.file = out;
        result.message = "could not create the file";
        return result;
    }
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&WriteTo, f, 612, 792);
    std::string title;
    for (size_t i = 0; i < sizeof file->header.name && file->header.name[i]; ++i) title += char(file->header.name[i]);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Tavinel Viewer");
    cairo_t* cr = cairo_create(surface);
    GlyphStore store;
    std::vector<PdfAnnotation> annotations;
    ImageCache images;
    TextFont textFont;
    cairo_font_face_t* face = cairo_user_font_face_create();
    cairo_user_font_face_set_render_glyph_func(face, &RenderStoredGlyph);
    cairo_font_face_set_user_data(face, &kStoreKey, &store, nullptr);
    {
        Exporter ex;
        ex.cr = cr;
        ex.store = &store;
        ex.images = &images;
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, kFontUnits);
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(cr, fo);
        cairo_font_options_destroy(fo);
        for (size_t i = 0; i < order.size() && err == ERR_NONE; ++i) {
            PageInfo info{};
            Page* page = LoadPage(doc, order[i], &info, &err);
            if (!page) {
                result.message.clear();
                break;
            }
            if (info.width <= 0 || info.height <= 0 || info.resX <= 0 || info.resY <= 0) {
                UnloadPage(page);
                err = ERR_BAD_DATA;
                break;
            }
            const double sx = 72.0 / info.resX, sy = 72.0 / info.resY;
            cairo_pdf_surface_set_size(surface, info.width * sx, info.height * sy);
            // Every page is a named destination: links may point forward, to
            // pages not written yet, which cairo resolves by name at the end.
            const std::string dest = "name='p" + std::to_string(i + 1) + "' x=0 y=0";
            cairo_tag_begin(cr, CAIRO_TAG_DEST, dest.c_str());
            cairo_tag_end(cr, CAIRO_TAG_DEST);
            // Links are structure elements: cairo writes the structure tree
            // their annotations refer to only when the page holds tagged content.
            cairo_tag_begin(cr, "P", "");
            cairo_save(cr);
            cairo_scale(cr, sx, sy);
            ex.colours = RenderContext{};
            ex.colours.content = &page->laidOut;
            ex.colours.file = page->file;
            ex.pageKey = order[i];
            // The page's colour table, as the renderer resolves it before drawing.
            err = ResolvePageColours(&ex.colours);
            if (err == ERR_NONE) err = DrawContent(ex, &page->laidOut);
            if (err == ERR_NONE) err = DrawTextLayer(cr, &textFont, doc, page, order[i], sx);
            cairo_restore(cr);
            if (err == ERR_NONE) AddLinks(cr, page, int(i + 1), order[i], pageCount, pdfPage, sx, sy);
            if (err == ERR_NONE && options.annotations)
                err = CollectAnnotations(doc, page, order[i], int(i + 1), sx, sy, info.height * sy, &annotations);
            cairo_tag_end(cr, "P");
            UnloadPage(page);
            cairo_show_page(cr);
            ++result.pagesWritten;
        }
    }
    if (err == ERR_NONE) {
        err = AddOutline(surface, doc->docBookmarks, "Bookmarks", pdfPage);
        if (err == ERR_NONE && options.annotations)
            err = AddOutline(surface, doc->personalBookmarks, "My bookmarks", pdfPage);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_font_face_destroy(face);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    const bool closed = std::fclose(f) == 0;
    CloseDocument(doc);
    DocFileClose(file);
    if (err == ERR_NONE && (status != CAIRO_STATUS_SUCCESS || !closed)) {
        err = ERR_FILE_WRITE;
        result.file = out;
        result.message = status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status) : "could not write the file";
    }
    if (err == ERR_NONE) {
        std::string message;
        if (!BlankUnmappedGlyphs(temp, &message)) {
            err = ERR_FILE_WRITE;
            result.file = out;
            result.message = message;
        }
    }
    if (err == ERR_NONE && !annotations.empty()) {
        // cairo writes no notes or highlights: a second pass adds them.
        std::string annotated = out + ".XXXXXX";
        const int afd = mkstemp(annotated.data());
        std::string message;
        if (afd < 0) {
            err = ERR_FILE_WRITE;
            result.message = "could not create the file";
        } else {
            close(afd);
            if (!WriteAnnotations(temp, annotated, annotations, &message)) {
                err = ERR_FILE_WRITE;
                result.message = "could not add the notes and highlights: " + message;
                unlink(annotated.c_str());
            } else {
                struct stat st;
                if (stat(temp.c_str(), &st) == 0) chmod(annotated.c_str(), st.st_mode & 07777);
                unlink(temp.c_str());
                temp = annotated;
            }
        }
        if (err != ERR_NONE) result.file = out;
    }
    if (err == ERR_NONE && std::rename(temp.c_str(), out.c_str()) != 0) {
        err = ERR_FILE_WRITE;
        result.file = out;
        result.message = "could not replace the file";
    }
    if (err != ERR_NONE) unlink(temp.c_str());
    result.code = err;
    return result;
}

}  // namespace tvl::exporter
