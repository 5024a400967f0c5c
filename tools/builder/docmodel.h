// The laid-out document model: what the builder knows about a document after
// layout, in the form the record writers consume.
//
// Units and directions, everywhere in this header unless a field says otherwise:
// - Lengths and coordinates are page units (the document's `resolution` units
//   per inch). x grows to the right, y grows DOWNWARD; (0, 0) is the page's
//   top-left corner. Every coordinate fits an i16 (BuildModel checks).
// - Indexes count from 0 (pages, blocks, shapes, images, colour tables).
// - Colours inside pages are numbers into the page's colour table; colours of
//   notes and highlights are 0x00RRGGBB.
// - Texts are UTF-8; writers convert where a record wants UTF-16.
//
// Geometry the reader re-derives (so writers must produce exactly this):
// - A shape's box has its top-left corner at the placement point. The outline
//   starts at (originX, 0) inside that box: the first contour starts at a
//   topmost point of the shape, so the box is [0, width] x [0, height].
// - A character of a text line is placed with its box's top-left at (x, top);
//   top = baseline + shape.baseline - shape.height.
// - The record-level deltas (line advance, indents, gaps, dx, dy) are computed
//   by layout already and kept next to the absolute positions, so a writer
//   copies them out without redoing the arithmetic; the absolute values are
//   what a reader decodes back (tests compare against them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::builder {

// One step of an outline, page units, y down.
struct Step {
    int32_t dx = 0;
    int32_t dy = 0;
};

// A closed polyline. Its steps add up to (0, 0), and no proper prefix of them
// does (the reader closes a contour the first time the pen is back at its
// start). Clockwise on screen (y down) is filled, counter-clockwise is a hole.
struct Contour {
    int32_t startX = 0;  // start point relative to the shape box's top-left
    int32_t startY = 0;
    std::vector<Step> steps;
};

// A shape: a glyph at one size, a vector shape of a shape run, a decoration
// bar, or the clipping outline of an image placement.
struct Shape {
    std::vector<Contour> contours;  // at least one; contours[0].startY == 0
    uint16_t width = 0;             // box width
    uint16_t height = 0;            // box height
    int16_t originX = 0;            // contours[0].startX: x of the outline start in the box
    int16_t baseline = 0;           // box bottom relative to the text baseline (down = +); 0 for non-glyphs
    uint16_t firstPage = 0;         // page index that brings this shape in (shapes are sorted by it)
    // Number of path steps a reader counts: every contour's steps plus one move
    // step before each contour but the first.
    uint32_t SegmentCount() const;
};

// A colour table: R, G, B per colour number (at most 255 colours; 255 is
// reserved as "none" for block backgrounds).
struct ColourTable {
    std::vector<uint8_t> rgb;  // 3 bytes per colour
    uint16_t Count() const { return static_cast<uint16_t>(rgb.size() / 3); }
};

// Built-in colour table number: pages with this number use the viewer's greys.
constexpr uint16_t kBuiltinColourTable = 0xFFFF;

// An image as stored in the document's image data records.
enum class ImageKind : uint8_t {
    ZlibRows,  // `rows` are the raw pixel rows; a writer compresses them in groups
    Jpeg,      // `jpeg` is the JPEG stream as it came from the file
};

struct Image {
    ImageKind kind = ImageKind::ZlibRows;
    uint16_t width = 0;                // pixels
    uint16_t height = 0;               // pixels
    uint16_t resX = 96;                // pixels per inch
    uint16_t resY = 96;
    uint8_t bitsPerPixel = 24;         // 8 (colour numbers / grey JPEG) or 24 (R, G, B)
    uint16_t colourTable = kBuiltinColourTable;  // for 8-bit zlib images: index into Model::colourTables
    std::vector<uint8_t> rows;         // ZlibRows: height rows of RowBytes(); 255 = transparent in 8-bit
    std::vector<uint8_t> jpeg;         // Jpeg: the whole stream, unchanged
    uint32_t RowBytes() const { return (uint32_t(bitsPerPixel) * width + 7) / 8; }
};

// A position in a page, in the layout of the range records used by links,
// bookmarks and comments.
struct AnchorPosition {
    int16_t page = 0;   // page index
    int16_t block = 0;  // block index in reading order (text ranges)
    int16_t glyph = 0;  // glyph index among the block's glyphs; a text range position is the gap before it
    int16_t x = 0;      // page units (areas)
    int16_t y = 0;
};

// Range kinds.
constexpr int16_t kAnchorArea = 1;       // rectangle start (x, y) .. end (x, y)
constexpr int16_t kAnchorTextRange = 2;  // glyph gaps start .. end

struct AnchorRange {
    int16_t kind = kAnchorArea;
    AnchorPosition start;
    AnchorPosition end;
};

// Link / bookmark target types.
enum LinkType : int16_t {
    kLinkWeb = 1,
    kLinkPosition = 2,
    kLinkFirstPage = 3,
    kLinkLastPage = 4,
    kLinkPreviousPage = 5,
    kLinkNextPage = 6,
};

// Display mode applied when a link or bookmark is followed.
constexpr int16_t kViewKeep = 0;
constexpr int16_t kViewZoom = 1;  // with `zoom`; zoom -1 = Whole Page

struct Link {
    AnchorRange area;             // the tappable area: kind 1, start/end = corners on this page
    int16_t linkType = kLinkPosition;
    std::string address;          // kLinkWeb only
    AnchorRange target;           // kLinkPosition only: kind 1 at the target point
    int16_t viewMode = kViewZoom;
    int16_t zoom = -1;
    int16_t rotation = 0;
    int16_t viewFlags = 0;
};

// Bookmark trees are kept flat in entry order; entry 0 is the root, which has
// no content of its own. Tree links are entry indexes, kNone for none.
constexpr uint16_t kNone = 0xFFFF;

struct Bookmark {
    std::string name;
    int16_t linkType = kLinkPosition;
    std::string address;          // kLinkWeb
    AnchorRange anchor;           // kLinkPosition
    int16_t viewMode = kViewZoom;
    int16_t zoom = -1;
    int16_t rotation = 0;
    int16_t viewFlags = 0;
    uint16_t parent = kNone;      // 0 (the root) for top-level bookmarks
    uint16_t firstChild = kNone;
    uint16_t nextSibling = kNone;
};

// Comment types.
constexpr int16_t kCommentHighlight = 1;
constexpr int16_t kCommentNote = 2;

// Notes and highlights, flat in entry order; entry 0 is the root. Comments of
// one page are chained through `next`; the page's first one has firstOfPage.
struct Comment {
    int16_t commentType = kCommentNote;
    int16_t commentFlags = 0;
    std::string title;
    std::string text;             // note text, or the highlighted text
    uint32_t colour = 0xFFFF00;   // 0x00RRGGBB
    uint32_t created = 0;         // seconds
    AnchorRange anchor;           // start.page = the comment's page index
    uint16_t next = kNone;        // entry index of the next comment on the same page
    bool firstOfPage = false;
};

// ---- page content ---------------------------------------------------------

struct Box {
    int16_t left = 0;
    int16_t top = 0;
    int16_t right = 0;   // exclusive edge: left + width
    int16_t bottom = 0;
};

struct Character {
    uint16_t shape = 0;      // document shape number
    uint8_t colour = 0;      // page colour number
    uint32_t codepoint = 0;  // the character it shows (for text search tests and highlights)
    int16_t x = 0;           // box left
    int16_t top = 0;         // box top
    int16_t dx = 0;          // record value: extra horizontal gap before this character
    int16_t dy = 0;          // record value: vertical shift
};

struct Word {
    std::vector<Character> chars;  // at least one
    Box box;                       // union of the character boxes
    uint16_t flags = 0;            // bit 1: the last character is not text (a hyphen added by layout)
};

struct Line {
    std::vector<Word> words;
    Box box;                 // union of the word boxes
    int16_t baseline = 0;    // y of the baseline
    int16_t extraAdvance = 0;  // record value: baseline step beyond the item's lineAdvance
    int16_t extraIndent = 0;   // record value: pen start beyond the item's indent
};

struct TextItem {
    std::vector<Line> lines;
    // Record values: the reader computes baseline_n = baseline_{n-1} + lineAdvance
    // + line.extraAdvance (starting at the block top), pen x = block left + indent
    // + line.extraIndent, then for each character x = pen + gap + dx (gap =
    // wordGap before a word's first character, letterGap otherwise) and pen = x + width.
    int16_t lineAdvance = 0;
    int16_t indent = 0;
    int16_t wordGap = 0;
    int16_t letterGap = 0;
    int16_t baselineShift = 0;
    uint16_t textSize = 0;   // font size, page units (em)
    uint16_t spaceWidth = 0; // advance of a space at that size, page units
};

// A shape placed by a shape run: its box's top-left at (x, y).
struct PlacedShape {
    uint16_t shape = 0;  // document shape number
    uint8_t colour = 0;  // page colour number
    int16_t x = 0;
    int16_t y = 0;
};

struct ShapeRun {
    std::vector<PlacedShape> shapes;  // a writer stores x/y steps from the previous shape (first: from the block's top-left)
    Box box;                          // left/right/bottom of the shapes, top = y of the first shape
};

// A bar tied to one text line (underline and the like).
struct Decoration {
    uint16_t shape = 0;
    uint8_t colour = 0;
    int16_t x = 0;       // absolute box top-left
    int16_t y = 0;
};

struct DecorationRun {
    uint16_t line = 0;   // page-wide line number (counting every line of every text item in page order)
    std::vector<Decoration> decorations;
};

// Image placement flags.
constexpr uint8_t kImageStretch = 0;
constexpr uint8_t kImageTileScreen = 2;
constexpr uint8_t kImageTileOwnSize = 4;

struct ImagePlacement {
    int16_t x = 0;         // box left
    int16_t y = 0;         // box top
    uint16_t image = 0;    // index into Model::images (= image descriptor number)
    uint16_t outline = 0;  // document shape number of the clipping outline (its box is the placement box)
    uint8_t flags = kImageStretch;
};

// Item kinds as stored.
enum class ItemKind : uint16_t {
    Image = 1,
    Text = 2,
    ShapeRun = 3,
    Marker = 4,
    Decoration = 6,
};

// An item refers into the block's per-kind vector by `index`.
struct ItemRef {
    ItemKind kind = ItemKind::Text;
    uint16_t index = 0;
};

struct Block {
    Box box;
    uint16_t readingOrder = 0;   // 1-based position in reading order; 0 = not in it
    uint8_t background = 255;    // page colour number, 255 = none
    std::vector<ItemRef> items;  // in stored order
    std::vector<TextItem> texts;
    std::vector<ShapeRun> shapeRuns;
    std::vector<DecorationRun> decorations;
    std::vector<ImagePlacement> images;
};

struct Page {
    uint16_t width = 0;     // page units
    uint16_t height = 0;
    uint16_t resX = 0;      // page units per inch
    uint16_t resY = 0;
    uint16_t colourTable = kBuiltinColourTable;  // index into Model::colourTables
    std::vector<Block> blocks;
    std::vector<Link> links;
    // Shapes this page brings in: [firstNewShape, firstNewShape + newShapeCount).
    uint32_t firstNewShape = 0;
    uint32_t newShapeCount = 0;
};

struct Model {
    std::string name;               // container name (at most 31 bytes)
    uint16_t version = 0x0200;      // format version, major in the high byte
    uint16_t resolution = 0;        // page units per inch of every page
    std::vector<ColourTable> colourTables;
    std::vector<Shape> shapes;      // numbered in page order of first use
    std::vector<Image> images;      // image descriptor numbers
    std::vector<Bookmark> bookmarks;          // document bookmarks; empty or entry 0 = root
    std::vector<Bookmark> personalBookmarks;  // same layout
    std::vector<Comment> comments;            // empty or entry 0 = root
    std::vector<Page> pages;
};

// Element counts of a page, as its header states them.
struct PageCounts {
    uint32_t blocks = 0, images = 0, shapeRuns = 0, shapes = 0, textItems = 0, lines = 0,
             words = 0, chars = 0, decorationRuns = 0, decorations = 0, links = 0;
};
PageCounts CountPage(const Page& page);

struct Description;  // description.h

// Lays out a validated description: loads fonts and images, breaks paragraphs
// into lines, numbers shapes in page order, builds colour tables, links,
// bookmark trees and comments. False with a one-line message on failure (a
// font or image that cannot be read, a value that does not fit the format).
bool BuildModel(const Description& description, Model* model, std::string* error);

}  // namespace tvl::builder
