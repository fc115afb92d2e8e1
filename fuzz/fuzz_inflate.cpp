// The deflate decoder and the two-thread inflate against zlib: whatever they
// accept, zlib must decode to the same bytes.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/png/deflate_decoder.h"
#include "codecs/png/split_inflate.h"

using namespace velmora::detail;

namespace {

constexpr size_t kMostOutput = size_t(256) << 10;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// zlib's first `wanted` bytes of the stream, as the row-by-row reader takes them;
// empty when zlib fails first. `raw`: deflate alone, no header or checksum.
std::vector<uint8_t> ZlibPrefix(const uint8_t* data, size_t size, size_t wanted, bool raw) {
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) return {};
    std::vector<uint8_t> out(wanted);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(wanted);
    int result = Z_OK;
    while (z.avail_out > 0 && result == Z_OK) result = inflate(&z, Z_NO_FLUSH);
    const bool ok = z.avail_out == 0 && (result == Z_OK || result == Z_STREAM_END);
    inflateEnd(&z);
    if (!ok) out.clear();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::span<const uint8_t> deflate(data + 2, size - 2);

    std::vector<uint8_t> bytes(kMostOutput);
    size_t produced = 0;
    auto decoder = std::make_unique<DeflateDecoder>(deflate, 0);
    DeflateDecoder::Status status;
    while ((status = decoder->DecodeBlock(bytes.data(), produced, bytes.size())) ==
           DeflateDecoder::Status::BlockDone) {
    }

    // The same stream with a window of marks before it: no mark may be copied.
    std::vector<uint16_t> marked(kDeflateWindow + kMostOutput);
    for (size_t i = 0; i < kDeflateWindow; ++i) marked[i] = uint16_t(kWindowMark + i);
    size_t markedEnd = kDeflateWindow;
    auto markedDecoder = std::make_unique<DeflateDecoder>(deflate, 0);
    DeflateDecoder::Status markedStatus;
    while ((markedStatus = markedDecoder->DecodeBlock(marked.data(), markedEnd, marked.size())) ==
           DeflateDecoder::Status::BlockDone) {
    }

    if (status == DeflateDecoder::Status::StreamDone) {
        Require(markedStatus == DeflateDecoder::Status::StreamDone);
        Require(markedEnd - kDeflateWindow == produced);
        for (size_t i = 0; i < produced; ++i) Require(marked[kDeflateWindow + i] == bytes[i]);
        const std::vector<uint8_t> reference =
            ZlibPrefix(deflate.data(), deflate.size(), produced, true);
        Require(reference.size() == produced);
        Require(std::equal(reference.begin(), reference.end(), bytes.begin()));
    }

    // Split as if it were large, at the size the data claims in its last bytes.
    const size_t claimed = produced != 0 ? produced : (size >= 4 ? data[size - 1] * 4099u : 0);
    if (claimed != 0 && claimed <= kMostOutput) {
        if (const auto split = InflateInTwo({data, size}, claimed, {}, 0)) {
            const std::vector<uint8_t> reference = ZlibPrefix(data, size, claimed, false);
            Require(reference.size() == claimed);
            Require(split->firstSize + split->secondSize == claimed);
            Require(std::memcmp(reference.data(), split->first.get(), split->firstSize) == 0);
            if (split->secondSize != 0)
                Require(std::memcmp(reference.data() + split->firstSize, split->second.get(),
                                    split->secondSize) == 0);
        }
    }
    return 0;
}
