/*
 * Writes the renderer child's answers to its parent: a fixed Reply header first, then the message,
 * size or pixels that belong to it. A failed write ends the process, so the senders have no result
 * to check.
 */
#include "codecs/svg/renderer_replies.h"

#include <algorithm>
#include <cstdlib>

#include "platform/memory.h"
#include "platform/parent_channel.h"

namespace velmora::renderer_replies {

using namespace svg_protocol;

namespace {

constexpr size_t kChunk = size_t(1) << 20;

}  // namespace

bool ReadAll(void* data, size_t size) {
    return ReadFromParent({static_cast<uint8_t*>(data), size});
}

void WriteAll(const void* data, size_t size) {
    if (!WriteToParent({static_cast<const uint8_t*>(data), size})) std::_Exit(0);
}

void SendFailure(Status status, const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    const size_t length = std::min(line.size(), kMaxMessage);
    const Reply reply{status, uint32_t(length)};
    WriteAll(&reply, sizeof reply);
    WriteAll(line.data(), length);
}

void SendNaturalSize(const NaturalSize& size) {
    const Reply reply{Status::Ok, sizeof(NaturalSize)};
    WriteAll(&reply, sizeof reply);
    WriteAll(&size, sizeof size);
}

void SendPixels(uint8_t* pixels, size_t size) {
    // The pixel byte count is not sent, so the receiver has to know it already.
    const Reply reply{Status::Ok, 0};
    WriteAll(&reply, sizeof reply);
    for (size_t at = 0; at < size; at += kChunk) {
        // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5.
        const size_t length = std::min(kChunk, size - at);
        WriteAll(pixels + at, length);
        ReleasePages(pixels + at, length);
    }
}

}  // namespace velmora::renderer_replies
