// Printing through the system's print service; see systemprint.h.
//
// Why `lp` and not libcups: the client is part of every CUPS installation,
// reads the user's own client settings (CUPS_SERVER, ~/.cups/client.conf) as
// any print command does, and adds no library to the tool. It is run from its
// fixed path with an argument vector, so a printer name reaches it as one
// argument and nothing is ever interpreted by a shell.
#include "systemprint.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <cstring>

#include "services/docservices.h"

// Passed to posix_spawn so that lp inherits this process's environment, including CUPS_SERVER.
extern char** environ;

namespace tvl::cli {
namespace {

constexpr const char* kLpPath = "/usr/bin/lp";
constexpr int kDpi = 300;        // printing resolution of the PDF's pictures
constexpr int kBandRows = 256;   // rows rendered at a time

// The pipe's write end, with a sticky failure flag. Once the flag is set, WriteToPipe writes
// nothing more, and SubmitToPrinter stops after the current page.
struct Sink {
    int fd;
    bool failed;
};

// Loops because write may take fewer bytes than asked. EINTR is retried. Any other error, such as
// EPIPE once lp has gone (SIGPIPE is ignored meanwhile), marks the sink failed and makes cairo see
// a write error.
cairo_status_t WriteToPipe(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<Sink*>(closure);
    while (length > 0 && !sink->failed) {
        const ssize_t n = write(sink->fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink->failed = true;
            break;
        }
        data += n;
        length -= unsigned(n);
    }
    return sink->failed ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

// Draws one page: letter paper turned to the page's orientation, the page at
// its own size from the left and top margins, rendered in bands.
int DrawPage(Page* page, const PageInfo& info, const SystemPrintOptions& o, cairo_t* cr,
             const std::function<bool()>& cancelled) {
    if (info.width <= 0 || info.height <= 0 || info.resX <= 0) return ERR_BAD_DATA;
    // The scale is in 128ths: a page at resX 150 gives 300*128/150 = 256, twice its size. The
    // scale and the resulting W and H must fit the request's int16_t fields, hence the range
    // checks.
    const long scaleLong = long(kDpi) * 128 / info.resX;
    if (scaleLong < 1 || scaleLong > 32767) return ERR_BAD_DATA;
    const int16_t scale = int16_t(scaleLong);
    const long W = long(info.width) * scale / 128, H = long(info.height) * scale / 128;
    if (W < 1 || H < 1 || W > 32767 || H > 32767) return ERR_BAD_DATA;
    uint16_t palLen = 0;
    const uint8_t* pal = GetPagePalette(page, &palLen);
    // Colour mode 0 renders 1-bit. Every other mode renders 24-bit, and mode 1 is turned grey
    // below.
    const int bpp = o.colourMode == 0 ? 1 : 24;
    // Rows are padded to 4 bytes. For W = 1000, that is (1031/32)*4 = 128 bytes at 1 bit and 3000
    // bytes at 24 bits.
    const long stride = bpp == 1 ? ((W + 31) / 32) * 4 : ((W * 3 + 3) / 4) * 4;
    std::vector<uint8_t> band(size_t(stride * kBandRows));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(W), kBandRows);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        return ERR_NO_MEMORY;
    }
    const double toPoints = 72.0 / kDpi;
    int err = ERR_NONE;
    for (long top = 0; top < H && err == ERR_NONE; top += kBandRows) {
        const long rows = std::min<long>(kBandRows, H - top);
        // Cleared on each pass to white: a clear bit is white at 1 bit (see below), and 0xFF is
        // white at 24 bits.
        std::memset(band.data(), bpp == 1 ? 0x00 : 0xFF, band.size());
        RenderRequest r{};
        r.scale = scale;
        r.left = 0;
        r.right = int16_t(W);
        r.top = int16_t(top);
        r.bottom = int16_t(top + rows);
        r.pixels = band.data();
        r.stride = int16_t(stride);
        r.bitsPerPixel = int16_t(bpp);
        r.palette = pal;
        r.drawImages = o.printImages;
        err = RenderPage(page, &r);
        if (err != ERR_NONE) break;
        // Cairo requires a flush before its pixel memory is written directly, and mark_dirty
        // afterwards.
        cairo_surface_flush(img);
        uint8_t* dst = cairo_image_surface_get_data(img);
        const int dstStride = cairo_image_surface_get_stride(img);
        for (long y = 0; y < rows; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(dst + y * dstStride);
            const uint8_t* in = band.data() + y * stride;
            for (long x = 0; x < W; ++x) {
                uint32_t rgb;
                if (bpp == 1) {
                    rgb = (in[x >> 3] & (0x80 >> (x & 7))) ? 0x000000 : 0xFFFFFF;
                } else {
                    // The engine's 24-bit pixels are stored as B, G, R.
                    const uint32_t b = in[x * 3], g = in[x * 3 + 1], rr = in[x * 3 + 2];
                    if (o.colourMode == 1) {
                        // Weighted grey: pure red (255) gives 30*255/100 = 76.
                        const uint32_t grey = (30 * rr + 59 * g + 11 * b) / 100;
                        rgb = grey << 16 | grey << 8 | grey;
                    } else {
                        rgb = rr << 16 | g << 8 | b;
                    }
                }
                out[x] = rgb;
            }
        }
        cairo_surface_mark_dirty(img);
        cairo_save(cr);
        // The margins are in thousandths of an inch, so 500 gives 36 points. Each band goes
        // top*72/300 points lower, and the scale makes 300 pixels span one inch.
        cairo_translate(cr, o.leftMargin * 72.0 / 1000, o.topMargin * 72.0 / 1000 + top * toPoints);
        cairo_scale(cr, toPoints, toPoints);
        cairo_rectangle(cr, 0, 0, double(W), double(rows));
        // The clip limits painting to the rows filled this pass, so the stale rows of a short last
        // band stay hidden.
        cairo_clip(cr);
        cairo_set_source_surface(cr, img, 0, 0);
        // Nearest-neighbour keeps the rendered pixels sharp instead of blurring them when scaled.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        // Cancellation is checked after each band and reported as ERR_FAILED.
        if (cancelled && cancelled()) err = ERR_FAILED;
    }
    cairo_surface_destroy(img);
    return err;
}

}  // namespace

bool ValidPrinterName(const std::string& name) {
    if (name.empty() || name.size() > 127 || name[0] == '-') return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7F || c == '/' || c == '#' || c == '\\' || c == '"' || c == '\'') return false;
    return true;
}

int SubmitToPrinter(Document* doc, const std::vector<long>& pages, const SystemPrintOptions& options,
                    const std::string& printer, const std::string& title,
                    const std::function<void(size_t, long)>& progress, const std::function<bool()>& cancelled,
                    std::string* detail) {
    // Checked first, so a missing client gets a message naming the package instead of a spawn
    // error.
    if (access(kLpPath, X_OK) != 0) {
        *detail = std::string("the print service's client ") + kLpPath + " is missing (install cups-client)";
        return ERR_COMM;
    }
    int pipeFds[2];
    // Both ends are close-on-exec. dup2 gives lp a plain stdin copy of the read end, and the write
    // end does not leak into lp, so lp sees end of input once this process closes it.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return ERR_COMM;
    // lp reads the document from its standard input.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    std::vector<std::string> argv = {"lp", "-t", title.empty() ? std::string("tvl") : title};
    // "default" adds no -d, leaving the choice of destination to lp.
    if (printer != "default") argv.push_back("-d" + printer);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kLpPath, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's read end is closed, so once lp exits, writes fail with EPIPE instead of
    // blocking.
    close(pipeFds[0]);
    if (spawned != 0) {
        close(pipeFds[1]);
        *detail = std::string("could not run ") + kLpPath + ": " + std::strerror(spawned);
        return ERR_COMM;
    }
    // A client that ends early must not kill the tool with SIGPIPE.
    struct sigaction ignore {}, oldPipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);

    Sink sink{pipeFds[1], false};
    // 612 by 792 points is letter paper upright. Each page sets its own size before drawing,
    // swapping to 792 by 612 for a wide page.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(&WriteToPipe, &sink, 612, 792);
    cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* cr = cairo_create(pdf);
    int err = ERR_NONE;
    size_t ordinal = 0;
    for (long index : pages) {
        if (cancelled && cancelled()) {
            err = ERR_FAILED;
            break;
        }
        ++ordinal;
        // Progress gets the 1-based position in the list and the 1-based page number.
        if (progress) progress(ordinal, index + 1);
        PageInfo info{};
        ErrorCode loadErr = ERR_NONE;
        Page* page = LoadPage(doc, uint16_t(index), &info, &loadErr);
        if (!page) {
            // A missing page with no code from LoadPage is reported as ERR_FILE_CLOSE.
            err = loadErr ? loadErr : ERR_FILE_CLOSE;
            break;
        }
        if (info.width > info.height) cairo_pdf_surface_set_size(pdf, 792, 612);
        else cairo_pdf_surface_set_size(pdf, 612, 792);
        err = DrawPage(page, info, options, cr, cancelled);
        UnloadPage(page);
        if (err != ERR_NONE) break;
        cairo_show_page(cr);
        // The pipe failed, so no further page could reach lp.
        if (sink.failed) break;
    }
    cairo_destroy(cr);
    if (err == ERR_NONE) {
        cairo_surface_finish(pdf);
        // A cairo failure is counted as lack of memory, unless the pipe failed, which is reported
        // below as a refused job.
        if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS && !sink.failed) err = ERR_NO_MEMORY;
    } else {
        // Withdraw the job before the client sees the end of its input: a
        // half document must never be printed.
        kill(pid, SIGTERM);
    }
    cairo_surface_destroy(pdf);
    // Closing the write end ends lp's input. The wait below reaps lp, retrying when interrupted,
    // and only then is the old SIGPIPE handling restored.
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGPIPE, &oldPipe, nullptr);
    // Success needs every write to have gone through and lp to have exited with status 0. An
    // earlier error keeps its own code.
    if (err == ERR_NONE && (sink.failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        *detail = "the print service refused the job";
        err = ERR_COMM;
    }
    return err;
}

}  // namespace tvl::cli
