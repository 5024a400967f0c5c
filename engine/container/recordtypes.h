// The record types of a document, by name. The container itself reads no
// type; document loading, page loading, the page decoder and the cursors
// dispatch on them. Types 7-34, 38, 42 and 44 are a page's content records
// (one value per element of the kind named, see content/pagecontent.h); 0, 3
// and 5 are skipped wherever they stand.
#pragma once
#include <cstdint>

namespace tvl {

enum RecordTypeId : uint16_t {
    kRecEmpty = 0,                // skipped
    kRecDocumentInfo = 1,         // the container's last record
    kRecPageHeader = 2,           // a page's 44-byte header
    kRecSkipped3 = 3,             // skipped
    kRecSecured = 4,              // the document is secured: -2000
    kRecType5 = 5,                // kept by index only (document), skipped on a page
    kRecColour = 6,               // a colour table
    kRecBlockBoxes = 7,           // per block: left, top, width, height
    kRecBlockOrder = 8,           // per block: reading-order position
    kRecBlockBackground = 9,      // per block: background colour (255 = none)
    kRecBlockItems = 10,          // per block: item count and item kinds
    kRecCounts = 11,              // the five count sections
    kRecTextLayout = 12,          // per text item: advance, indent, word gap, letter gap, shift
    kRecTextSizes = 13,           // per text item: text size and the second size
    kRecTextSpare = 14,           // not read
    kRecLineAdvance = 15,         // per line: extra advance
    kRecLineIndent = 16,          // per line: extra indent
    kRecLineValue = 17,           // per line: kept in step, not interpreted
    kRecWordFlags = 18,           // per word: flags
    kRecCharShift = 19,           // per character: vertical shift
    kRecCharGap = 20,             // per character: extra gap
    kRecCharColour = 21,          // per character: colour number
    kRecCharGlyph = 22,           // per character: glyph (shape number)
    kRecOverlays = 23,            // overlay elements: layer, colour, dx, dy
    kRecOverlayCount = 24,        // per character: overlay count
    kRecOverlayGlyph = 25,        // per overlay: glyph
    kRecCharValue = 26,           // per character: kept in step, not interpreted
    kRecShapeColour = 27,         // per shape: colour number
    kRecShapeNumber = 28,         // per shape: shape number
    kRecShapeStepX = 29,          // per shape: x step
    kRecShapeStepY = 30,          // per shape: y step
    kRecDecorationLine = 31,      // per decoration run: the line it decorates
    kRecDecorationColour = 32,    // per decoration: colour number
    kRecDecorationShape = 33,     // per decoration: shape number
    kRecDecorationPosition = 34,  // per decoration: x, y
    kRecContour = 35,             // per shape: contour count
    kRecBaseline = 36,            // per shape: baseline
    kRecOutline = 37,             // packed outlines
    kRecImagePlacement = 38,      // per image item: five 16-bit values
    kRecImageDescriptor = 39,     // seven 16-bit values per image
    kRecImageData = 40,           // image rows or JPEG data
    kRecBookmark = 41,            // bookmark records
    kRecLinks = 42,               // a page's link records
    kRecComment = 43,             // notes and highlights
    kRecTextEntries = 44,         // a page's text entries
};

}  // namespace tvl
