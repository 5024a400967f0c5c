// What the caller hands the engine to print one page: the connection, the
// progress and cancel callbacks, and the user's print options. The engine has
// no windows: the print job of the shell (or `tvl print`) shows progress and
// answers the cancel poll.
//
// Units: margins in thousandths of an inch, as the settings keep them; they
// may be anything (negative, huge): the pipeline clamps them into the paper.
#pragma once
#include <cstdint>

#include "print/printwriter.h"

namespace tvl {

// Progress of the page being printed, 2 (started) to 102 (done). Non-zero
// answer: the user cancelled.
using PrintProgressFn = int (*)(void* user, int16_t percent);
// Asked after every write to the connection. Non-zero: the user cancelled.
using PrintPollFn = int (*)(void* user);

constexpr int16_t kPrintMono = 0;    // black and white
constexpr int16_t kPrintGrey = 1;    // grayscale: one dithered plane
constexpr int16_t kPrintColour = 2;  // colour: three dithered planes (CMY)

// Window buffers kept from one page to the next of a print run. A page
// otherwise takes a fresh megabyte for its window, and the system hands it
// back as untouched memory whose first writes fault page by page: that cost
// more than compressing the rows. Zero-initialise; free with PrintScratchFree
// after the run.
struct PrintScratch {
    uint8_t* mono;
    uint8_t* colour;
    int32_t monoBytes, colourBytes;
};

// Frees the buffers a print run kept; the record can be used again.
void PrintScratchFree(PrintScratch* scratch);

struct PrintRequest {
    PrintWriter* writer;        // the connection; required
    PrintProgressFn progress;   // may be null: never cancels
    PrintPollFn poll;           // may be null: never cancels
    void* user;                 // handed to both callbacks
    int32_t leftMargin, topMargin, rightMargin, bottomMargin;  // 1/1000 inch; right and bottom unused
    uint16_t maxChunk;          // most bytes per write; 0 is taken as 500
    int16_t colourMode;         // kPrintMono, kPrintGrey, kPrintColour (other values print mono)
    int16_t printImages;        // 0: leave images out
    int16_t resolutionFlag;     // 0: 300 dots per inch; otherwise 150
    PrintScratch* scratch;      // may be null: every page allocates its own windows
};

}  // namespace tvl
