// PDF export of image items (see pdfimages.h).
#include "pdfimages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/docfile.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "loading/document.h"
#include "pdfpaths.h"
#include "platform/platform.h"
#include "raster/images.h"

namespace tvl::exporter {
namespace {

constexpr uint16_t kZlibRowsEncoding = 0;
constexpr uint16_t kJpegEncoding = 16;
// Screen resolution for pictures repeated "at screen resolution".
constexpr double kScreenDpi = 96;
// Most tiles placed one by one; a picture repeated more often becomes a pattern.
constexpr long kMostTiles = 1024;
// Most bytes of one stored JPEG stream we carry over as it is.
constexpr size_t kMaxJpegBytes = 64u << 20;

// The data kind from the first data record, as the renderer finds it.
ErrorCode DataKind(DocFile* file, uint16_t first, int16_t* kind) {
    *kind = kImageUnsupported;
    ErrorCode err = ERR_NONE;
    PlatHandle handle = DocFileGetRecord(file, first, &err);
    if (!handle) return err == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_BAD_DATA;
    const uint8_t* record = static_cast<const uint8_t*>(PlatHandleLock(handle));
    const uint16_t encoding = RecordEncoding(record);
    if (encoding == kZlibRowsEncoding && RecordIsCompressed(record)) *kind = kImageZlibRows;
    else if (encoding == kJpegEncoding) *kind = kImageJpeg;
    DocReleaseFetched(file, first, handle);
    return *kind == kImageUnsupported ? ERR_BAD_DATA : ERR_NONE;
}

// Where the JPEG stream in `data` ends (just past its EOI marker), or 0 while
// it has not ended: the segments are stepped over by their lengths and the
// entropy-coded data by its markers.
size_t JpegEnd(const std::vector<uint8_t>& data) {
    size_t at = 2;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    bool entropy = false;
    while (at + 1 < data.size()) {
        if (entropy) {
            if (data[at] != 0xFF) {
                ++at;
                continue;
            }
            const uint8_t m = data[at + 1];
            if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
                at += m == 0xFF ? 1 : 2;
                continue;
            }
            entropy = false;
        }
        if (data[at] != 0xFF) return 0;
        const uint8_t m = data[at + 1];
        if (m == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (m == 0xD9) return at + 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 3 >= data.size()) return 0;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) return 0;
        at += 2 + length;
        if (m == 0xDA) entropy = true;
    }
    return 0;
}

// The stored JPEG stream: the payloads of the data records from `first` on,
// up to its end marker. Empty when the stream does not end within the records.
std::vector<uint8_t> StoredJpeg(DocFile* file, uint16_t first) {
    std::vector<uint8_t> data;
    const uint32_t records = DocFileRecordCount(file);
    for (uint32_t n = first; n < records && data.size() < kMaxJpegBytes; ++n) {
        PlatHandle handle = nullptr;
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        if (DocReadRecord(file, uint16_t(n), &handle, &record, &length) != ERR_NONE) break;
        uint32_t count = RecordItemCount(record);
        if (count > length - kRecordHeaderSize) count = length - kRecordHeaderSize;
        data.insert(data.end(), record + kRecordHeaderSize, record + kRecordHeaderSize + count);
        DocReleaseFetched(file, uint16_t(n), handle);
        const size_t end = JpegEnd(data);
        if (end) {
            data.resize(end);
            return data;
        }
    }
    return {};
}

void FreeBytes(void* data) { std::free(data); }

// The picture as a cairo image: every row through the engine's reader.
ErrorCode DecodeImage(PageContent* page, ItemCursor* item, const ImageDescriptor* d, cairo_surface_t** out) {
    *out = nullptr;
    DocFile* file = page->file;
    int16_t kind = kImageUnsupported;
    ErrorCode err = DataKind(file, d->firstRecord, &kind);
    if (err != ERR_NONE) return err;

    // The colour table, loaded as the renderer loads it.
    const uint8_t* palette = nullptr;
    uint32_t colours = 0;
    if (d->bitsPerPixel == 8) {
        Document* doc = page->document;
        if (d->colourTable != kBuiltInPalette && doc && d->colourTable < doc->colours.colours.count) {
            err = ListLoadPlain(&doc->colours.colours, d->colourTable, file);
            if (err == ERR_NO_MEMORY) return err;
        }
        uint16_t length = 0;
        palette = ItemImagePalette(item, &length);
        colours = palette ? length / 3u : 0u;
    }
    const bool jpeg = kind == kImageJpeg;
    const bool greyLevels = jpeg && d->colourTable == kBuiltInPalette;
    const bool alpha = d->bitsPerPixel == 8 && !jpeg;

    cairo_surface_t* surface =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, d->width, d->height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return ERR_NO_MEMORY;
    }
    cairo_surface_flush(surface);
    uint8_t* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);

    RenderContext ctx{};
    ctx.file = file;
    ctx.content = page;
    ImageFill im{};
    im.recordNumber = -1;
    im.item = item;
    im.width = d->width;
    im.height = d->height;
    im.bitsPerPixel = d->bitsPerPixel;
    im.resX = d->resX;
    im.resY = d->resY;
    im.firstRecord = d->firstRecord;
    im.kind = kind;
    im.rowBuffer = static_cast<uint8_t*>(PlatAlloc(kImageRowBufferSize));
    if (!im.rowBuffer) err = ERR_NO_MEMORY;
    for (uint32_t r = 0; r < d->height && err == ERR_NONE; ++r) {
        err = ImageRow(&ctx, &im, r);
        if (err != ERR_NONE) break;
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(r) * size_t(stride));
        for (uint32_t x = 0; x < d->width; ++x) {
            uint8_t rgb[3];
            if (d->bitsPerPixel == 8) {
                const uint8_t v = im.row[x];
                if (alpha && v == 255) {
                    row[x] = 0;  // transparent
                    continue;
                }
                if (!greyLevels && v < colours) {
                    std::memcpy(rgb, palette + size_t(v) * 3, 3);
                } else if (jpeg) {
                    rgb[0] = rgb[1] = rgb[2] = v;
                } else {
                    rgb[0] = rgb[1] = rgb[2] = 0;  // outside the table: black, as the renderer
                }
            } else {
                std::memcpy(rgb, im.row + size_t(x) * 3, 3);
            }
            row[x] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        }
    }
    FreeImageFill(&im);
    if (err != ERR_NONE) {
        cairo_surface_destroy(surface);
        return err;
    }
    cairo_surface_mark_dirty(surface);

    if (jpeg) {
        // The stream as stored goes into the PDF; the decoded pixels stay
        // cairo's fallback for a stream it cannot take over.
        std::vector<uint8_t> stored = StoredJpeg(file, d->firstRecord);
        if (!stored.empty()) {
            void* copy = std::malloc(stored.size());
            if (copy) {
                std::memcpy(copy, stored.data(), stored.size());
                if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, static_cast<uint8_t*>(copy),
                                                stored.size(), &FreeBytes, copy) != CAIRO_STATUS_SUCCESS)
                    std::free(copy);
            }
        }
    }
    *out = surface;
    return ERR_NONE;
}

// Whether the descriptor can be mapped at all (the renderer leaves others undrawn).
bool Drawable(const ImageDescriptor* d, uint16_t flags) {
    if (!d || d->width == 0 || d->height == 0) return false;
    if (d->bitsPerPixel != 8 && d->bitsPerPixel != 24) return false;
    if ((uint32_t(d->bitsPerPixel) * d->width + 7) / 8 > uint32_t(kImageRowBufferSize)) return false;
    if (!(flags & kImageTileScreen) && (flags & kImageTileOwn) && (d->resX == 0 || d->resY == 0)) return false;
    return true;
}

}  // namespace

ImageCache::~ImageCache() {
    for (auto& [key, surface] : surfaces) cairo_surface_destroy(surface);
}

ErrorCode DrawImageItem(cairo_t* cr, ImageCache* cache, PageContent* page, ItemCursor* item) {
    const ImagePlacement* placement = item->imageEntry;
    const ImageDescriptor* d = ItemImageDescriptor(item);
    if (!placement || !Drawable(d, placement->flags)) return ERR_NONE;
    const Box box = ImageBox(item);
    ShapeRef ref{};
    ImageShape(item, &ref);
    if (!ref.entry || BoxIsEmpty(box)) return ERR_NONE;

    // Two steps or fewer: the outline is the plain rectangle of the box.
    OutlineReader reader{};
    ErrorCode err = OpenOutline(&ref, &reader);
    if (err != ERR_NONE) return err;
    int steps = 0;
    int16_t dx, dy;
    while (steps < 3 && OutlineReaderStep(&reader, &dx, &dy)) ++steps;

    cairo_surface_t* surface = nullptr;
    auto found = cache->surfaces.find(placement->image);
    if (found != cache->surfaces.end()) {
        surface = found->second;
    } else {
        err = DecodeImage(page, item, d, &surface);
        if (err != ERR_NONE) return err;
        const std::string id = "tvl-image-" + std::to_string(placement->image);
        const size_t n = id.size();
        void* copy = std::malloc(n);
        if (copy) {
            std::memcpy(copy, id.data(), n);
            if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID, static_cast<uint8_t*>(copy), n,
                                            &FreeBytes, copy) != CAIRO_STATUS_SUCCESS)
                std::free(copy);
        }
        cache->surfaces.emplace(placement->image, surface);
    }

    cairo_save(cr);
    if (steps > 2) {
        StoredPath path;
        DecodeOutline(&ref, &path);
        AppendPath(cr, path, 1.0, double(placement->x) + ref.entry->originX, placement->y);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    } else {
        cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    }

    const uint16_t flags = placement->flags;
    const PageHeader& h = page->header;
    if (flags & (kImageTileScreen | kImageTileOwn)) {
        // One tile's place and size, page units.
        double ox = box.left, oy = box.top, tw, th;
        if (flags & kImageTileScreen) {
            ox = oy = 0;
            tw = d->width * (h.resX / kScreenDpi);
            th = d->height * (h.resY / kScreenDpi);
        } else {
            // Whole units per tile, as the renderer rounds them.
            tw = double(uint32_t(d->width) * h.resX / d->resX);
            th = double(uint32_t(d->height) * h.resY / d->resY);
        }
        if (tw < 1) tw = 1;
        if (th < 1) th = 1;
        const long firstCol = long(std::floor((box.left - ox) / tw)), lastCol = long(std::ceil((box.right - ox) / tw));
        const long firstRow = long(std::floor((box.top - oy) / th)), lastRow = long(std::ceil((box.bottom - oy) / th));
        if ((lastCol - firstCol) * (lastRow - firstRow) <= kMostTiles) {
            // Each tile placed as an image of its own: readers draw a
            // repeated pattern their own way (some smooth it), a placed
            // image as it is.
            cairo_clip(cr);
            for (long r = firstRow; r < lastRow; ++r) {
                for (long c = firstCol; c < lastCol; ++c) {
                    cairo_save(cr);
                    cairo_translate(cr, ox + c * tw, oy + r * th);
                    cairo_scale(cr, tw / d->width, th / d->height);
                    cairo_rectangle(cr, 0, 0, d->width, d->height);
                    cairo_set_source_surface(cr, surface, 0, 0);
                    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
                    cairo_fill(cr);
                    cairo_restore(cr);
                }
            }
            cairo_restore(cr);
            return ERR_NONE;
        }
    }

    // The pattern's matrix maps page units to image pixels.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_matrix_t m;
    if (flags & kImageTileScreen) {
        const double ux = h.resX / kScreenDpi, uy = h.resY / kScreenDpi;  // page units per image pixel
        cairo_matrix_init_scale(&m, 1 / ux, 1 / uy);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    } else if (flags & kImageTileOwn) {
        double tw = double(uint32_t(d->width) * h.resX / d->resX), th = double(uint32_t(d->height) * h.resY / d->resY);
        if (tw < 1) tw = 1;
        if (th < 1) th = 1;
        cairo_matrix_init_scale(&m, d->width / tw, d->height / th);
        cairo_matrix_translate(&m, -box.left, -box.top);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    } else {
        cairo_matrix_init_scale(&m, double(d->width) / (box.right - box.left), double(d->height) / (box.bottom - box.top));
        cairo_matrix_translate(&m, -box.left, -box.top);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    }
    cairo_pattern_set_matrix(pattern, &m);
    // The renderer picks the nearest image pixel: no smoothing.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    return ERR_NONE;
}

}  // namespace tvl::exporter
