#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/png/png_buffer.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "platform/stream.h"

// The chunk loop of the PNG reader and the state its chunks fill.
namespace velmora::detail {

enum class ChunkKind {
    IHDR,
    cHRM,
    gAMA,
    sBIT,
    PLTE,
    bKGD,
    hIST,
    tRNS,
    oFFs,
    pHYs,
    IDAT,
    tIME,
    sCAL,
    tEXt,
    zTXt,
    IEND,
    sRGB,
    iCCP,
    iTXt,
    sPLT,
    Unknown,
    acTL,
    fcTL,
    fdAT
};

// Unrecognised types are all named "Unkn" in messages.
constexpr std::array<const char*, 24> kChunkNames = {
    "IHDR", "cHRM", "gAMA", "sBIT", "PLTE", "bKGD", "hIST", "tRNS", "oFFs", "pHYs", "IDAT", "tIME",
    "sCAL", "tEXt", "zTXt", "IEND", "sRGB", "iCCP", "iTXt", "sPLT", "Unkn", "acTL", "fcTL", "fdAT"};

// One fcTL chunk and the frame data that follow it.
struct PngFrame {
    uint32_t sequenceNumber = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    uint16_t delayNumerator = 0;
    uint16_t delayDenominator = 0;
    uint8_t disposeOp = 0;
    uint8_t blendOp = 0;
    std::shared_ptr<MemoryStream> data;  // fdAT payloads
    bool hasData = false;                // fdAT seen, or the IDAT data are this frame's
};

// The IDAT payloads, read straight into one buffer whose pages are touched
// only as they fill.
class CompressedData {
public:
    bool Present() const { return present_; }
    std::span<const uint8_t> View() const { return {bytes_.get(), size_}; }

    // Room for `count` more bytes at the end; `remaining` answers how many
    // bytes the stream still holds, asked only when the buffer must grow.
    template <class Remaining>
    uint8_t* Extend(size_t count, Remaining remaining, const std::string& chunkName) {
        present_ = true;
        if (count > capacity_ - size_) Grow(count, remaining(), chunkName);
        uint8_t* end = bytes_.get() + size_;
        size_ += count;
        return end;
    }

    void Release() {
        bytes_.reset();
        size_ = capacity_ = 0;
    }
    void Reset() {
        Release();
        present_ = false;
    }

private:
    // A whole file's worth at once is the usual case: no later copies.
    static constexpr uint64_t kGrowthStep = 256u << 20;

    void Grow(size_t count, int64_t remaining, const std::string& chunkName) {
        if (remaining < 0 || uint64_t(count) > uint64_t(remaining))
            throw PngError("Length exceeds stream length for " + chunkName + " chunk");
        const uint64_t want = std::max<uint64_t>({count, capacity_, kGrowthStep});
        const size_t capacity = size_ + size_t(std::min<uint64_t>(want, uint64_t(remaining)));
        ByteBuffer grown = AllocateBytes(capacity);
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }

    ByteBuffer bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool present_ = false;
};

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colorType = 0;
    uint8_t compressionMethod = 0;
    uint8_t filterMethod = 0;
    uint8_t interlaceMethod = 0;
};

struct Chunk {
    uint32_t length = 0;
    std::array<uint8_t, 4> type{};
    ChunkKind kind = ChunkKind::Unknown;
    std::vector<uint8_t> buffer;  // grows to the largest chunk, never shrinks
    bool skipped = false;

    std::span<const uint8_t> Data() const { return {buffer.data(), length}; }
    std::string TypeText() const { return std::string(type.begin(), type.end()); }
    const char* KindName() const { return kChunkNames[size_t(kind)]; }
};

struct PngReaderState {
    Chunk chunk;
    PngHeader header;
    bool headerRead = false;

    bool hasPalette = false;
    Palette palette;

    bool keyPresent = false;
    std::array<uint16_t, 3> key{};  // grey in [0]; red, green, blue for RGB

    ResolutionUnit resolutionUnit = ResolutionUnit::None;
    float resolutionX = 1.0f;
    float resolutionY = 1.0f;

    CompressedData imageData;
    bool imageDataStarted = false;

    uint32_t declaredFrameCount = 0;
    uint32_t plays = 0;
    std::vector<std::unique_ptr<PngFrame>> frames;
    int defaultFrameIndex = -1;

    bool ended = false;
};

// Reads the next chunk into `chunk`; a damaged ancillary chunk comes back
// skipped. With `imageData`, IDAT payloads go there instead of the chunk buffer.
void FetchChunk(Stream& stream, Chunk& chunk, CompressedData* imageData = nullptr);
// "Invalid combination of color type ... and bit depth ..." for what PNG does not allow.
void RequireSupportedFormat(const PngHeader& header);
// Takes the current chunk into the state; a second IHDR or an unknown critical chunk fails.
void HandleChunk(PngReaderState& s);

}  // namespace velmora::detail
