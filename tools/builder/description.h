// A document description: the JSON file `tvl make` reads, turned into plain
// structs and checked. The format is documented in docs/description-format.md.
//
// Lengths are page units (the description's `resolution` per inch), y down,
// except font sizes, which are points. Block content coordinates (shapes,
// images) are relative to the block's top-left corner; link boxes, bookmark
// and note points are page coordinates. Page numbers are counted from 1 in the
// JSON and stored here as indexes from 0.
//
// Every element that can still fail later (a font or image file, a text to
// match) keeps `where`, "FILE:LINE: FIELD", so that BuildModel's errors name
// the place just as the parser's do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::builder {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct TextDesc {
    std::string where;
    std::string font;                  // font file path, resolved
    double size = 10;                  // points
    Rgb colour;
    std::vector<std::string> paragraphs;
    double lineSpacing = 1.0;          // times the font's line height
    int32_t paragraphSpacing = 0;      // extra page units between paragraphs
    int32_t spaceBefore = 0;           // extra page units above the first line
    int32_t indent = 0;                // left indent, page units
    enum class Align : uint8_t { Left, Center, Right } align = Align::Left;
    bool underline = false;
};

struct ShapeDesc {
    std::string where;
    enum class Kind : uint8_t { Rect, Line, Polygon } kind = Kind::Rect;
    std::vector<int32_t> points;  // Rect: x y w h; Line: x0 y0 x1 y1; Polygon: x y pairs
    int32_t width = 1;            // Line thickness
    Rgb colour;
};

struct ImageDesc {
    std::string where;
    std::string file;             // resolved path
    int32_t x = 0, y = 0, w = 0, h = 0;  // w/h 0: the image's size at its resolution
    uint16_t resolution = 0;      // pixels per inch; 0: from the file or 96
    uint8_t flags = 0;            // stretch 0, tile-screen 2, tile 4
};

struct ItemDesc {
    enum class Kind : uint8_t { Text, Shapes, Image, Marker } kind = Kind::Text;
    TextDesc text;
    std::vector<ShapeDesc> shapes;
    ImageDesc image;
};

struct BlockDesc {
    std::string where;
    int32_t x = 0, y = 0, w = 0, h = 0;  // h 0: as tall as the content
    bool hasBackground = false;
    Rgb background;
    std::vector<ItemDesc> items;
};

// A target shared by links and bookmarks.
struct TargetDesc {
    enum class Kind : uint8_t { Page, Position, Web, First, Last, Previous, Next } kind = Kind::Page;
    int32_t page = 0;   // index
    int32_t x = 0, y = 0;
    std::string url;
};

struct LinkDesc {
    std::string where;
    int32_t x = 0, y = 0, w = 0, h = 0;
    TargetDesc target;
};

struct PageDesc {
    std::string where;
    int32_t width = 0, height = 0;
    std::vector<Rgb> colours;    // the colours declared for this page (extra ones are added as used)
    std::vector<BlockDesc> blocks;
    std::vector<LinkDesc> links;
};

struct BookmarkDesc {
    std::string where;
    std::string name;
    TargetDesc target;
    std::vector<BookmarkDesc> children;
};

// A place in the text: the first occurrence of `match` in block `block` of
// page `page` (spaces ignored, as the glyphs of a block have no spaces), or a
// point when match is empty.
struct AnchorDesc {
    int32_t page = 0;
    int32_t block = 0;
    std::string match;
    int32_t x = 0, y = 0;
};

struct CommentDesc {
    std::string where;
    bool highlight = false;
    std::string title;
    std::string text;
    Rgb colour{255, 255, 0};
    uint32_t created = 0;
    AnchorDesc anchor;
};

struct Description {
    std::string file;            // the description's path, for messages
    std::string name;
    uint16_t resolution = 96;
    std::vector<PageDesc> pages;
    std::vector<BookmarkDesc> bookmarks;
    std::vector<BookmarkDesc> personalBookmarks;
    std::vector<CommentDesc> comments;  // notes and highlights in file order
};

// Parses and checks a description. `text` is the JSON; `file` names it in
// messages and relative paths inside are resolved against its directory.
// Returns false with "FILE:LINE: FIELD: PROBLEM" in *error. Never throws.
bool ParseDescription(const std::string& text, const std::string& file, Description* out,
                      std::string* error);

// Reads the file and parses it.
bool LoadDescription(const std::string& path, Description* out, std::string* error);

}  // namespace tvl::builder
