// `tvl text`: the text of one page or of every page, in reading order, as
// the viewer copies it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "flowed.h"
#include "services/docservices.h"
#include "textdoc.h"

namespace tvl::cli {
namespace {

// Prints the text of one page or of every page, as plain text or as one JSON object. Each page is
// read through PageUtf8 or, with --flowed, loaded, reflowed by FlowPage and read back with
// FlowedPageUtf8. In plain form, PlainLines turns each item end into a newline. All output is
// gathered in one string and written only after every page has succeeded. ParsePage takes a whole
// number from 1 to 65535 and leaves *out alone otherwise.
bool ParsePage(const std::string& s, long* out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 1 || v > 65535) return false;
    *out = v;
    return true;
}

// Plain form: every item end ("\r\n") as one newline.
std::string PlainLines(const std::string& text) {
    // Drops each '\r' that comes right before '\n': "a\r\nb\r\n" becomes "a\nb\n". A '\r' on its
    // own is kept.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

int RunText(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"page", "flowed", "width", "screen-dpi"}, {"json"}, &args, &error))
        return UsageError("text", error);
    if (args.positional.size() != 1) return UsageError("text", "expected one FILE");
    // 0 means that no --page was given, so every page is printed.
    long pageNumber = 0;
    if (args.Has("page") && !ParsePage(args.Value("page"), &pageNumber))
        return UsageError("text", "--page wants a page number from 1");
    FlowedOptions flowed;
    if (!ParseFlowed(args, &flowed, &error)) return UsageError("text", error);
    // Reflowing works on one loaded page, so --flowed without --page is a usage error.
    if (flowed.on && !pageNumber) return UsageError("text", "--flowed wants --page N, the page to reflow");
    const bool json = args.Has("json");
    const std::string path = args.positional[0];

    ServiceDocument d;
    ErrorCode err = d.Open(path);
    if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
    const long pages = d.PageCount();
    if (pageNumber > pages)
        return Fail(path, "no page " + std::to_string(pageNumber) + "; the document has " + std::to_string(pages) +
                              " pages",
                    ERR_BAD_DATA);
    // With no page count the loop does not run, and the result is an empty string or a JSON object
    // with an empty "pages" list.
    const long first = pageNumber ? pageNumber : 1, last = pageNumber ? pageNumber : pages;
    std::string out = json ? "{\"file\": " + JsonString(path) + ", \"pages\": [" : "";
    for (long p = first; p <= last; ++p) {
        std::string text;
        std::string message;
        if (flowed.on) {
            // The page as the viewer's Flowed mode shows it, read back in its own order.
            Page* page = LoadPage(d.doc, uint16_t(p - 1), nullptr, &err);
            // The scale and size from FlowPage are not used here; FlowPage is called for the
            // reflow and for its notice when there is no flowed text.
            long scale = 0, width = 0, height = 0;
            if (page) err = FlowPage(page, flowed, &scale, &width, &height, &message);
            if (page && err == ERR_NONE) err = FlowedPageUtf8(page, &text);
            UnloadPage(page);
        } else {
            err = PageUtf8(d.doc, uint16_t(p - 1), &text);
        }
        // The first failing page ends the run. Because output is buffered, nothing reaches
        // standard output.
        if (err != ERR_NONE)
            return Fail(path, "page " + std::to_string(p) + ": " + (message.empty() ? ErrorText(err, path) : message),
                        err);
        // JSON keeps each item's "\r\n"; only the plain form shortens it.
        if (json) {
            out += (p > first ? ", " : "") + std::string("{\"page\": ") + std::to_string(p) +
                   ", \"text\": " + JsonString(text) + "}";
        } else {
            // A form feed goes between pages, not after the last one.
            if (p > first) out += '\f';
            out += PlainLines(text);
        }
    }
    if (json) out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
}

const TvlCommandRegistration kRegister({
    "text",
    "text FILE [--page N [--flowed SIZE --width W [--screen-dpi D]]] [--json]",
    "print the text of a page or of every page",
    "Prints the text of one page (--page) or of every page, in reading order, the way\n"
    "the viewer copies it: every text item ends a line, a form feed separates pages.\n\n"
    "  --page N   page number, from 1 (default: every page)\n"
    "  --flowed SIZE  the page reflowed as the viewer's Flowed mode shows it, in its flowed\n"
    "             order: SIZE 0..4 or smallest, smaller, medium, larger, largest\n"
    "  --width W  with --flowed: the column width in pixels\n"
    "  --screen-dpi D  with --flowed: the screen's pixels per inch (default 96)\n"
    "  --json     {\"file\": F, \"pages\": [{\"page\": N, \"text\": T}]}, T with \"\\r\\n\" after each item\n",
    &RunText,
});

}  // namespace
}  // namespace tvl::cli
