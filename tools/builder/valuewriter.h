// Writing side of the value encodings: turns a list of values into the payload
// bytes of a record in a given encoding, exactly as the engine's ValueStream
// reads them back.
//
// Values are 16-bit quantities given as int32: anything in -32768..65535, taken
// as its 16-bit pattern (so -1 and 65535 are the same value). Each value gets
// the shortest form its encoding has for it; escapes are chosen as needed.
// Payloads are in file order: encodings 9, 12 and 15 are big-endian here (the
// engine converts them to processor order when it loads the record). A final
// partly used byte of the nibble and 2-bit encodings is padded with zero bits.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvl::builder {

// The payload of `values` in `encoding` (1-9, 11, 12, 13). Empty optional when
// the encoding has no writer here, or a value does not fit it (11 and 13 hold
// 0..255 only). Run-length encodings (7, 8, 9) merge equal neighbours into runs.
std::optional<std::vector<uint8_t>> EncodeValues(uint8_t encoding, std::span<const int32_t> values);

// One entry of an encoding-15 payload: `run` copies of an element whose bytes
// are given in file order (16-bit units big-endian). run must not be 0.
struct ElementRun {
    uint16_t run = 0;
    std::vector<uint8_t> element;
};
// The payload of encoding 15 with elements of `elementSize` bytes. Empty
// optional when a run is 0 or an element has another size.
std::optional<std::vector<uint8_t>> EncodeElementRuns(std::span<const ElementRun> runs,
                                                      uint16_t elementSize);

// The value count a record needs in its item count (the values, or the sum of
// the runs for encoding 15).
uint32_t ElementRunCount(std::span<const ElementRun> runs);

struct ChosenEncoding {
    uint8_t encoding = 11;
    std::vector<uint8_t> payload;
};
// The smallest payload among the encodings with a writer; on a tie the earlier
// of 11, 12, 1, 2, 4, 3, 6, 5, 8, 7, 9 (random-access encodings first).
// `randomAccessOnly` limits the choice to 11 and 12 (records written through
// StreamStore).
ChosenEncoding ChooseEncoding(std::span<const int32_t> values, bool randomAccessOnly = false);

}  // namespace tvl::builder
