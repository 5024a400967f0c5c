// Images: maps from band pixels to image pixels, row production from zlib
// records and JPEG streams, and painting through the image's clip.
//
// Units: the image rectangle, maps and rows are band pixels; the placement box
// is page units; map entries are image columns / rows (0 .. size - 1, kept in
// the 16-bit map slots as unsigned values).
//
// Bounds: a zlib record must inflate to exactly the bytes of the rows it holds
// (the last record may hold fewer rows), so a row pointer never points at
// bytes that were not produced for it; a JPEG must have the descriptor's size
// and components, and its rows fit the row buffer. Map entries are below the
// image's width and height, so every pixel read stays inside its row.
//
// JPEG: libjpeg (6b interface) with our error manager (fatal errors longjmp
// back to the call that started the library work; locals are not modified
// between setjmp and longjmp) and our source manager over the document's
// records. Rows before the needed one are skipped with jpeg_skip_scanlines,
// which decodes their entropy data but not their inverse transform or colour
// conversion. The decoder's own memory comes from the library's allocator and
// is capped (kJpegMemoryLimit); our records and buffers go through PlatAlloc.
#include "raster/images.h"

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "container/docfile.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "content/cursors.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "raster/bandlock.h"
#include "raster/context.h"
#include "raster/fillstate.h"
#include "raster/shapefill.h"

namespace tvl {

// The first data record's encoding that names each kind.
static constexpr uint16_t kZlibRowsEncoding = 0;
static constexpr uint16_t kJpegEncoding = 16;

// Headroom tried (and given back) with the fill state: the JPEG decoder
// allocates about this much while it runs.
static constexpr int32_t kJpegTrialBytes = 32000;

// Ceiling on the JPEG library's memory for one image. A sequential image needs
// a few rows of blocks; only streams that need a whole-image buffer (several
// scans) come near it, and those the library then refuses.
static constexpr long kJpegMemoryLimit = 8L * 1024 * 1024;

// ---- JPEG decoder records --------------------------------------------------------

// The error manager: the library's standard one with the exit replaced.
struct JpegError {
    jpeg_error_mgr mgr;  // first: the library hands back its address
    std::jmp_buf jump;
    ErrorCode code;      // what the interrupted call returns
};

// The source manager over consecutive document records.
struct JpegSource {
    jpeg_source_mgr pub;  // first: the library hands back its address
    DocFile* file;
    uint32_t nextRecord;  // number of the next record to read
    int32_t current;      // record being read, -1 none
    PlatHandle handle;    // its fetched buffer
};

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JpegSource source;
    uint32_t delivered;  // rows delivered; the row buffer holds row delivered - 1
    uint8_t started;     // decompression started (header checked)
};

[[noreturn]] static void JpegFail(j_common_ptr cinfo, ErrorCode code) {
    JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
    e->code = code;
    std::longjmp(e->jump, 1);
}

static void JpegErrorExit(j_common_ptr cinfo) {
    JpegFail(cinfo, cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? ERR_NO_MEMORY : ERR_BAD_DATA);
}

// No message texts: the engine has no log, and warnings are not errors.
static void JpegSilent(j_common_ptr) {}

static void SourceRelease(JpegSource* s) {
    if (s->handle) {
        BandReleaseFetched(s->file, static_cast<uint16_t>(s->current), s->handle);
        s->handle = nullptr;
    }
    s->current = -1;
}

static void SourceInit(j_decompress_ptr) {}

// Moves to the next record that has payload bytes. Empty records are passed
// over: the library may only be handed a non-empty buffer. A record that cannot
// be read (the records end before the stream does) fails the decode with the
// record's code; the walk is bounded by the record count.
static boolean SourceFill(j_decompress_ptr cinfo) {
    JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
    for (;;) {
        SourceRelease(s);
        if (s->nextRecord > 0xFFFF) JpegFail(reinterpret_cast<j_common_ptr>(cinfo), ERR_NO_MEMORY);
        const uint16_t number = static_cast<uint16_t>(s->nextRecord);
        PlatHandle handle = nullptr;
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        const ErrorCode err = BandReadRecord(s->file, number, &handle, &record, &length);
        if (err != ERR_NONE) JpegFail(reinterpret_cast<j_common_ptr>(cinfo), err);
        s->handle = handle;
        s->current = number;
        ++s->nextRecord;
        // A fetched record holds at least its 6-byte header; the value count
        // is trusted only up to the bytes the record has.
        uint32_t count = RecordItemCount(record);
        if (count > length - kRecordHeaderSize) count = length - kRecordHeaderSize;
        if (count > 0) {
            s->pub.next_input_byte = record + kRecordHeaderSize;
            s->pub.bytes_in_buffer = count;
            return TRUE;
        }
    }
}

static void SourceSkip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
    size_t left = static_cast<size_t>(n);
    while (left > s->pub.bytes_in_buffer) {
        left -= s->pub.bytes_in_buffer;
        SourceFill(cinfo);  // never returns false: failures leave through the error exit
    }
    s->pub.next_input_byte += left;
    s->pub.bytes_in_buffer -= left;
}

static void SourceTerm(j_decompress_ptr cinfo) { SourceRelease(reinterpret_cast<JpegSource*>(cinfo->src)); }

// ---- descriptor values -----------------------------------------------------------

static uint32_t RowBytes(const ImageFill* im) { return (uint32_t(im->bitsPerPixel) * im->width + 7) / 8; }

static uint32_t RowsPerRecord(const ImageFill* im) {
    const uint32_t perRecord = uint32_t(kImageRecordRowBytes) / RowBytes(im);
    return perRecord < im->height ? perRecord : im->height;
}

// Whether an image with this descriptor and placement can be mapped at all.
static bool Drawable(const ImageDescriptor* d, uint16_t flags) {
    if (!d || d->width == 0 || d->height == 0) return false;
    if (d->bitsPerPixel != 8 && d->bitsPerPixel != 24) return false;
    if ((uint32_t(d->bitsPerPixel) * d->width + 7) / 8 > uint32_t(kImageRowBufferSize)) return false;
    // Only the repeat at the image's own size divides by the resolutions.
    if (!(flags & kImageTileScreen) && (flags & kImageTileOwn) && (d->resX == 0 || d->resY == 0)) return false;
    return true;
}

// ---- preparing and freeing ---------------------------------------------------------

ErrorCode PrepareImageFill(RenderContext* ctx, const FillState* fill, ImageFill* im) {
    *im = ImageFill{};
    im->recordNumber = -1;
    if (!ctx->drawImages || !ctx->content || ctx->content->header.imageCount == 0) return ERR_NONE;
    if (fill->bandWidth <= 0 || fill->bandHeight <= 0) return ERR_NONE;
    void* trial = PlatAlloc(kJpegTrialBytes);
    im->rowBuffer = static_cast<uint8_t*>(PlatAlloc(kImageRowBufferSize));
    im->columnMap = static_cast<int16_t*>(PlatAlloc(fill->bandWidth * int32_t(sizeof(int16_t))));
    im->rowMap = static_cast<int16_t*>(PlatAlloc(fill->bandHeight * int32_t(sizeof(int16_t))));
    PlatFree(trial);
    if (!trial || !im->rowBuffer || !im->columnMap || !im->rowMap) {
        FreeImageFill(im);
        return ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

static void CloseDecoder(ImageFill* im) {
    JpegDecoder* dec = static_cast<JpegDecoder*>(im->decoder);
    if (dec) {
        // Destroying is allowed in any state and needs no input; the record
        // being read is given back either way.
        jpeg_destroy_decompress(&dec->cinfo);
        SourceRelease(&dec->source);
    }
    PlatFree(im->decoder);
    PlatFree(im->decoderError);
    im->decoder = nullptr;
    im->decoderError = nullptr;
}

void FreeImageFill(ImageFill* im) {
    if (!im) return;
    CloseDecoder(im);
    PlatFree(im->rowBuffer);
    PlatFree(im->columnMap);
    PlatFree(im->rowMap);
    im->rowBuffer = nullptr;
    im->columnMap = nullptr;
    im->rowMap = nullptr;
    im->row = nullptr;
    im->recordNumber = -1;
}

void CloseImage(RenderContext*, ImageFill* im) {
    // zlib records are given back as soon as they are inflated: only the number
    // of the record whose rows the buffer holds is kept.
    im->recordNumber = -1;
    im->record = nullptr;
    im->row = nullptr;
    CloseDecoder(im);
}

// ---- maps ---------------------------------------------------------------------------

// One axis of the maps: band positions [0, count) onto image positions.
static void BuildMap(int16_t* map, int32_t count, uint16_t flags, uint32_t size, int64_t lo, int64_t hi,
                     int64_t tile, int64_t phase) {
    for (int32_t k = 0; k < count; ++k) {
        int64_t v;
        if (flags & kImageTileScreen) {
            v = (k + phase) % size;  // anchored `phase` pixels before the band's first column / row
        } else if (k < lo || hi <= lo) {
            v = 0;
        } else if (k >= hi) {
            v = size - 1;
        } else if (flags & kImageTileOwn) {
            v = ((k - lo) % tile) * size / tile;
        } else {
            v = (k - lo) * size / (hi - lo);
        }
        map[k] = static_cast<int16_t>(static_cast<uint16_t>(v));
    }
}

// Tile size in pixels of one axis at the image's own size: image pixels to
// page units through the two resolutions, then to pixels; at least 1.
static int64_t TileSize(int64_t scale, uint32_t size, uint32_t pageRes, uint32_t imageRes) {
    if (imageRes == 0) return 1;
    const int64_t t = scale * (int64_t(size) * pageRes / imageRes) / 128;
    return t < 1 ? 1 : t;
}

ErrorCode ImageMaps(RenderContext* ctx, const FillState* fill, ImageFill* im) {
    const uint16_t flags = im->item && im->item->imageEntry ? im->item->imageEntry->flags : 0;
    const PageHeader& h = ctx->content->header;
    const FillBand band = BandOf(ctx, fill);
    BuildMap(im->columnMap, band.width, flags, im->width, im->left, im->right,
             TileSize(ctx->currentScale, im->width, h.resX, im->resX), 0);
    BuildMap(im->rowMap, band.height, flags, im->height, im->top, im->bottom,
             TileSize(ctx->currentScale, im->height, h.resY, im->resY), ctx->tileRowShift);

    im->kind = kImageUnsupported;
    ErrorCode err = ERR_NONE;
    PlatHandle handle = ctx->file ? BandGetRecord(ctx->file, im->firstRecord, &err) : nullptr;
    if (!handle) return err == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_NONE;
    const uint8_t* record = static_cast<const uint8_t*>(PlatHandleLock(handle));
    const uint16_t encoding = RecordEncoding(record);
    if (encoding == kZlibRowsEncoding && RecordIsCompressed(record)) {
        // A record inflates to at most 16384 bytes: wider rows cannot be stored.
        if (RowBytes(im) <= uint32_t(kImageRecordRowBytes)) im->kind = kImageZlibRows;
    } else if (encoding == kJpegEncoding) {
        im->kind = kImageJpeg;
    }
    BandReleaseFetched(ctx->file, im->firstRecord, handle);
    return ERR_NONE;
}

// ---- zlib rows ----------------------------------------------------------------------

// Inflates one zlib stream into `out`: it must end within `capacity` bytes and
// give at least `need` of them.
static ErrorCode InflateRows(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t capacity, uint32_t need) {
    uint32_t got = 0;
    const ErrorCode err = InflateStream(in, inLength, out, capacity, &got);
    return err == ERR_NONE && got >= need ? ERR_NONE : ERR_NO_MEMORY;
}

static ErrorCode ZlibRow(RenderContext* ctx, ImageFill* im, uint32_t r) {
    const uint32_t rowBytes = RowBytes(im);
    const uint32_t perRecord = RowsPerRecord(im);
    const uint32_t index = r / perRecord;
    const uint32_t number = uint32_t(im->firstRecord) + index;
    if (int64_t(number) != im->recordNumber) {
        im->recordNumber = -1;
        if (number > 0xFFFF) return ERR_NO_MEMORY;  // a record that cannot be read
        PlatHandle handle = nullptr;
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        ErrorCode err = BandReadRecord(ctx->file, static_cast<uint16_t>(number), &handle, &record, &length);
        if (err != ERR_NONE) return err;
        // The last record holds only the rows that are left.
        const uint32_t left = uint32_t(im->height) - index * perRecord;
        const uint32_t rows = left < perRecord ? left : perRecord;
        err = length > kCompressedRecordHeaderSize
                  ? InflateRows(record + kCompressedRecordHeaderSize, length - kCompressedRecordHeaderSize,
                                im->rowBuffer, rowBytes * perRecord, rowBytes * rows)
                  : ERR_NO_MEMORY;
        BandReleaseFetched(ctx->file, static_cast<uint16_t>(number), handle);
        if (err != ERR_NONE) return err;
        im->recordNumber = number;
    }
    im->row = im->rowBuffer + size_t(rowBytes) * (r % perRecord);
    return ERR_NONE;
}

// ---- JPEG rows ----------------------------------------------------------------------

// Creates the decompressor, reads and checks the header and starts
// decompression. The caller frees the decoder on failure.
static ErrorCode JpegStart(JpegDecoder* dec, JpegError* err, const ImageFill* im) {
    j_decompress_ptr cinfo = &dec->cinfo;
    if (setjmp(err->jump)) return err->code;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(*cinfo));
    cinfo->mem->max_memory_to_use = kJpegMemoryLimit;
    cinfo->src = &dec->source.pub;
    jpeg_read_header(cinfo, TRUE);
    // Only what the descriptor promises: its size, one grey or three colour
    // components, sequential coding (the format stores baseline streams; a
    // progressive one would cost a pass over the image per scan).
    const int components = im->bitsPerPixel / 8;
    const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    const bool colour = cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB;
    if (cinfo->image_width != im->width || cinfo->image_height != im->height ||
        cinfo->num_components != components || !(components == 1 ? grey : colour) || cinfo->progressive_mode)
        return ERR_BAD_DATA;
    cinfo->out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != im->width || cinfo->output_height != im->height ||
        cinfo->output_components != components ||
        uint64_t(cinfo->output_width) * uint64_t(cinfo->output_components) > uint64_t(kImageRowBufferSize))
        return ERR_BAD_DATA;
    dec->started = 1;
    return ERR_NONE;
}

// Delivers rows up to row r (r >= rows delivered so far), skipping the ones
// before it, into the row buffer.
static ErrorCode JpegAdvance(JpegDecoder* dec, JpegError* err, uint32_t r, uint8_t* buffer) {
    j_decompress_ptr cinfo = &dec->cinfo;
    if (setjmp(err->jump)) return err->code;
    if (r > cinfo->output_scanline) jpeg_skip_scanlines(cinfo, r - cinfo->output_scanline);
    while (cinfo->output_scanline <= r) {
        JSAMPROW row = buffer;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return ERR_BAD_DATA;
    }
    dec->delivered = cinfo->output_scanline;
    return ERR_NONE;
}

static ErrorCode JpegRow(RenderContext* ctx, ImageFill* im, uint32_t r) {
    JpegDecoder* dec = static_cast<JpegDecoder*>(im->decoder);
    if (dec && dec->delivered > 0 && r + 1 < dec->delivered) {
        // Backwards: start again from the top.
        CloseDecoder(im);
        dec = nullptr;
    }
    if (dec && dec->delivered > 0 && r + 1 == dec->delivered) {
        im->row = im->rowBuffer;
        return ERR_NONE;
    }
    if (!dec) {
        if (!ctx->file) return ERR_BAD_DATA;
        dec = static_cast<JpegDecoder*>(PlatAllocZero(int32_t(sizeof(JpegDecoder))));
        JpegError* err = static_cast<JpegError*>(PlatAllocZero(int32_t(sizeof(JpegError))));
        im->decoder = dec;
        im->decoderError = err;
        if (!dec || !err) {
            CloseDecoder(im);
            return ERR_NO_MEMORY;
        }
        jpeg_std_error(&err->mgr);
        err->mgr.error_exit = JpegErrorExit;
        err->mgr.output_message = JpegSilent;
        dec->cinfo.err = &err->mgr;
        dec->source.pub.init_source = SourceInit;
        dec->source.pub.fill_input_buffer = SourceFill;
        dec->source.pub.skip_input_data = SourceSkip;
        dec->source.pub.resync_to_restart = jpeg_resync_to_restart;
        dec->source.pub.term_source = SourceTerm;
        dec->source.file = ctx->file;
        dec->source.nextRecord = im->firstRecord;
        dec->source.current = -1;
        const ErrorCode e = JpegStart(dec, err, im);
        if (e != ERR_NONE) {
            CloseDecoder(im);
            return e;
        }
    }
    const ErrorCode e = JpegAdvance(dec, static_cast<JpegError*>(im->decoderError), r, im->rowBuffer);
    if (e != ERR_NONE) {
        CloseDecoder(im);
        return e;
    }
    im->row = im->rowBuffer;
    return ERR_NONE;
}

ErrorCode ImageRow(RenderContext* ctx, ImageFill* im, uint32_t r) {
    if (r >= im->height || !im->rowBuffer) return ERR_BAD_DATA;
    switch (im->kind) {
        case kImageZlibRows: return ZlibRow(ctx, im, r);
        case kImageJpeg: return JpegRow(ctx, im, r);
        default: return ERR_BAD_DATA;
    }
}

// ---- painting -----------------------------------------------------------------------

// What the painter needs of the image and the output for one flush.
struct ImagePaint {
    const uint8_t* palette;  // the image's colour table, 3 bytes per colour
    uint32_t colours;        // entries in it
    bool builtInTable;       // the descriptor names the built-in table
    bool jpeg;               // no transparency
    // An 8-bit JPEG with the built-in table (17 greys cannot name 256 levels):
    // the value is the grey level itself.
    bool greyLevels;
};

// Writes image column `column` of the current row to band pixel `x` of `out`.
static void PutPixel(RenderContext* ctx, const ImageFill* im, const ImagePaint& paint, uint8_t* out, int32_t x,
                     uint32_t column) {
    uint8_t rgb[3];
    if (im->bitsPerPixel == 8) {
        const uint8_t v = im->row[column];
        if (v == 255 && !paint.jpeg) return;  // transparent
        if (!paint.greyLevels && v < paint.colours) {
            std::memcpy(rgb, paint.palette + size_t(v) * 3, 3);
        } else if (paint.jpeg) {
            rgb[0] = rgb[1] = rgb[2] = v;
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0;  // outside the table: black, as page colours
        }
    } else {
        std::memcpy(rgb, im->row + size_t(column) * 3, 3);
    }
    switch (ctx->bitsPerPixel) {
        case 24: {
            uint8_t* p = out + size_t(x) * 3;
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
            break;
        }
        case 8: out[x] = OutputIndex(ctx, rgb); break;
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            if (IsInk(rgb)) {
                out[x >> 3] = uint8_t(out[x >> 3] | bit);
            } else {
                out[x >> 3] = uint8_t(out[x >> 3] & ~bit);
            }
            break;
        }
        default: break;
    }
}

static inline uint32_t MapAt(const int16_t* map, int32_t k) { return static_cast<uint16_t>(map[k]); }

// Paints rows [first, last) and columns below colEnd: the image rectangle in
// rectMode, else where the clip's coverage is above zero. A row is produced
// only when one of its pixels is painted.
static ErrorCode PaintRows(RenderContext* ctx, FillState* fill, ImageFill* im, const ImagePaint& paint,
                           int32_t first, int32_t last, int32_t colEnd) {
    if (im->rectMode) {
        const int32_t r0 = first > im->top ? first : im->top;
        const int32_t r1 = last < im->bottom ? last : im->bottom;
        const int32_t c0 = im->left > 0 ? im->left : 0;
        const int32_t c1 = colEnd < im->right ? colEnd : im->right;
        if (c0 >= c1) return ERR_NONE;
        for (int32_t r = r0; r < r1; ++r) {
            ErrorCode err = ImageRow(ctx, im, MapAt(im->rowMap, r));
            if (err != ERR_NONE) return err;
            uint8_t* out = ctx->pixels + int64_t(r) * ctx->stride;
            for (int32_t x = c0; x < c1; ++x) PutPixel(ctx, im, paint, out, x, MapAt(im->columnMap, x));
        }
        return ERR_NONE;
    }
    const int shift = ctx->bitsPerPixel == 1 ? kBitShift : kLevelShift;
    for (int32_t r = first; r < last; ++r) {
        const int32_t* cells = StripRow(fill, r);
        const uint64_t* mask = StripMask(fill, r);
        bool touched = false;
        for (int32_t w = 0; w < fill->maskWords && !touched; ++w) touched = mask[w] != 0;
        if (!touched) continue;
        uint8_t* out = ctx->pixels + int64_t(r) * ctx->stride;
        bool produced = false;
        int64_t sum = 0;
        for (int32_t x = 0; x < colEnd; ++x) {
            sum += cells[x];
            if ((sum >> shift) <= 0) continue;
            if (!produced) {
                ErrorCode err = ImageRow(ctx, im, MapAt(im->rowMap, r));
                if (err != ERR_NONE) return err;
                produced = true;
            }
            PutPixel(ctx, im, paint, out, x, MapAt(im->columnMap, x));
        }
    }
    return ERR_NONE;
}

// The image flush: paints, then drops the clip's pending coverage, resets the
// row range and closes the image, whatever happened.
static ErrorCode FlushImage(RenderContext* ctx, FillState* fill, ImageFill* im, ImagePaint paint, bool draw) {
    const FillBand band = BandOf(ctx, fill);
    const FillRows rows = PendingRows(band, fill);
    const int32_t first = rows.first;
    const int32_t last = rows.end < ctx->pageBottom ? rows.end : ctx->pageBottom;
    const int32_t colEnd = band.width < ctx->pageRight ? band.width : ctx->pageRight;
    ErrorCode err = ERR_NONE;
    const bool painting = draw && first < last && colEnd > 0 &&
                          (ctx->bitsPerPixel == 1 || ctx->bitsPerPixel == 8 || ctx->bitsPerPixel == 24);
    if (painting) {
        err = ImageMaps(ctx, fill, im);
        paint.jpeg = im->kind == kImageJpeg;
        paint.greyLevels = paint.jpeg && paint.builtInTable;
    }
    if (im->rectMode) {
        if (painting && err == ERR_NONE) err = PaintRows(ctx, fill, im, paint, first, last, colEnd);
        DropPending(fill);
    } else {
        // The clip's coverage comes a strip at a time; rows go out top down,
        // as the image decoder reads them.
        if (painting && err == ERR_NONE) {
            // The clip is read from the cells, so every strip goes into them.
            err = FillStrips(ctx, fill, first, last, false, [&](int32_t r0, int32_t r1, StripForm) {
                return PaintRows(ctx, fill, im, paint, r0, r1, colEnd);
            });
        } else {
            DropPending(fill);
        }
    }
    ResetRows(ctx, fill);
    CloseImage(ctx, im);
    return err;
}

// ---- drawing an item ------------------------------------------------------------------

static void ClearRamps(FillState* fill) {
    if (fill->rampReady) std::memset(fill->rampReady, 0, 256);
}

static int32_t ClampRow(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > 32767 ? 32767 : v); }

ErrorCode DrawImage(RenderContext* ctx, FillState* fill, ImageFill* im, ItemCursor* item) {
    if (!im->rowBuffer || !fill->cells || !ctx->content) return ERR_NONE;  // not prepared for images
    const ImagePlacement* placement = item->imageEntry;
    const ImageDescriptor* d = ItemImageDescriptor(item);
    if (!placement || !Drawable(d, placement->flags)) return ERR_NONE;
    const Box box = ImageBox(item);
    ShapeRef ref{};
    ImageShape(item, &ref);
    if (!ref.entry || BoxIsEmpty(box)) return ERR_NONE;

    // Two steps or fewer: the outline is the plain rectangle of the box.
    OutlineReader reader{};
    ErrorCode err = BandOpenOutline(&ref, &reader);
    if (err != ERR_NONE) return err;
    int steps = 0;
    int16_t dx, dy;
    while (steps < 3 && OutlineReaderStep(&reader, &dx, &dy)) ++steps;

    // The image's colour table; a table that cannot be loaded for lack of
    // memory fails the drawing rather than painting wrong colours.
    ImagePaint paint{};
    if (d->bitsPerPixel == 8) {
        Document* doc = ctx->content->document;
        if (d->colourTable != kBuiltInPalette && doc && d->colourTable < doc->colours.colours.count) {
            // Under the lock when bands run side by side (bandlock.h).
            BandLockTake();
            err = ListLoadPlain(&doc->colours.colours, d->colourTable, ctx->content->file);
            BandLockGive();
            if (err == ERR_NO_MEMORY) return err;
        }
        uint16_t length = 0;
        paint.builtInTable = d->colourTable == kBuiltInPalette;
        paint.palette = ItemImagePalette(item, &length);
        paint.colours = paint.palette ? length / 3u : 0u;
    }

    im->item = item;
    im->width = d->width;
    im->height = d->height;
    im->bitsPerPixel = d->bitsPerPixel;
    im->resX = d->resX;
    im->resY = d->resY;
    im->firstRecord = d->firstRecord;
    im->box = box;
    im->kind = kImageKindNone;
    im->recordNumber = -1;

    // Other coverage goes out in its own colour before the image takes the cells.
    if (fill->pendingColour != kNoColour && fill->pendingColour != kImageColour) {
        err = FlushFill(ctx, fill);
        if (err != ERR_NONE) return err;
    }
    fill->pendingColour = kImageColour;
    ClearRamps(fill);
    if (steps > 2) {
        im->rectMode = 0;
        err = FillShape(ctx, fill, placement->x, placement->y, kImageColour, &ref);
    } else {
        im->rectMode = 1;
    }

    // The image rectangle in band pixels, placed as shape edges are (floor of
    // the scaled position), and the rows it touches.
    const int64_t s = ctx->currentScale;
    im->left = static_cast<int32_t>(ctx->originX + ((s * box.left) >> 7) - ctx->left);
    im->right = static_cast<int32_t>(ctx->originX + ((s * box.right) >> 7) - ctx->left);
    im->top = static_cast<int32_t>(ctx->originY + ((s * box.top) >> 7) - ctx->top);
    im->bottom = static_cast<int32_t>(ctx->originY + ((s * box.bottom) >> 7) - ctx->top);
    const int32_t height = BandOf(ctx, fill).height;
    const int32_t first = fill->firstRow < im->top ? fill->firstRow : ClampRow(im->top);
    int32_t end = fill->endRow > im->bottom ? fill->endRow : ClampRow(im->bottom);
    if (end > height) end = height;
    fill->firstRow = static_cast<int16_t>(first);
    fill->endRow = static_cast<int16_t>(end);

    // A clip that could not be read is cleared without painting.
    const ErrorCode flushErr = FlushImage(ctx, fill, im, paint, err == ERR_NONE);
    if (err == ERR_NONE) err = flushErr;
    fill->pendingColour = kNoColour;
    ClearRamps(fill);
    im->rectMode = 0;
    return err;
}

}  // namespace tvl
