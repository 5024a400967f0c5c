// BuildModel: a checked description laid out into the document model.
#include "builder/docmodel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "builder/description.h"
#include "builder/images.h"
#include "builder/layout.h"

namespace tvl::builder {

// Each contour after the first adds one move step to its own steps; for example, contours of 3 and
// 4 steps give 3 + 4 + 1 = 8.
uint32_t Shape::SegmentCount() const {
    uint32_t n = 0;
    for (size_t i = 0; i < contours.size(); ++i) n += uint32_t(contours[i].steps.size()) + (i ? 1 : 0);
    return n;
}

// Totals are taken over every block of the page; `shapes` counts only placed shapes of shape runs,
// not glyphs or decoration bars, and `chars` counts characters inside words.
PageCounts CountPage(const Page& page) {
    PageCounts c;
    c.blocks = uint32_t(page.blocks.size());
    c.links = uint32_t(page.links.size());
    for (const Block& b : page.blocks) {
        c.images += uint32_t(b.images.size());
        c.shapeRuns += uint32_t(b.shapeRuns.size());
        for (const ShapeRun& r : b.shapeRuns) c.shapes += uint32_t(r.shapes.size());
        c.textItems += uint32_t(b.texts.size());
        for (const TextItem& t : b.texts) {
            c.lines += uint32_t(t.lines.size());
            for (const Line& l : t.lines) {
                c.words += uint32_t(l.words.size());
                for (const Word& w : l.words) c.chars += uint32_t(w.chars.size());
            }
        }
        c.decorationRuns += uint32_t(b.decorations.size());
        for (const DecorationRun& d : b.decorations) c.decorations += uint32_t(d.decorations.size());
    }
    return c;
}

namespace {

// The colours of one page: the declared ones first, then each new colour as
// it is used.
struct PaletteBuilder {
    std::vector<Rgb> colours;
    // Looks the colour up linearly, so a repeated colour gets the number of its first entry; a new
    // colour is appended, and it is refused once 255 entries exist, so no number ever reaches 255.
    // For example, with three declared colours, the first new colour becomes 3.
    bool Number(const Rgb& c, uint8_t* out, std::string* error) {
        auto it = std::find(colours.begin(), colours.end(), c);
        if (it == colours.end()) {
            // 255 means "no background"; stop before it.
            if (colours.size() >= 255) {
                *error = "more than 255 colours on one page";
                return false;
            }
            colours.push_back(c);
            // push_back may reallocate, which makes the end iterator found earlier invalid, so the
            // iterator is taken again from the grown vector.
            it = colours.end() - 1;
        }
        *out = uint8_t(it - colours.begin());
        return true;
    }
};

// Tables are matched on their exact bytes, so pages with the same palette, and 8-bit images with
// the same palette, share one entry of model->colourTables.
uint16_t AddColourTable(Model* model, const std::vector<uint8_t>& rgb) {
    for (size_t i = 0; i < model->colourTables.size(); ++i)
        if (model->colourTables[i].rgb == rgb) return uint16_t(i);
    model->colourTables.push_back(ColourTable{rgb});
    return uint16_t(model->colourTables.size() - 1);
}

// Out-of-range values saturate instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768.
int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Link and bookmark targets share one mapping.
void ApplyTarget(const TargetDesc& t, int16_t* linkType, std::string* address, AnchorRange* anchor,
                 int16_t* viewMode, int16_t* zoom) {
    *viewMode = kViewZoom;
    *zoom = -1;
    // The defaults set above remain for the web and relative-page kinds (Whole Page zoom), and
    // those kinds leave `anchor` and `address` as they were; only Page and Position go on to fill
    // the anchor.
    switch (t.kind) {
        case TargetDesc::Kind::Web: *linkType = kLinkWeb; *address = t.url; return;
        case TargetDesc::Kind::First: *linkType = kLinkFirstPage; return;
        case TargetDesc::Kind::Last: *linkType = kLinkLastPage; return;
        case TargetDesc::Kind::Previous: *linkType = kLinkPreviousPage; return;
        case TargetDesc::Kind::Next: *linkType = kLinkNextPage; return;
        case TargetDesc::Kind::Page:
        case TargetDesc::Kind::Position: break;
    }
    *linkType = kLinkPosition;
    anchor->kind = kAnchorArea;
    // Block and glyph stay 0 because this is an area anchor at one point; the page and coordinates
    // are clamped rather than wrapped.
    anchor->start = AnchorPosition{Clamp16(t.page), 0, 0, Clamp16(t.x), Clamp16(t.y)};
    anchor->end = anchor->start;
    // A whole page is shown as Whole Page; a position keeps the reader's zoom.
    if (t.kind == TargetDesc::Kind::Position) *viewMode = kViewKeep, *zoom = 0;
}

// Appends entries depth first, so each entry's index is its position, and a bookmark's children
// follow it directly, before its next sibling. For example, [A with child B, then C] gives root 0,
// A 1, B 2, C 3, with root.firstChild = 1, A.firstChild = 2 and A.nextSibling = 3.
bool FlattenBookmarks(const std::vector<BookmarkDesc>& list, uint16_t parent, std::vector<Bookmark>* out,
                      std::string* error) {
    // Tracks the last sibling written at this level, so the first child is hung on the parent and
    // later ones on the sibling before them.
    uint16_t previous = kNone;
    for (const BookmarkDesc& d : list) {
        // Indexes are capped below 0xFFFF because that value is kNone; the root takes one slot,
        // leaving 65534 bookmarks.
        if (out->size() >= 0xFFFF) {
            *error = d.where + ": more than 65534 bookmarks";
            return false;
        }
        // Self is the size before the push, which is the index the entry gets.
        uint16_t self = uint16_t(out->size());
        Bookmark b;
        b.name = d.name;
        b.parent = parent;
        ApplyTarget(d.target, &b.linkType, &b.address, &b.anchor, &b.viewMode, &b.zoom);
        out->push_back(std::move(b));
        // Links are made through indexes after the push, so a reallocation by push_back cannot
        // leave them pointing at the old storage.
        if (previous == kNone) (*out)[parent].firstChild = self;
        else (*out)[previous].nextSibling = self;
        previous = self;
        if (!FlattenBookmarks(d.children, self, out, error)) return false;
    }
    return true;
}

// An empty list leaves an empty vector with no root entry. Otherwise a root is written whose link
// type, anchor kind, view mode and zoom are 0, and whose parent stays kNone.
bool BuildBookmarks(const std::vector<BookmarkDesc>& list, std::vector<Bookmark>* out, std::string* error) {
    out->clear();
    if (list.empty()) return true;
    Bookmark root;
    root.linkType = 0;
    root.anchor.kind = 0;
    root.viewMode = 0;
    root.zoom = 0;
    out->push_back(root);
    return FlattenBookmarks(list, 0, out, error);
}

// The glyphs of a block in order, as a text range counts them.
std::vector<uint32_t> BlockGlyphs(const Block& block) {
    std::vector<uint32_t> out;
    for (const TextItem& t : block.texts)
        for (const Line& l : t.lines)
            for (const Word& w : l.words)
                for (const Character& c : w.chars) out.push_back(c.codepoint);
    return out;
}

// Must run after every page is built, because text anchors search the glyphs of model->pages.
bool BuildComments(const Description& d, Model* model, std::string* error) {
    model->comments.clear();
    if (d.comments.empty()) return true;
    Comment root;
    root.commentType = 0;
    root.colour = 0;
    root.anchor = AnchorRange{0, {}, {}};
    model->comments.push_back(root);
    // Maps each page to the index of its last comment so far, so each page's comments are chained
    // in description order.
    std::map<int32_t, uint16_t> lastOnPage;
    for (const CommentDesc& cd : d.comments) {
        // The same cap as for bookmarks: the root plus 65534 entries keeps every index below
        // kNone.
        if (model->comments.size() >= 0xFFFF) {
            *error = cd.where + ": more than 65534 notes and highlights";
            return false;
        }
        Comment c;
        c.commentType = cd.highlight ? kCommentHighlight : kCommentNote;
        c.title = cd.title;
        c.text = cd.text;
        // Packs the colour as 0x00RRGGBB; for example, r=255, g=200, b=0 gives 0xFFC800.
        c.colour = uint32_t(cd.colour.r) << 16 | uint32_t(cd.colour.g) << 8 | cd.colour.b;
        c.created = cd.created;
        const int16_t page = int16_t(cd.anchor.page);
        if (!cd.anchor.match.empty()) {
            std::vector<uint32_t> want, raw;
            if (!DecodeUtf8(cd.anchor.match, &raw)) {
                *error = cd.where + ": match is not valid UTF-8";
                return false;
            }
            // Whitespace is dropped from the match before it is compared with the block's glyph
            // sequence.
            for (uint32_t cp : raw)
                if (cp != ' ' && cp != '\t' && cp != '\n' && cp != '\r') want.push_back(cp);
            // Pages and blocks are indexed without bounds checks, so the anchor's page and block
            // numbers must already be in range.
            const Block& block = model->pages[size_t(page)].blocks[size_t(cd.anchor.block)];
            std::vector<uint32_t> have = BlockGlyphs(block);
            // Takes the first occurrence. For example, block glyphs "Helloworld" and match "lo wo"
            // give a search for "lowo", found at glyph 3, so the range runs from gap 3 to gap 7.
            auto it = std::search(have.begin(), have.end(), want.begin(), want.end());
            if (it == have.end()) {
                *error = cd.where + ": match: \"" + cd.anchor.match + "\" is not in block " +
                         std::to_string(cd.anchor.block);
                return false;
            }
            int16_t first = int16_t(it - have.begin());
            c.anchor.kind = kAnchorTextRange;
            // Blocks are in reading order by their number.
            c.anchor.start = AnchorPosition{page, int16_t(cd.anchor.block), first, 0, 0};
            c.anchor.end = AnchorPosition{page, int16_t(cd.anchor.block), int16_t(first + want.size()), 0, 0};
            // An empty highlight text takes the match exactly as written, whitespace included.
            if (c.text.empty()) c.text = cd.anchor.match;
        } else {
            // Without a match, the comment is an area anchor at the single point (x, y).
            c.anchor.kind = kAnchorArea;
            c.anchor.start = AnchorPosition{page, 0, 0, int16_t(cd.anchor.x), int16_t(cd.anchor.y)};
            c.anchor.end = c.anchor.start;
        }
        uint16_t self = uint16_t(model->comments.size());
        auto last = lastOnPage.find(page);
        // The first comment of a page is flagged; each later one is linked from the previous
        // comment of that page.
        if (last == lastOnPage.end()) c.firstOfPage = true;
        else model->comments[last->second].next = self;
        lastOnPage[page] = self;
        model->comments.push_back(std::move(c));
    }
    return true;
}

}  // namespace

// Pages are laid out first, one after another, and then the bookmark trees and comments; the
// comments depend on the finished pages. On the first failure it stops, leaving the model partly
// built.
bool BuildModel(const Description& d, Model* model, std::string* error) {
    *model = Model{};
    model->name = d.name;
    model->resolution = d.resolution;
    GlyphCache glyphs(d.resolution);
    // Shapes added through this table grow model->shapes, so a page's new shapes are the growth of
    // that vector while the page is built.
    ShapeTable shapes(model);
    // The same file path placed again, on any page, reuses one image entry.
    std::map<std::string, uint16_t> imageByFile;
    std::string e;

    for (size_t pi = 0; pi < d.pages.size(); ++pi) {
        const PageDesc& pd = d.pages[pi];
        const uint16_t pageIndex = uint16_t(pi);
        Page page;
        page.width = uint16_t(pd.width);
        page.height = uint16_t(pd.height);
        page.resX = page.resY = d.resolution;
        // Recorded before any layout of the page, so newShapeCount (set below) covers exactly this
        // page's additions.
        page.firstNewShape = uint32_t(model->shapes.size());
        // The palette starts with the page's declared colours, so their numbers match the declared
        // order.
        PaletteBuilder palette{pd.colours};
        // One cursor serves the whole page; only its block fields are reset for each block.
        TextCursor cursor;
        cursor.page = pageIndex;
        for (size_t bi = 0; bi < pd.blocks.size(); ++bi) {
            const BlockDesc& bd = pd.blocks[bi];
            Block block;
            // Blocks are put in reading order by their description position, starting at 1; 0
            // would mean not in the order.
            block.readingOrder = uint16_t(bi + 1);
            // Only a declared background is numbered; otherwise `background` keeps 255, meaning
            // none.
            if (bd.hasBackground && !palette.Number(bd.background, &block.background, &e)) {
                *error = bd.where + ": " + e;
                return false;
            }
            cursor.blockLeft = bd.x;
            cursor.blockTop = bd.y;
            cursor.blockRight = bd.x + bd.w;
            cursor.baseline = bd.y;
            cursor.nextTop = bd.y;
            // Starts at the block top, so a block with no content and no declared height ends up
            // with zero height.
            int32_t contentBottom = bd.y;
            for (const ItemDesc& item : bd.items) {
                switch (item.kind) {
                    case ItemDesc::Kind::Text: {
                        uint8_t colour = 0;
                        if (!palette.Number(item.text.colour, &colour, &e)) {
                            *error = item.text.where + ": " + e;
                            return false;
                        }
                        TextItem t;
                        std::vector<DecorationRun> underlines;
                        if (!LayoutText(item.text, &glyphs, &shapes, colour, &cursor, &t, &underlines, error))
                            return false;
                        // The ItemRef index is the size of the per-kind vector before the push,
                        // which is where the item lands.
                        block.items.push_back({ItemKind::Text, uint16_t(block.texts.size())});
                        for (const Line& l : t.lines)
                            if (!l.words.empty()) contentBottom = std::max<int32_t>(contentBottom, l.box.bottom);
                        contentBottom = std::max(contentBottom, cursor.nextTop);
                        block.texts.push_back(std::move(t));
                        // Underline runs become Decoration items stored right after their text
                        // item.
                        for (DecorationRun& run : underlines) {
                            block.items.push_back({ItemKind::Decoration, uint16_t(block.decorations.size())});
                            for (const Decoration& dec : run.decorations)
                                contentBottom = std::max<int32_t>(contentBottom, dec.y + model->shapes[dec.shape].height);
                            block.decorations.push_back(std::move(run));
                        }
                        break;
                    }
                    case ItemDesc::Kind::Shapes: {
                        ShapeRun run;
                        for (const ShapeDesc& sd : item.shapes) {
                            uint8_t colour = 0;
                            if (!palette.Number(sd.colour, &colour, &e)) {
                                *error = sd.where + ": " + e;
                                return false;
                            }
                            PlacedShape placed;
                            // Shapes are placed relative to the block's top-left corner.
                            if (!LayoutShape(sd, bd.x, bd.y, pageIndex, colour, &shapes, &placed, error)) return false;
                            contentBottom = std::max<int32_t>(contentBottom, placed.y + model->shapes[placed.shape].height);
                            run.shapes.push_back(placed);
                        }
                        block.items.push_back({ItemKind::ShapeRun, uint16_t(block.shapeRuns.size())});
                        block.shapeRuns.push_back(std::move(run));
                        break;
                    }
                    case ItemDesc::Kind::Image: {
                        const ImageDesc& id = item.image;
                        uint16_t number = 0;
                        // When the file is already loaded, it is not read again.
                        auto known = imageByFile.find(id.file);
                        if (known != imageByFile.end()) {
                            number = known->second;
                        } else {
                            Image image;
                            std::vector<uint8_t> pal;
                            if (!ReadImageFile(id.file, &image, &pal, &e)) {
                                *error = id.where + ": " + e;
                                return false;
                            }
                            if (!pal.empty()) image.colourTable = AddColourTable(model, pal);
                            if (model->images.size() >= 0xFFFF) {
                                *error = id.where + ": too many pictures";
                                return false;
                            }
                            number = uint16_t(model->images.size());
                            model->images.push_back(std::move(image));
                            imageByFile[id.file] = number;
                        }
                        Image& image = model->images[number];
                        // This changes the stored image, which every placement of the same file
                        // shares.
                        if (id.resolution) image.resX = image.resY = id.resolution;
                        // The default size converts pixels to page units; for example, 200 px at
                        // 100 pixels per inch in a 300-unit-per-inch document gives 600.
                        int64_t w = id.w ? id.w : std::llround(double(image.width) * d.resolution / image.resX);
                        int64_t h = id.h ? id.h : std::llround(double(image.height) * d.resolution / image.resY);
                        int64_t x = int64_t(bd.x) + id.x, y = int64_t(bd.y) + id.y;
                        // Checks the placed box against the page edges, in 64-bit arithmetic so
                        // the sums cannot overflow before the test.
                        if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > pd.width || y + h > pd.height) {
                            *error = id.where + ": the picture does not fit on the page";
                            return false;
                        }
                        // The clipping outline of a plain rectangle is two
                        // steps, corner to corner and back.
                        Shape rect;
                        Contour c;
                        c.steps = {{int32_t(w), int32_t(h)}, {-int32_t(w), -int32_t(h)}};
                        rect.contours.push_back(c);
                        rect.width = uint16_t(w);
                        rect.height = uint16_t(h);
                        uint16_t outline = 0;
                        if (!shapes.Add(ShapeTable::GeometryKey(rect), rect, pageIndex, &outline, &e)) {
                            *error = id.where + ": " + e;
                            return false;
                        }
                        block.items.push_back({ItemKind::Image, uint16_t(block.images.size())});
                        block.images.push_back(ImagePlacement{int16_t(x), int16_t(y), number, outline, id.flags});
                        contentBottom = std::max<int32_t>(contentBottom, int32_t(y + h));
                        break;
                    }
                    case ItemDesc::Kind::Marker:
                        block.items.push_back({ItemKind::Marker, 0});
                        break;
                }
            }
            // A declared height sets the bottom; otherwise the bottom is the lowest content.
            int32_t bottom = bd.h ? bd.y + bd.h : contentBottom;
            // For example, with y=100, h=50 and content reaching 180, the message asks for a
            // height of 80.
            if (bd.h && contentBottom > bottom) {
                *error = bd.where + ": the content does not fit in the block (it needs a height of " +
                         std::to_string(contentBottom - bd.y) + ")";
                return false;
            }
            if (bottom > pd.height) {
                *error = bd.where + ": the content runs off the bottom of the page (to " + std::to_string(bottom) + ")";
                return false;
            }
            block.box = Box{int16_t(bd.x), int16_t(bd.y), int16_t(bd.x + bd.w), int16_t(bottom)};
            // Runs only after all of the block's items are placed, and reads the shape sizes from
            // model->shapes.
            FinishBlockBoxes(model->shapes, &block);
            page.blocks.push_back(std::move(block));
        }
        // A page that used no colour still gets a one-colour (black) table, so no page table is
        // ever empty.
        if (palette.colours.empty()) palette.colours.push_back(Rgb{0, 0, 0});
        std::vector<uint8_t> rgb;
        for (const Rgb& c : palette.colours) rgb.insert(rgb.end(), {c.r, c.g, c.b});
        page.colourTable = AddColourTable(model, rgb);
        for (const LinkDesc& ld : pd.links) {
            Link link;
            link.area.kind = kAnchorArea;
            link.area.start = AnchorPosition{int16_t(pageIndex), 0, 0, int16_t(ld.x), int16_t(ld.y)};
            // The end corner is the far corner, (x + w, y + h).
            link.area.end = AnchorPosition{int16_t(pageIndex), 0, 0, int16_t(ld.x + ld.w), int16_t(ld.y + ld.h)};
            ApplyTarget(ld.target, &link.linkType, &link.address, &link.target, &link.viewMode, &link.zoom);
            page.links.push_back(std::move(link));
        }
        page.newShapeCount = uint32_t(model->shapes.size()) - page.firstNewShape;
        PageCounts counts = CountPage(page);
        // Every per-page count must fit 16 bits, since a page header states each one.
        for (uint32_t n : {counts.blocks, counts.images, counts.shapeRuns, counts.shapes, counts.textItems,
                           counts.lines, counts.words, counts.chars, counts.decorationRuns, counts.decorations,
                           counts.links}) {
            if (n > 0xFFFF) {
                *error = pd.where + ": more elements on the page than a page can hold (65535 of each kind)";
                return false;
            }
        }
        // The page is stored only after its counts pass.
        model->pages.push_back(std::move(page));
    }
    // Bookmarks and comments come after all pages; BuildComments reads model->pages for its text
    // matches.
    if (!BuildBookmarks(d.bookmarks, &model->bookmarks, error)) return false;
    if (!BuildBookmarks(d.personalBookmarks, &model->personalBookmarks, error)) return false;
    return BuildComments(d, model, error);
}

}  // namespace tvl::builder
