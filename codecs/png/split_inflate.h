#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "codecs/png/png_buffer.h"

// Inflating one zlib stream on two threads at once.
namespace velmora::detail {

// Inflated data in two pieces, the second (possibly empty) right after the first.
struct InflatedData {
    ByteBuffer first;
    size_t firstSize = 0;
    ByteBuffer second;
    size_t secondSize = 0;
    size_t doneAhead = 0;  // what the work while waiting returned

    // Data in one piece, nothing done ahead.
    static InflatedData Whole(ByteBuffer data, size_t size) {
        return {std::move(data), size, nullptr, 0, 0};
    }
};

// Work on the first piece for this thread while the helper finishes the second, until
// `helperDone`; returns how far it got, for InflatedData::doneAhead. It may change the
// piece's bytes: the caller takes the data only as the work left them.
using WorkWhileWaiting =
    std::function<size_t(std::span<uint8_t> first, const std::atomic<bool>& helperDone)>;

// Less data than this is not worth a hand-over to the helper.
inline constexpr size_t kLeastSplitSize = size_t(2) << 20;

// Inflates a zlib stream of exactly `rawSize` bytes here and on the helper thread at
// once: the helper starts at a block near the middle of the stream, decoding what it
// copies from the unknown first half as marks, which are filled in when this thread
// arrives at that block. Empty wherever that does not work out, bad data included: the
// caller then inflates another way, which also gives the errors.
std::optional<InflatedData> InflateInTwo(std::span<const uint8_t> zlibStream, size_t rawSize,
                                         const WorkWhileWaiting& whileWaiting = {},
                                         size_t leastSize = kLeastSplitSize);

}  // namespace velmora::detail
