// The --flowed options that `tvl render` and `tvl text` share: the page
// reflowed into one column as the viewer's Flowed mode shows it.
#pragma once
#include <string>

#include "command.h"
#include "platform/errors.h"

namespace tvl {
struct Page;
}

namespace tvl::cli {

// --flowed SIZE --width W [--screen-dpi D]: the page reflowed as the viewer's
// Flowed mode shows it on a screen of D pixels per inch.
struct FlowedOptions {
    bool on = false;
    int size = 2;
    long width = 0;
    long screenDpi = 96;
};

// Reads the options (none of them given: `on` stays false). False with a
// usage message for a bad or incomplete set.
bool ParseFlowed(const Args& args, FlowedOptions* f, std::string* error);

// Reflows the page and gives the flowed picture's scale and size; an error
// code and its message otherwise (a page without flowed text gets the
// viewer's notice).
ErrorCode FlowPage(Page* page, const FlowedOptions& f, long* scale, long* width, long* height, std::string* message);

}  // namespace tvl::cli
