#include "codecs/png_common.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "platform/errors.h"

namespace velmora::detail {

uint64_t CheckedMul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) throw PngError("Image too big");
    return a * b;
}

uint32_t PngChunkCrc(std::span<const uint8_t, 4> type, std::span<const uint8_t> data) {
    uLong crc = crc32(0L, type.data(), uInt(type.size()));
    // crc32 takes at most UINT_MAX bytes per call, and must never see a null
    // buffer: it would answer its initial value.
    for (size_t done = 0; done < data.size();) {
        const size_t part = std::min<size_t>(data.size() - done, UINT_MAX);
        crc = crc32(crc, data.data() + done, uInt(part));
        done += part;
    }
    return uint32_t(crc);
}

}  // namespace velmora::detail
