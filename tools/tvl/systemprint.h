// `tvl print --printer`: pages rendered as the viewer renders them for the
// system's printers, as a PDF document handed to the print service (CUPS)
// through its own client, `lp`, run with an argument vector (never a shell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvl {
struct Document;
}

namespace tvl::cli {

struct SystemPrintOptions {
    int16_t colourMode = 0;   // 0 black and white, 1 grey, 2 colour
    int16_t printImages = 1;
    int32_t leftMargin = 500, topMargin = 500;  // 1/1000 inch
};

// A name the print service could have given a queue: "default", or 1 to 127
// printable characters without space, '/', '#', '\\', quotes, and not
// starting with '-' (it would read as an option of the client).
bool ValidPrinterName(const std::string& name);

// Renders `pages` (0-based indexes) into a PDF and submits it to `printer`
// ("default" for the system's default printer) titled `title`. `progress`
// is told each page as it starts (ordinal from 1); `cancelled` is asked
// between bands: a cancelled job is withdrawn before it reaches the
// service. 0, -1 when cancelled, -600, a page's load or render error, -800
// when the print service refused the job (*detail says what it said).
int SubmitToPrinter(Document* doc, const std::vector<long>& pages, const SystemPrintOptions& options,
                    const std::string& printer, const std::string& title,
                    const std::function<void(size_t ordinal, long page)>& progress,
                    const std::function<bool()>& cancelled, std::string* detail);

}  // namespace tvl::cli
