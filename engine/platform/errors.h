// Engine error codes. Every fallible engine operation returns an ErrorCode
// (0 = success, negative = failure). Codes are grouped by hundreds so the
// shell can pick one message per group; callers pass a code upward unchanged.
#pragma once
#include <cstdint>

namespace tvl {

using ErrorCode = int16_t;

constexpr ErrorCode ERR_NONE = 0;
constexpr ErrorCode ERR_FAILED = -1;               // platform call failed, realloc failed, print cancelled
constexpr ErrorCode ERR_BAD_DATA = -100;           // content that does not follow its format
constexpr ErrorCode ERR_NOT_IN_CONTENT = -134;     // position not present in the page's current content
constexpr ErrorCode ERR_NOT_VALID_FILE = -163;     // not a valid document / inconsistent tables
constexpr ErrorCode ERR_TOO_LARGE = -182;          // a fixed limit exceeded
constexpr ErrorCode ERR_NEWER_VERSION = -183;      // major format version above 2
constexpr ErrorCode ERR_FILE_CLOSE = -400;         // page could not be loaded; the shell closes the document
constexpr ErrorCode ERR_FILE_OPEN = -406;          // file could not be opened
constexpr ErrorCode ERR_FILE_READ = -407;          // short read
constexpr ErrorCode ERR_FILE_WRITE = -409;         // short write, resize failure, chunk store short
constexpr ErrorCode ERR_NO_MEMORY = -600;          // allocation failed
constexpr ErrorCode ERR_NO_PAGE_CONTENT = -601;    // rendering asked of a page with nothing loaded
constexpr ErrorCode ERR_COMM = -800;               // socket send failed / printer port not opened
constexpr ErrorCode ERR_WINSOCK = -801;            // socket library missing (shell mapping only)
constexpr ErrorCode ERR_PRINTER = -900;            // other printer failure (shell mapping only)
constexpr ErrorCode ERR_PRINTER_CONNECT = -901;    // no connection to the printer
constexpr ErrorCode ERR_PRINTER_UNSUPPORTED = -902; // printer not supported
constexpr ErrorCode ERR_SECURED = -2000;           // secured by its publisher

// A short English name for a code ("ERR_BAD_DATA"), for tools and test output.
const char* ErrorName(ErrorCode code);

}  // namespace tvl
