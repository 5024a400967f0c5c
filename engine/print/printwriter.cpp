// Print writers over the platform's file services.
#include "print/printwriter.h"

namespace tvl {

static ErrorCode FdWrite(PrintWriter* self, const uint8_t* bytes, int32_t count) {
    auto* w = reinterpret_cast<FdPrintWriter*>(self);
    if (count <= 0) return ERR_NONE;
    // PlatFileWrite retries interrupted calls and continues after partial
    // writes; fewer bytes than asked means the descriptor failed for good.
    return PlatFileWrite(w->fd, bytes, count) == count ? ERR_NONE : ERR_FILE_WRITE;
}

void FdPrintWriterInit(FdPrintWriter* writer, PlatFile fd) {
    writer->base.write = &FdWrite;
    writer->fd = fd;
}

static ErrorCode CountingWrite(PrintWriter* self, const uint8_t* bytes, int32_t count) {
    auto* w = reinterpret_cast<CountingPrintWriter*>(self);
    if (count > 0) w->bytes += uint64_t(count);
    ++w->writes;
    return ERR_NONE;
}

void CountingPrintWriterInit(CountingPrintWriter* writer) {
    writer->base.write = &CountingWrite;
    writer->bytes = 0;
    writer->writes = 0;
}

}  // namespace tvl
