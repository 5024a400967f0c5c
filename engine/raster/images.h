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
// The image fields live in the fill state (FillState::image, shapefill.h).
// PrepareImageFill allocates the row buffer and the two maps with the rest of
// the fill state, so a band that cannot have them is made smaller instead of
// failing; FreeImageFill frees them. A loaded data record and a JPEG decoder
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
// Repeat at screen resolution: the pattern starts at the first column and row
// of each band, so a banded rendering (band shrunk for lack of memory) shows
// the pattern restarting at every band boundary.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

struct RenderContext;
struct FillState;
struct ItemCursor;

// Size of the row buffer: one zlib record's rows (at most 16384 bytes) or one
// JPEG output row, with a little room.
constexpr int32_t kImageRowBufferSize = 16390;
// Bytes of inflated rows one zlib record holds at most.
constexpr int32_t kImageRecordRowBytes = 16384;

// Data kinds (FillState::image.kind).
constexpr int16_t kImageKindNone = 0;   // not looked at yet
constexpr int16_t kImageZlibRows = 1;
constexpr int16_t kImageJpeg = 2;
constexpr int16_t kImageUnsupported = 3;

// Allocates the row buffer and the column and row maps for the context's band
// when the rendering draws images and the page has image items, plus a trial
// block of 32000 bytes freed at once (room the JPEG decoder will want). -600
// when any of it fails, with nothing left allocated. Called by PrepareFill.
ErrorCode PrepareImageFill(RenderContext* ctx, FillState* fill);

// Frees what PrepareImageFill allocated (closing any image first). Null allowed.
void FreeImageFill(FillState* fill);

// Draws the current image item of the walk (its box meets the band). Any
// coverage of another colour is flushed first; afterwards nothing is pending.
// Errors: the outline record's load error, and those of ImageRow.
ErrorCode DrawImage(RenderContext* ctx, FillState* fill, ItemCursor* item);

// Builds the column and row maps of the current image for the current band and
// finds the data kind from the first data record's header. -600 when that
// record cannot be had for lack of memory; any other failure to read it makes
// the kind unsupported.
ErrorCode ImageMaps(RenderContext* ctx, FillState* fill);

// Points fill->image.row at the pixels of image row r. Errors: -100 for an
// unsupported kind, a row outside the image or a JPEG that disagrees with the
// descriptor or cannot be decoded; -600 when a data record cannot be read or
// zlib rows do not inflate to the rows the record must hold.
ErrorCode ImageRow(RenderContext* ctx, FillState* fill, uint32_t r);

// Releases the loaded data record and ends and frees the JPEG decoder.
void CloseImage(RenderContext* ctx, FillState* fill);

}  // namespace tvl
