#include "codecs/webp/webp_container.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

constexpr uint32_t kAnimationFlag = 0x02;
constexpr uint32_t kVp8xSize = 10;
constexpr uint32_t kAnimSize = 6;
constexpr uint32_t kAnmfHeaderSize = 16;
// A writer puts a handful of chunks (ICC profile, animation header, metadata)
// before the first frame; millions of tiny junk chunks would each cost a seek and
// a read, seconds for a file of some tens of MB.
constexpr int kMaxChunksWalked = 1024;

[[noreturn]] void Corrupted() {
    throw ImageError("Corrupted WebP animation");
}

uint32_t LoadLE24(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

bool TagIs(const uint8_t* tag, const char* name) {
    return std::memcmp(tag, name, 4) == 0;
}

struct Chunk {
    std::array<uint8_t, 4> tag{};
    int64_t payload = 0;  // stream position of the payload
    uint32_t size = 0;
    int64_t Next() const { return payload + size + (size & 1); }
    bool Is(const char* name) const { return TagIs(tag.data(), name); }
};

// Chunks in [position, end); each must lie inside it (a missing final pad byte is forgiven).
class ChunkReader {
public:
    ChunkReader(Stream& stream, int64_t position, int64_t end)
        : stream_(stream), position_(position), end_(end) {}

    bool AtEnd() const { return position_ + 8 > end_; }

    Chunk Next() {
        if (++walked_ > kMaxChunksWalked)
            throw ImageError("Corrupted WebP animation (more than " +
                             std::to_string(kMaxChunksWalked) + " chunks before its first frame)");
        std::array<uint8_t, 8> header{};
        stream_.Seek(position_);
        if (AtEnd() || stream_.Read(header) != header.size()) Corrupted();
        Chunk chunk;
        std::memcpy(chunk.tag.data(), header.data(), 4);
        chunk.payload = position_ + 8;
        chunk.size = LoadLE32(header.data() + 4);
        if (chunk.size > end_ - chunk.payload) Corrupted();
        position_ = chunk.Next();
        return chunk;
    }

private:
    Stream& stream_;
    int64_t position_;
    int64_t end_;
    int walked_ = 0;
};

std::vector<uint8_t> ReadBytes(Stream& stream, int64_t position, size_t count) {
    std::vector<uint8_t> bytes(count);
    stream.Seek(position);
    if (stream.Read(bytes) != count) Corrupted();
    return bytes;
}

// The end of the RIFF container, which must lie inside the stream.
int64_t ContainerEnd(Stream& stream, int64_t start) {
    const std::vector<uint8_t> head = ReadBytes(stream, start, 12);
    const int64_t end = start + 8 + int64_t(LoadLE32(head.data() + 4));
    if (!TagIs(head.data(), "RIFF") || !TagIs(head.data() + 8, "WEBP") || end > stream.Size())
        Corrupted();
    return end;
}

// The picture chunks of a frame: "ALPH" then "VP8 ", or "VP8L" (an alpha chunk before it
// is ignored, VP8L carries its own); chunks after the picture are ignored.
std::vector<uint8_t> ReadPicture(Stream& stream, int64_t begin, int64_t end) {
    ChunkReader chunks(stream, begin, end);
    std::optional<Chunk> alpha;
    while (!chunks.AtEnd()) {
        const Chunk chunk = chunks.Next();
        if (chunk.Is("ALPH") && !alpha) {
            alpha = chunk;
        } else if (chunk.Is("VP8L")) {
            return ReadBytes(stream, chunk.payload - 8, size_t(chunk.size) + 8);
        } else if (chunk.Is("VP8 ")) {
            const int64_t from = alpha ? alpha->payload - 8 : chunk.payload - 8;
            return ReadBytes(stream, from, size_t(chunk.payload + chunk.size - from));
        } else {
            Corrupted();
        }
    }
    Corrupted();
}

}  // namespace

bool IsAnimatedWebP(Stream& stream) {
    const int64_t start = stream.Position();
    std::array<uint8_t, 24> head{};
    const size_t got = stream.Read(head);
    stream.Seek(start);
    return got == head.size() && TagIs(head.data(), "RIFF") && TagIs(head.data() + 8, "WEBP") &&
           TagIs(head.data() + 12, "VP8X") && (head[20] & kAnimationFlag) != 0;
}

WebPFirstFrame ReadFirstWebPFrame(Stream& stream) {
    const int64_t start = stream.Position();
    ChunkReader chunks(stream, start + 12, ContainerEnd(stream, start));

    const Chunk vp8x = chunks.Next();
    if (!vp8x.Is("VP8X") || vp8x.size < kVp8xSize) Corrupted();
    const std::vector<uint8_t> header = ReadBytes(stream, vp8x.payload, kVp8xSize);
    WebPFirstFrame frame;
    frame.canvasWidth = int32_t(LoadLE24(header.data() + 4) + 1);
    frame.canvasHeight = int32_t(LoadLE24(header.data() + 7) + 1);

    // The animation header comes before the frames.
    bool haveAnim = false;
    while (true) {
        const Chunk chunk = chunks.Next();
        if (chunk.Is("ANIM")) {
            if (chunk.size < kAnimSize) Corrupted();
            haveAnim = true;
        } else if (chunk.Is("ANMF")) {
            if (!haveAnim || chunk.size < kAnmfHeaderSize) Corrupted();
            const std::vector<uint8_t> anmf = ReadBytes(stream, chunk.payload, kAnmfHeaderSize);
            frame.x = int32_t(LoadLE24(anmf.data()) * 2);
            frame.y = int32_t(LoadLE24(anmf.data() + 3) * 2);
            frame.picture =
                ReadPicture(stream, chunk.payload + kAnmfHeaderSize, chunk.payload + chunk.size);
            return frame;
        }
    }
}

}  // namespace velmora
