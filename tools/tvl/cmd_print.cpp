// `tvl print`: the chosen pages as printer data (PCL raster graphics), the
// way the viewer prints to a printer it drives itself, into a file, to
// standard output, or straight to a character device (a USB or serial
// printer port).
//
// Ctrl+C cancels: the page being printed is ended properly (the printer is
// left ready for the next job) and the tool exits 130. A second Ctrl+C ends
// the tool at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "container/docfile.h"
#include "print/printwriter.h"
#include "services/docservices.h"
#include "services/printservices.h"
#ifndef TVL_EXPORT_ELSEWHERE
#include "systemprint.h"
#endif
#include "transport/serialwriter.h"

namespace tvl::cli {
namespace {

// 130 is 128 plus SIGINT's number 2, the status a shell reports for a process ended by Ctrl+C.
constexpr int kExitCancelled = 130;

// Set only by OnInterrupt. The print callbacks and the page loop read it to stop.
volatile sig_atomic_t gCancelled = 0;

void OnInterrupt(int) { gCancelled = 1; }

// Both return 1 once a stop has been asked for. Cancelled is given as the poll for the print
// engine and the serial writer, and ProgressAnswer answers each progress report. Their arguments
// are unused.
int Cancelled(void*) { return gCancelled ? 1 : 0; }
int ProgressAnswer(void*, int16_t) { return gCancelled ? 1 : 0; }

// An inclusive page range, with numbers from 1.
struct Range {
    long first, last;
};

// "1-3,7": numbers from 1, ranges low to high, in the order given.
bool ParseRanges(const std::string& text, std::vector<Range>* out) {
    // Each comma-separated part is N or N-M, with 1 to 6 digits and no sign, so strtol cannot
    // overflow. "1-3,7" gives {1,3} and {7,7}. "3-1", "1,,2", a trailing comma and an open end
    // like "5-" all fail. Repeats and overlaps are kept, and the caller checks the page count.
    size_t at = 0;
    if (text.empty()) return false;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = part.find('-');
        auto number = [](const std::string& s, long* v) {
            if (s.empty() || s.size() > 6) return false;
            for (char c : s)
                if (c < '0' || c > '9') return false;
            *v = std::strtol(s.c_str(), nullptr, 10);
            return *v >= 1;
        };
        Range r{};
        if (dash == std::string::npos) {
            if (!number(part, &r.first)) return false;
            r.last = r.first;
        } else if (!number(part.substr(0, dash), &r.first) || !number(part.substr(dash + 1), &r.last) ||
                   r.last < r.first) {
            return false;
        }
        out->push_back(r);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

// "LEFT,TOP[,RIGHT,BOTTOM]" in inches, to thousandths.
bool ParseMargins(const std::string& text, int32_t margins[4]) {
    // Each part must be a finite number that uses the whole part, between -1000 and 1000 inches,
    // and there must be two or four parts. "0.75,1" gives 750 and 1000 thousandths, with right and
    // bottom left at 500.
    std::vector<double> values;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (part.empty() || *end || !std::isfinite(v) || std::fabs(v) > 1000) return false;
        values.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (values.size() != 2 && values.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) margins[i] = i < values.size() ? int32_t(std::lround(values[i] * 1000)) : 500;
    return true;
}

// Opens the output: "-" is standard output; an existing character device is
// written as it is; anything else is created or truncated.
int OpenOutput(const std::string& out, bool* ownsFd, std::string* error) {
    *ownsFd = false;
    // Standard output comes back with ownsFd false, so RunPrint never closes it.
    if (out == "-") return STDOUT_FILENO;
    // A character device such as a printer port is opened without O_CREAT or O_TRUNC, and with
    // O_NOCTTY so a terminal port does not become the controlling terminal. Any other path is
    // created or emptied with mode 0666 less the umask.
    struct stat st {};
    int fd = -1;
    if (stat(out.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        fd = open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        *error = std::string("could not open it for writing: ") + std::strerror(errno);
        return -1;
    }
    *ownsFd = true;
    return fd;
}

#ifndef TVL_EXPORT_ELSEWHERE
// --printer: through the system's print service, progress on standard error.
int PrintToSystem(Document* doc, const std::vector<long>& pages, int16_t mode, int16_t printImages,
                  const int32_t margins[4], const std::string& printer, const std::string& path) {
    // Page numbers are turned into indexes from 0, and the file's base name becomes the job title.
    // Only the left and top margins go along. The cancel check reads the same flag as the raw
    // path.
    SystemPrintOptions options;
    options.colourMode = mode;
    options.printImages = printImages;
    options.leftMargin = margins[0];
    options.topMargin = margins[1];
    std::vector<long> indexes;
    for (long p : pages) indexes.push_back(p - 1);
    std::string title = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::string detail;
    const size_t total = pages.size();
    const int err = SubmitToPrinter(
        doc, indexes, options, printer, title,
        [&](size_t ordinal, long page) {
            std::fprintf(stderr, "tvl: printing page %ld (%zu of %zu) to %s\n", page, ordinal, total, printer.c_str());
        },
        [] { return gCancelled != 0; }, &detail);
    // ERR_FAILED is taken here as the answer to a cancel. ERR_COMM is reported against the printer
    // with the service's detail text; anything else is reported against the document.
    if (err == ERR_FAILED) {
        std::fprintf(stderr, "tvl: %s: cancelled; nothing was sent to the printer\n", path.c_str());
        return kExitCancelled;
    }
    if (err == ERR_COMM) return Fail(printer, detail, err);
    if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
    std::fprintf(stderr, "tvl: sent %zu pages to %s\n", total, printer.c_str());
    return kExitOk;
}

#endif

// Checks every option before the document opens and expands the ranges into page numbers. It then
// installs the Ctrl+C handling and either hands the pages to the system print service or sends
// each one through PrintPage to a file, standard output or a serial port.
int RunPrint(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"pages", "mode", "dpi", "margins", "o", "device", "baud", "flow", "printer"},
                   {"no-images", "reverse"}, &args, &error))
        return UsageError("print", error);
#ifdef TVL_EXPORT_ELSEWHERE
    // The system's print service goes through cairo, which lives in the full tool.
    if (args.Has("printer")) return RunFullTool("print", in);
#endif
    if (args.positional.size() != 1) return UsageError("print", "expected one FILE");
    // Counting the three flags catches both a missing output and more than one.
    const int outputs = int(args.Has("o")) + int(args.Has("device")) + int(args.Has("printer"));
    if (outputs == 0) return UsageError("print", "missing -o OUT.pcl (or -o - for standard output), --device or --printer");
    if (outputs > 1) return UsageError("print", "-o, --device and --printer exclude each other");
    if (args.Has("o") && args.Value("o").empty()) return UsageError("print", "-o wants a file name (or - for standard output)");
    if (args.Has("device") && args.Value("device").empty()) return UsageError("print", "--device wants a serial port such as /dev/ttyUSB0");
    if ((args.Has("baud") || args.Has("flow")) && !args.Has("device"))
        return UsageError("print", "--baud and --flow go with --device");
    long baud = 0;
    if (args.Has("baud")) {
        const std::string b = args.Value("baud");
        char* end = nullptr;
        // A value longer than 7 characters is refused before strtol, so it cannot overflow;
        // SerialBaudSupported then decides which speeds pass.
        baud = b.empty() || b.size() > 7 ? 0 : std::strtol(b.c_str(), &end, 10);
        if (b.empty() || *end || !SerialBaudSupported(baud))
            return UsageError("print", "--baud wants a standard speed such as 9600, 19200, 38400, 57600 or 115200");
    }
    SerialFlow flow = SerialFlow::Keep;
    if (args.Has("flow") && !SerialFlowFromName(args.Value("flow"), &flow))
        return UsageError("print", "--flow wants none, xonxoff or rtscts");
#ifndef TVL_EXPORT_ELSEWHERE
    if (args.Has("printer") && !ValidPrinterName(args.Value("printer")))
        return UsageError("print", "--printer wants a printer's queue name, or default");
#endif
    int16_t mode = kPrintMono;
    if (args.Has("mode")) {
        const std::string m = args.Value("mode");
        if (m == "mono") mode = kPrintMono;
        else if (m == "grey") mode = kPrintGrey;
        else if (m == "colour") mode = kPrintColour;
        else return UsageError("print", "--mode wants mono, grey or colour");
    }
    // resolutionFlag 0 is the 300 dpi default. Only "150" sets it to 1, and any text other than
    // "150" or "300" is refused.
    int16_t resolutionFlag = 0;
    if (args.Has("dpi")) {
        const std::string d = args.Value("dpi");
        if (d == "150") resolutionFlag = 1;
        else if (d != "300") return UsageError("print", "--dpi wants 300 or 150");
    }
    // These are thousandths of an inch, so 500 is half an inch on each side.
    int32_t margins[4] = {500, 500, 500, 500};
    if (args.Has("margins") && !ParseMargins(args.Value("margins"), margins))
        return UsageError("print", "--margins wants LEFT,TOP or LEFT,TOP,RIGHT,BOTTOM in inches (at most 1000)");
    std::vector<Range> ranges;
    if (args.Has("pages") && !ParseRanges(args.Value("pages"), &ranges))
        return UsageError("print", "--pages wants page numbers and ranges from 1, like 1-3,7");
    const std::string& path = args.positional[0];
    const std::string out = args.Has("device") ? args.Value("device") : args.Value("o");

    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return Fail(path, ErrorText(err, path), err);
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        return Fail(path, ErrorText(err, path), err);
    }
    auto closeDoc = [&] {
        CloseDocument(doc);
        DocFileClose(file);
    };
    const long count = GetPageCount(doc);
    // Without --pages the whole document is one range. For an empty document, Range{1, 0} yields
    // no pages, so no page is printed.
    if (ranges.empty()) ranges.push_back(Range{1, count});
    std::vector<long> pages;
    for (const Range& r : ranges) {
        // Every range is checked before any output is opened, so a page past the end leaves no
        // partial job; the first such range is the one named.
        if (r.last > count) {
            closeDoc();
            return Fail(path, "no page " + std::to_string(r.last) + "; the document has " + std::to_string(count) +
                                  " pages",
                        ERR_BAD_DATA);
        }
        // Pages are expanded one by one, so "1-3,2" prints 1, 2, 3, 2.
        for (long p = r.first; p <= r.last; ++p) pages.push_back(p);
    }
    // --reverse turns the whole list around after expansion, so "1-3,7" prints 7, 3, 2, 1.
    if (args.Has("reverse")) pages.assign(pages.rbegin(), pages.rend());

    // Ctrl+C asks to stop; the second one ends the tool.
    struct sigaction sa {}, oldInt{}, oldTerm{};
    sa.sa_handler = &OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action once the handler has run. So the first SIGINT only
    // sets the flag and a second one ends the process; SIGTERM is handled the same way.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    // The previous handlers are put back on every return after this point, including early
    // failures.
    auto restoreSignals = [&] {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    };

#ifndef TVL_EXPORT_ELSEWHERE
    if (args.Has("printer")) {
        // The system print service path returns here, and no file or port is opened.
        const int r = PrintToSystem(doc, pages, mode, args.Has("no-images") ? 0 : 1, margins, args.Value("printer"), path);
        restoreSignals();
        closeDoc();
        return r;
    }
#endif

    bool ownsFd = false;
    int fd = -1;
    SerialPrintWriter serial;
    // The cancel check is set before the port opens, so it is already in place for the serial
    // writer's first write.
    serial.cancelled = &Cancelled;
    if (args.Has("device")) {
        std::string detail;
        if (SerialOpen(out.c_str(), baud, flow, &serial, &detail) != ERR_NONE) {
            restoreSignals();
            closeDoc();
            return Fail(out, detail, ERR_COMM);
        }
    } else {
        fd = OpenOutput(out, &ownsFd, &error);
        if (fd < 0) {
            restoreSignals();
            closeDoc();
            return Fail(out, error, ERR_FILE_OPEN);
        }
    }

    FdPrintWriter writer;
    // writer is set up even for --device, then with fd -1. Only one of writer and serial goes into
    // the request below.
    FdPrintWriterInit(&writer, fd);
    PrintRequest request{};
    request.writer = args.Has("device") ? &serial.base : &writer.base;
    request.progress = &ProgressAnswer;
    request.poll = &Cancelled;
    request.leftMargin = margins[0];
    request.topMargin = margins[1];
    request.rightMargin = margins[2];
    request.bottomMargin = margins[3];
    // The margins go in as thousandths of an inch, and colourMode, printImages and resolutionFlag
    // carry the parsed options.
    request.maxChunk = 16384;
    request.colourMode = mode;
    request.printImages = args.Has("no-images") ? 0 : 1;
    request.resolutionFlag = resolutionFlag;
    // One scratch is shared by every page and freed once after the loop, whether it ended
    // normally, by cancel or by error.
    PrintScratch scratch{};
    request.scratch = &scratch;

    // A printer port shows its progress always: a slow printer is otherwise
    // indistinguishable from a hung one.
    const bool showProgress = args.Has("device") || (pages.size() > 1 && isatty(STDERR_FILENO));
    const size_t total = pages.size();
    int result = kExitOk;
    size_t done = 0;
    auto endProgress = [&] {
        if (showProgress) std::fprintf(stderr, "\n");
    };
    // The counter line is rewritten in place with a carriage return; endProgress ends it with a
    // newline before any message follows.
    if (showProgress) std::fprintf(stderr, "\rprinted 0/%zu pages", total);
    for (long number : pages) {
        // A stop asked for between pages is seen here, before the next page loads.
        if (gCancelled) break;
        Page* page = LoadPage(doc, uint16_t(number - 1), nullptr, &err);
        if (!page) {
            endProgress();
            result = Fail(path, "page " + std::to_string(number) + ": " + ErrorText(err, path), err);
            break;
        }
        err = PrintPage(page, &request);
        UnloadPage(page);
        if (err == ERR_FAILED) break;  // cancelled; the page was ended
        if (err != ERR_NONE) {
            endProgress();
            // Write failures are the output's; everything else the document's.
            if (err == ERR_FILE_WRITE || err == ERR_COMM) result = Fail(out, ErrorText(err, out), err);
            else result = Fail(path, "page " + std::to_string(number) + ": " + ErrorText(err, path), err);
            break;
        }
        // done counts only pages that PrintPage finished, so a cancel reports the pages fully
        // sent.
        ++done;
        if (showProgress) std::fprintf(stderr, "\rprinted %zu/%zu pages", done, total);
    }
    PrintScratchFree(&scratch);
    // A load or print failure has already set result, so the cancel message appears only when the
    // stop itself ended the loop. A run stopped by ERR_FAILED or by the flag exits 130.
    if (result == kExitOk && gCancelled) {
        endProgress();
        std::fprintf(stderr, "tvl: %s: cancelled after %zu of %zu pages\n", path.c_str(), done, total);
        result = kExitCancelled;
    } else if (result == kExitOk) {
        endProgress();
    }
    restoreSignals();
    SerialClose(&serial);
    // Only a descriptor that OpenOutput opened is closed. A failing close counts as a write
    // failure, but only when nothing failed before it.
    if (ownsFd && close(fd) != 0 && result == kExitOk) result = Fail(out, ErrorText(ERR_FILE_WRITE, out), ERR_FILE_WRITE);
    closeDoc();
    return result;
}

// The help text describes the rules RunPrint enforces, including which options go together; change
// both together.
const TvlCommandRegistration kRegister({
    "print",
    "print FILE [--pages RANGE] [--mode mono|grey|colour] [--dpi 300|150] [--margins L,T[,R,B]] [--no-images] "
    "[--reverse] (-o OUT.pcl | --device PORT [--baud N] [--flow none|xonxoff|rtscts] | --printer NAME|default)",
    "write pages as printer data (PCL raster graphics)",
    "Prints pages as the viewer prints to a printer it drives itself: PCL raster graphics\n"
    "on Letter, A4 or Legal paper (chosen from the page size), landscape pages turned.\n\n"
    "  --pages RANGE     pages to print, like 1-3,7 (default: all), in that order\n"
    "  --mode M          mono (default), grey or colour\n"
    "  --dpi D           300 (default) or 150\n"
    "  --margins L,T[,R,B]  margins in inches (default 0.5 each): the page is printed\n"
    "                    from its left and top margins on; right and bottom are kept\n"
    "                    for printers that use them\n"
    "  --no-images       leave pictures out\n"
    "  --reverse         print the pages last to first\n"
    "  -o OUT            the file to write, - for standard output, or a printer device\n"
    "                    such as /dev/usb/lp0 (written as it is configured)\n"
    "  --device PORT     a serial printer port such as /dev/ttyUSB0, set to raw output;\n"
    "                    a printer that takes nothing for 30 s fails the job\n"
    "  --baud N          the port's speed (default: as configured), e.g. 9600 or 115200\n"
    "  --flow F          flow control: none, xonxoff or rtscts (default: as configured)\n"
    "  --printer NAME    one of the system's printers (CUPS), or default: the pages are\n"
    "                    rendered at 300 dpi into a PDF on letter paper and handed to lp;\n"
    "                    --dpi and the right and bottom margins do not apply\n\n"
    "With more than one page and a terminal on standard error (always with --device\n"
    "and --printer), progress goes to standard error. Ctrl+C ends the page being printed properly and exits 130.\n",
    &RunPrint,
});

}  // namespace
}  // namespace tvl::cli
