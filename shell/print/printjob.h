// The print job: what to print and where (PrintJob), the connections to a
// printer (PrintTransport), and the page loop the worker thread runs.
//
// Threads. RunPrintJob runs on the worker thread and does no UI work: all
// it reports goes through PrintJobEvents, whose receiver (the progress
// dialog) queues it to the interface thread. The worker loads the pages it
// prints itself, with pages of its own; the document's current page is
// never released or changed, so the reader's page and its reflow survive
// the job untouched. While the job runs the interface thread does not touch
// the document's engine objects (the view paints a picture taken before).
#pragma once

#include "platform/errors.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CDocMain;
class CViewMain;
class CPrintProgressDlg;
class QPrinter;

namespace tvl {
struct Document;
struct Page;
struct PageInfo;
}  // namespace tvl

// Connection numbers, as the settings keep them.
constexpr int kPrintPortInfrared = 0;
constexpr int kPrintPortSerialFirst = 1;
constexpr int kPrintPortSerialLast = 8;
constexpr int kPrintPortSystem = 9;

struct PrintJob {
    CDocMain* document = nullptr;
    CViewMain* view = nullptr;
    CPrintProgressDlg* progress = nullptr;
    int32_t port = 0;
    int32_t firstPage = 1, lastPage = 1;  // 1-based
    int16_t colourMode = 0;               // 0 black and white, 1 grayscale, 2 colour
    int16_t printImages = 1;
    int32_t reverse = 0;
    int32_t leftMargin = 500, topMargin = 500, rightMargin = 500, bottomMargin = 500;  // 1/1000 inch
    int16_t result = 0;  // 0, -1 cancelled, or the error to report
    // The serial port's device (ports 1..8).
    QString serialDevice;
    // The system printer chosen in the print dialog (port 9); set up on the
    // interface thread, painted on by the worker only.
    std::shared_ptr<QPrinter> printer;
};

// What the worker tells the interface thread, and asks it.
class PrintJobEvents {
public:
    virtual ~PrintJobEvents() = default;
    // Status 0 connecting, 1 found (printer name), n >= 2 printing page
    // `ordinal` of `count` at n - 2 percent; kStatusWait "Please wait...".
    virtual void Status(int status, int ordinal, int count, const QString& printerName) = 0;
    virtual bool Cancelled() const = 0;
    static constexpr int kStatusWait = -1;
};

// What a transport needs of the job while the worker runs it.
struct PrintContext {
    const PrintJob* job;
    PrintJobEvents* events;
    int ordinal = 0, count = 0;  // the page being printed
    QString printerName;
    void Status(int status) const { events->Status(status, ordinal, count, printerName); }
};

// A connection to a printer. Open, then PrintPage for each page, then Close
// whatever happened; all on the worker thread.
class PrintTransport {
public:
    virtual ~PrintTransport() = default;
    // 0, or the error that ends the job (-1 when cancelled).
    virtual tvl::ErrorCode Open(PrintContext& ctx) = 0;
    virtual tvl::ErrorCode PrintPage(tvl::Page* page, const tvl::PageInfo& info, int pageIndex,
                                     PrintContext& ctx) = 0;
    // `result` is the job's result so far: a transport drops a job that
    // failed or was cancelled rather than printing half of it.
    virtual void Close(PrintContext& ctx, tvl::ErrorCode result) = 0;
};

// The transports of a job's connection.
std::unique_ptr<PrintTransport> MakeInfraredTransport();
std::unique_ptr<PrintTransport> MakeSerialTransport(const QString& device);
std::unique_ptr<PrintTransport> MakeSystemPrinterTransport(std::shared_ptr<QPrinter> printer);
// The transport for job.port (tests install their own factory; null
// restores this one).
using PrintTransportFactory = std::function<std::unique_ptr<PrintTransport>(const PrintJob&)>;
void SetPrintTransportFactory(PrintTransportFactory factory);
std::unique_ptr<PrintTransport> MakePrintTransport(const PrintJob& job);

// The page loop: opens the transport, prints lastPage down to firstPage when
// reverse is set (else up), closes it, and returns the job's result. Runs on
// the worker thread.
tvl::ErrorCode RunPrintJob(const PrintJob& job, tvl::Document* doc, PrintTransport& transport,
                           PrintJobEvents& events);
