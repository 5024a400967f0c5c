// The print job's page loop and its transports; see printjob.h.
#include "print/printjob.h"

#include "app/framework.h"
#include "print/printtable.h"
#include "services/docservices.h"
#include "services/printservices.h"
#include "services/rotate.h"
#include "transport/serialwriter.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

PrintTransportFactory& Factory() {
    static PrintTransportFactory factory;
    return factory;
}

// ---- infrared ------------------------------------------------------------------------------

// Linux has no infrared printing stack any more: the job ends at once as it
// does when no printer is in range, and the user's choice stays.
class InfraredTransport final : public PrintTransport {
public:
    tvl::ErrorCode Open(PrintContext& ctx) override {
        ctx.Status(0);
        return tvl::ERR_PRINTER_CONNECT;
    }
    tvl::ErrorCode PrintPage(tvl::Page*, const tvl::PageInfo&, int, PrintContext&) override {
        return tvl::ERR_PRINTER_CONNECT;
    }
    void Close(PrintContext&, tvl::ErrorCode) override {}
};

// ---- serial port: printer raster data from the engine ---------------------------------------

class SerialTransport final : public PrintTransport {
public:
    explicit SerialTransport(QString device) : m_device(std::move(device)) {}
    ~SerialTransport() override { tvl::PrintScratchFree(&m_scratch); }

    tvl::ErrorCode Open(PrintContext& ctx) override {
        ctx.Status(0);
        m_writer.cancelled = &PollCancel;
        m_writer.user = &ctx;
        std::string detail;
        const QByteArray path = m_device.toLocal8Bit();
        // The port keeps its configured speed and flow control; only its
        // output is made raw.
        if (tvl::SerialOpen(path.constData(), 0, tvl::SerialFlow::Keep, &m_writer, &detail) != tvl::ERR_NONE)
            return tvl::ERR_COMM;
        ctx.printerName = LoadStringRes(2000);
        ctx.Status(1);
        return tvl::ERR_NONE;
    }

    tvl::ErrorCode PrintPage(tvl::Page* page, const tvl::PageInfo&, int, PrintContext& ctx) override {
        m_writer.user = &ctx;
        tvl::PrintRequest request{};
        request.writer = &m_writer.base;
        request.progress = &Progress;
        request.poll = &PollCancel;
        request.user = &ctx;
        request.leftMargin = ctx.job->leftMargin;
        request.topMargin = ctx.job->topMargin;
        request.rightMargin = ctx.job->rightMargin;
        request.bottomMargin = ctx.job->bottomMargin;
        request.maxChunk = 16384;
        request.colourMode = ctx.job->colourMode;
        request.printImages = ctx.job->printImages;
        request.scratch = &m_scratch;
        return tvl::PrintPage(page, &request);
    }

    void Close(PrintContext& ctx, tvl::ErrorCode) override {
        m_writer.user = &ctx;
        tvl::SerialClose(&m_writer);
    }

private:
    static int PollCancel(void* user) { return static_cast<PrintContext*>(user)->events->Cancelled() ? 1 : 0; }
    static int Progress(void* user, int16_t percent) {
        auto* ctx = static_cast<PrintContext*>(user);
        ctx->Status(std::clamp<int>(percent, 2, 102));
        return ctx->events->Cancelled() ? 1 : 0;
    }

    QString m_device;
    tvl::SerialPrintWriter m_writer;
    tvl::PrintScratch m_scratch{};
};

// ---- the system's printers: bands drawn into a QPrinter -------------------------------------

// Pictures beyond this many pixels per inch only make the print job larger.
constexpr int kMaxPrintDpi = 300;
constexpr int kBandPixels = 25;

class SystemPrinterTransport final : public PrintTransport {
public:
    explicit SystemPrinterTransport(std::shared_ptr<QPrinter> printer) : m_printer(std::move(printer)) {}

    tvl::ErrorCode Open(PrintContext& ctx) override {
        ctx.Status(PrintJobEvents::kStatusWait);
        if (!m_printer || !m_painter.begin(m_printer.get()))
            return tvl::ERR_COMM;
        ctx.printerName = LoadStringRes(2000);
        ctx.Status(1);
        return tvl::ERR_NONE;
    }

    tvl::ErrorCode PrintPage(tvl::Page* page, const tvl::PageInfo& info, int, PrintContext& ctx) override {
        if (m_pages++ > 0 && !m_printer->newPage())
            return tvl::ERR_COMM;
        const tvl::ErrorCode err = DrawPage(page, info, ctx);
        if (err == tvl::ERR_NONE)
            ctx.Status(PrintJobEvents::kStatusWait);
        return err;
    }

    void Close(PrintContext&, tvl::ErrorCode result) override {
        if (!m_painter.isActive())
            return;
        // Withdraw a cancelled or failed job where the engine can; Qt's PDF
        // and CUPS engines cannot, and ending sends the pages drawn so far,
        // as a printer that had been sent them would print them.
        if (result != tvl::ERR_NONE)
            m_printer->abort();
        m_painter.end();
    }

private:
    tvl::ErrorCode DrawPage(tvl::Page* page, const tvl::PageInfo& info, PrintContext& ctx);

    std::shared_ptr<QPrinter> m_printer;
    QPainter m_painter;
    int m_pages = 0;
};

tvl::ErrorCode SystemPrinterTransport::DrawPage(tvl::Page* page, const tvl::PageInfo& info, PrintContext& ctx) {
    const PrintJob& job = *ctx.job;
    if (info.width <= 0 || info.height <= 0 || info.resX <= 0 || info.resY <= 0)
        return tvl::ERR_BAD_DATA;
    const int deviceDpi = std::max(1, m_printer->logicalDpiX());
    const int dpi = std::min(deviceDpi, kMaxPrintDpi);
    const long s = long(dpi) * 128 / info.resX;
    if (s < 1 || s > 32767)
        return tvl::ERR_BAD_DATA;
    const bool landscape = info.width > info.height;
    // Margins as page units; the printer's own origin is the printable area.
    long mx, my, extentH;
    if (!landscape) {
        mx = long(job.leftMargin) * info.resX / 1000;
        my = long(job.topMargin) * info.resY / 1000;
        extentH = info.height;
    } else {
        mx = long(job.topMargin) * info.resX / 1000;
        my = 0;
        extentH = info.height - long(job.leftMargin) * info.resY / 1000;
    }
    const long X0 = std::clamp<long>(mx * s / 128, 0, 32767), Y0 = std::clamp<long>(my * s / 128, 0, 32767);
    const long W = std::min<long>(long(info.width) * s / 128, 32767);
    const long H = std::min<long>(std::max<long>(extentH, 0) * s / 128, 32767);
    if (W <= X0 || H <= Y0)
        return tvl::ERR_NONE;  // margins leave no paper: an empty page

    // Black and white: 1 bit with the page's colours; grey and colour: the
    // printing table through the page's colour map.
    const bool mono = job.colourMode == 0;
    const int bpp = mono ? 1 : 8;
    uint16_t palLen = 0;
    const uint8_t* pagePal = tvl::GetPagePalette(page, &palLen);
    std::vector<uint8_t> table(768);
    QList<QRgb> colours;
    if (mono) {
        colours = {qRgb(255, 255, 255), qRgb(0, 0, 0)};  // 1 = black
    } else {
        BuildPrintingTable(table.data(), pagePal, palLen / 3);
        const tvl::ErrorCode err = tvl::SetPrintColourMap(page, table.data());
        if (err != tvl::ERR_NONE)
            return err;
        for (int i = 0; i < 256; ++i) {
            const int r = table[size_t(i) * 3], g = table[size_t(i) * 3 + 1], b = table[size_t(i) * 3 + 2];
            if (job.colourMode == 1) {
                const int grey = (30 * r + 59 * g + 11 * b) / 100;
                colours.append(qRgb(grey, grey, grey));
            } else {
                colours.append(qRgb(r, g, b));
            }
        }
    }
    auto rowBytes = [&](long pixels) { return std::max<long>(4, ((pixels * bpp + 31) / 32) * 4); };
    // Portrait: bands of 25 rows across the page. Landscape: bands of 25
    // columns, each turned a quarter clockwise so the page's x axis runs
    // down the paper.
    const long bandWidth = landscape ? H : W - X0;
    const long total = landscape ? W - X0 : H - Y0;
    const long srcStride = landscape ? rowBytes(kBandPixels) : rowBytes(bandWidth);
    const long srcRows = landscape ? H : kBandPixels;
    std::vector<uint8_t> src;
    try {
        src.assign(size_t(srcStride * srcRows), 0);
    } catch (const std::bad_alloc&) {
        return tvl::ERR_NO_MEMORY;
    }
    QImage band(int(bandWidth), kBandPixels, mono ? QImage::Format_Mono : QImage::Format_Indexed8);
    if (band.isNull())
        return tvl::ERR_NO_MEMORY;
    band.setColorTable(colours);
    const double toDevice = double(deviceDpi) / dpi;
    long printed = 0;
    for (long start = landscape ? X0 : Y0; start < (landscape ? W : H); start += kBandPixels) {
        const long end = std::min(start + kBandPixels, landscape ? W : H);
        const long size = end - start;
        // 0 is white in both forms: no bit set, or the table's first entry.
        std::memset(src.data(), 0, src.size());
        tvl::RenderRequest r{};
        r.scale = int16_t(s);
        if (landscape) {
            r.left = int16_t(start);
            r.right = int16_t(end);
            r.top = 0;
            r.bottom = int16_t(H);
        } else {
            r.left = int16_t(X0);
            r.right = int16_t(W);
            r.top = int16_t(start);
            r.bottom = int16_t(end);
        }
        r.pixels = src.data();
        r.stride = int16_t(srcStride);
        r.bitsPerPixel = int16_t(bpp);
        r.palette = pagePal;
        r.drawImages = job.printImages;
        tvl::ErrorCode err = tvl::RenderPage(page, &r);
        if (err != tvl::ERR_NONE)
            return err;
        band.fill(0);
        if (!landscape) {
            for (long y = 0; y < size; ++y)
                std::memcpy(band.scanLine(int(y)), src.data() + y * srcStride,
                            size_t(std::min<long>(srcStride, band.bytesPerLine())));
        } else if (!mono) {
            err = tvl::RotatePixels(band.bits(), int32_t(band.bytesPerLine()), src.data(), int32_t(srcStride),
                                    int32_t(size), int32_t(H), 1, 90);
            if (err != tvl::ERR_NONE)
                return err;
        } else {
            // Bitwise quarter turn: band row i is source column i read from
            // the bottom up.
            for (long i = 0; i < size; ++i) {
                uchar* out = band.scanLine(int(i));
                for (long y = 0; y < H; ++y) {
                    const uint8_t* in = src.data() + (H - 1 - y) * srcStride;
                    if (in[i >> 3] & (0x80 >> (i & 7)))
                        out[y >> 3] |= uchar(0x80 >> (y & 7));
                }
            }
        }
        // The band in printer pixels, scaled up when the printer's
        // resolution is above the one rendered at.
        const QRectF target(0, printed * toDevice, bandWidth * toDevice, size * toDevice);
        m_painter.drawImage(target, band, QRectF(0, 0, bandWidth, size));
        printed += size;
        ctx.Status(int(printed * 100 / total) + 2);
        if (ctx.events->Cancelled())
            return tvl::ERR_FAILED;
    }
    return tvl::ERR_NONE;
}

}  // namespace

std::unique_ptr<PrintTransport> MakeInfraredTransport() {
    return std::make_unique<InfraredTransport>();
}

std::unique_ptr<PrintTransport> MakeSerialTransport(const QString& device) {
    return std::make_unique<SerialTransport>(device);
}

std::unique_ptr<PrintTransport> MakeSystemPrinterTransport(std::shared_ptr<QPrinter> printer) {
    return std::make_unique<SystemPrinterTransport>(std::move(printer));
}

void SetPrintTransportFactory(PrintTransportFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<PrintTransport> MakePrintTransport(const PrintJob& job) {
    if (Factory())
        return Factory()(job);
    if (job.port == kPrintPortSystem)
        return MakeSystemPrinterTransport(job.printer);
    if (job.port >= kPrintPortSerialFirst && job.port <= kPrintPortSerialLast)
        return MakeSerialTransport(job.serialDevice);
    return MakeInfraredTransport();
}

tvl::ErrorCode RunPrintJob(const PrintJob& job, tvl::Document* doc, PrintTransport& transport,
                           PrintJobEvents& events) {
    PrintContext ctx{&job, &events, 0, 0, QString()};
    tvl::ErrorCode result = transport.Open(ctx);
    if (result == tvl::ERR_NONE) {
        const int count = job.lastPage - job.firstPage + 1;
        int index = job.reverse ? job.lastPage - 1 : job.firstPage - 1;
        for (int j = 1; j <= count && result == tvl::ERR_NONE; ++j) {
            ctx.ordinal = j;
            ctx.count = count;
            if (events.Cancelled()) {
                result = tvl::ERR_FAILED;
                break;
            }
            ctx.Status(2);
            tvl::PageInfo info{};
            tvl::ErrorCode err = tvl::ERR_NONE;
            tvl::Page* page = index >= 0 && index <= 0xFFFF ? tvl::LoadPage(doc, uint16_t(index), &info, &err) : nullptr;
            if (!page) {
                // As the view's own page loads: any failure closes the document.
                result = tvl::ERR_FILE_CLOSE;
                break;
            }
            result = transport.PrintPage(page, info, index, ctx);
            tvl::UnloadPage(page);
            index += job.reverse ? -1 : 1;
        }
    }
    transport.Close(ctx, result);
    return result;
}
