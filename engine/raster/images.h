// Images: drawing an image item of the page walk into the current band.
//
// An image placement puts an image descriptor at (x, y) and clips it with an
// outline of the document's shape table. Band pixels map to image pixels
// through a column map and a row map (stretched over the placement's box, or
// repeated at screen resolution, or repeated at the image's own size); rows
// are produced on demand from the image data records, which hold either zlib
// rows (each record one zlib stream of whole rows) or one JPEG stream split
// over consecutive records.
//
// The image state (ImageFill) sits beside the fill state, whose cells carry
// the image's clip (pending colour kImageColour). Rendering calls
// PrepareImageFill right after PrepareFill, so a band that cannot have the row
// buffer and the two maps is made smaller instead of failing; FreeImageFill
// frees them. A loaded data record and a JPEG decoder
// live only within one flush of one image: DrawImage always ends with
// CloseImage, also on error.
//
// Trust: every descriptor field, record number, record length and JPEG header
// value is checked before it is used. A descriptor that cannot be mapped (zero
// size or resolution, a depth other than 8 or 24, rows longer than the row
// buffer) leaves the image undrawn. Data that turns out bad while rows are
// read ends the rendering with an ErrorCode; the JPEG library's fatal errors
// come back here through its error exit, never end the process.
//
// Repeat at screen resolution: the pattern starts at the first column of the
// band and ctx->tileRowShift rows above its first row. Bands drawn side by
// side carry their distance from the request's top there, so they join
// seamlessly; a band shrunk for lack of memory restarts the pattern.
#pragma once
#include <cstdint>

#include "content/cursors.h"
#include "platform/errors.h"
#include "raster/context.h"
#include "raster/shapefill.h"

namespace tvl {

// Size of the row buffer: one zlib record's rows (at most 16384 bytes) or one
// JPEG output row, with a little room.
constexpr int32_t kImageRowBufferSize = 16390;
// Bytes of inflated rows one zlib record holds at most.
constexpr int32_t kImageRecordRowBytes = 16384;

// The pending colour of an image's clip in the fill state.
constexpr uint16_t kImageColour = kClipColour;

// The image being drawn. Rendering keeps one per band beside the fill state
// (PrepareImageFill / FreeImageFill); DrawImage fills it in for each image.
struct ImageFill {
    ItemCursor* item;              // for the image's colour table
    uint16_t width, height;        // image pixels
    uint16_t bitsPerPixel;         // 8 or 24
    uint16_t resX, resY;           // image pixels per inch
    uint16_t firstRecord;          // first image data record
    Box box;                       // placement box, page units
    int32_t left, top, right, bottom;  // image rectangle, band pixels
    int16_t kind;                  // data kind
    int16_t* columnMap;            // one entry per band column
    int16_t* rowMap;               // one entry per band row
    uint8_t* rowBuffer;
    void* record;                  // loaded data record
    int32_t recordNumber;          // -1: none
    const uint8_t* row;            // current image row
    void* decoder;                 // JPEG decompressor, null when not decoding
    void* decoderError;
    uint32_t rectMode;             // non-zero: the flush paints the whole image rectangle (no clip)
};

// Data kinds (ImageFill::kind).
constexpr int16_t kImageKindNone = 0;   // not looked at yet
constexpr int16_t kImageZlibRows = 1;
constexpr int16_t kImageJpeg = 2;
constexpr int16_t kImageUnsupported = 3;

// Clears `image` and allocates its row buffer and the column and row maps for
// the band `fill` was prepared for, when the rendering draws images and the
// page has image items, plus a trial block of 32000 bytes freed at once (room
// the JPEG decoder will want). -600 when any of it fails, with nothing of the
// image left allocated. Called right after PrepareFill.
ErrorCode PrepareImageFill(RenderContext* ctx, const FillState* fill, ImageFill* image);

// Frees what PrepareImageFill allocated (closing any image first). Null allowed.
void FreeImageFill(ImageFill* image);

// Draws the current image item of the walk (its box meets the band). Any
// coverage of another colour is flushed first; afterwards nothing is pending.
// Errors: the outline record's load error, and those of ImageRow.
ErrorCode DrawImage(RenderContext* ctx, FillState* fill, ImageFill* image, ItemCursor* item);

// Builds the column and row maps of the current image for the current band and
// finds the data kind from the first data record's header. -600 when that
// record cannot be had for lack of memory; any other failure to read it makes
// the kind unsupported.
ErrorCode ImageMaps(RenderContext* ctx, const FillState* fill, ImageFill* image);

// Points image->row at the pixels of image row r. Errors: -100 for an
// unsupported kind, a row outside the image or a JPEG that disagrees with the
// descriptor or cannot be decoded; -600 when a data record cannot be read or
// zlib rows do not inflate to the rows the record must hold.
ErrorCode ImageRow(RenderContext* ctx, ImageFill* image, uint32_t r);

// Releases the loaded data record and ends and frees the JPEG decoder.
void CloseImage(RenderContext* ctx, ImageFill* image);

}  // namespace tvl
