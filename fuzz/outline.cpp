// Fuzz target: arbitrary bytes decoded as shape outlines, the way the shape
// table builder walks them (contours until the decoder reports each closed,
// then the next shape on the next byte). Every shape that decodes cleanly is
// encoded again and decoded a second time: the steps must come back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/outline.h"
#include "platform/platform.h"

namespace {

struct Step {
    int16_t dx, dy;
};

// The encoder's input form for a list of steps.
std::vector<uint8_t> InputForm(const std::vector<Step>& steps) {
    std::vector<uint8_t> out;
    for (const Step& s : steps) {
        if (s.dx >= -7 && s.dx <= 7 && s.dy >= -7 && s.dy <= 7) {
            out.push_back(static_cast<uint8_t>(((s.dx & 15) << 4) | (s.dy & 15)));
        } else if (s.dx >= -127 && s.dx <= 127 && s.dy >= -127 && s.dy <= 127) {
            out.insert(out.end(), {0x80, static_cast<uint8_t>(s.dx), static_cast<uint8_t>(s.dy)});
        } else {
            out.insert(out.end(), {0x80, 0x80, static_cast<uint8_t>(s.dx),
                                   static_cast<uint8_t>(static_cast<uint16_t>(s.dx) >> 8),
                                   static_cast<uint8_t>(s.dy),
                                   static_cast<uint8_t>(static_cast<uint16_t>(s.dy) >> 8)});
        }
    }
    return out;
}

// Decodes one shape of `contours` contours; false on a decoder error or when
// the shape is too long to be worth a round trip.
bool DecodeShape(tvl::OutlineDecoder* d, unsigned contours, std::vector<Step>* steps,
                 bool* plainSums) {
    int64_t cx = 0, cy = 0;
    for (unsigned c = 0; c < contours; ++c) {
        cx = cy = 0;
        for (;;) {
            int16_t dx, dy;
            if (tvl::OutlineStep(d, nullptr, &dx, &dy) != tvl::ERR_NONE) return false;
            steps->push_back({dx, dy});
            if (steps->size() > 200000) return false;
            if (d->lastWasMove) continue;
            cx += dx;
            cy += dy;
            // A jump taken inside a contour restores sums that are not zero;
            // such a shape closes where its own steps do not sum to (0, 0),
            // and the encoder (which never writes jumps) cannot say that.
            if ((cx == 0 && cy == 0) != tvl::OutlineContourClosed(d)) *plainSums = false;
            if (tvl::OutlineContourClosed(d)) break;
        }
        if (c + 1 < contours) {
            int16_t dx, dy;
            if (tvl::OutlineStep(d, nullptr, &dx, &dy) != tvl::ERR_NONE) return false;
            steps->push_back({dx, dy});
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte says how many contours each shape has (1-4), the rest is
    // the outline payload, in an exactly sized copy so overreads are caught.
    const unsigned contours = 1 + (data[0] & 3);
    std::vector<uint8_t> payload(data + 1, data + size);
    payload.shrink_to_fit();
    const uint32_t length = static_cast<uint32_t>(payload.size() > 65535 ? 65535 : payload.size());

    tvl::OutlineDecoder d;
    tvl::OutlineStart(&d, payload.data(), length, 0);
    for (int shape = 0; shape < 64 && d.position < length; ++shape) {
        std::vector<Step> steps;
        bool plainSums = true;
        const uint32_t before = d.position;
        if (!DecodeShape(&d, contours, &steps, &plainSums)) break;
        tvl::OutlineEndShape(&d);
        if (d.position <= before) break;

        if (!plainSums) continue;
        std::vector<uint8_t> in = InputForm(steps);
        std::vector<uint8_t> out(tvl::kOutlineMaxEncoded);
        uint32_t written = 0;
        tvl::ErrorCode e = tvl::OutlineEncode(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                              static_cast<uint32_t>(out.size()), &written);
        if (e == tvl::ERR_TOO_LARGE) continue;
        if (e != tvl::ERR_NONE) abort();
        out.resize(written);
        out.shrink_to_fit();

        tvl::OutlineDecoder again;
        tvl::OutlineStart(&again, out.data(), written, 0);
        for (const Step& s : steps) {
            int16_t dx, dy;
            if (tvl::OutlineStep(&again, nullptr, &dx, &dy) != tvl::ERR_NONE) abort();
            if (dx != s.dx || dy != s.dy) abort();
        }
        tvl::OutlineEndShape(&again);
        if (again.position != written) abort();
    }
    if (tvl::PlatLiveBlocks() != 0) abort();
    return 0;
}
