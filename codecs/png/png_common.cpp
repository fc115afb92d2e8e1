#include "codecs/png/png_common.h"

#include <libdeflate.h>

#include <limits>

#include "platform/errors.h"

namespace velmora::detail {

uint64_t CheckedMul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) throw PngError("Image too big");
    return a * b;
}

// libdeflate's CRC-32 is the same function as zlib's, several times faster on
// large IDAT chunks (carry-less multiply where the processor has it).
uint32_t PngChunkCrc(std::span<const uint8_t, 4> type, std::span<const uint8_t> data) {
    const uint32_t crc = libdeflate_crc32(0, type.data(), type.size());
    return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace velmora::detail
