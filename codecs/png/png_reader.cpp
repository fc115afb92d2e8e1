#include "codecs/png/png_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <smmintrin.h>
#define VELMORA_PNG_SSE41 1
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "codecs/png/png_common.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace detail {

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

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

constexpr size_t kHugePage = size_t(2) << 20;

// Asks for huge pages over the whole 2 MiB pages inside `bytes`: a buffer
// written front to back once otherwise costs a page fault every 4 KiB, which
// on large images took about as long as unfiltering them.
inline void AdviseHugePages([[maybe_unused]] uint8_t* bytes, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Uninitialised bytes; large blocks start on a huge page. The partial page at
// the end stays small: a huge one would be cleared whole for a few bytes.
inline ByteBuffer AllocateBytes(size_t size) {
    void* bytes = nullptr;
    if (size >= 2 * kHugePage) {
        if (posix_memalign(&bytes, kHugePage, size) != 0) bytes = nullptr;
        if (bytes) AdviseHugePages(static_cast<uint8_t*>(bytes), size);
    } else {
        bytes = std::malloc(std::max<size_t>(size, 1));
    }
    if (!bytes) throw std::bad_alloc();
    return ByteBuffer(static_cast<uint8_t*>(bytes));
}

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

}  // namespace detail

namespace {

using detail::Chunk;
using detail::ChunkKind;
using detail::CompressedData;
using detail::PngFrame;
using detail::PngHeader;
using detail::PngReaderState;

constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr int64_t kMaxBitmapPixels = 2147483647;
// Deflate cannot expand data by more than about 1032 to 1; rows longer than the
// compressed data could ever fill are refused before their buffers exist.
constexpr uint64_t kMaxInflateRatio = 1032;

ChunkKind LookupKind(const std::array<uint8_t, 4>& type) {
    for (size_t i = 0; i < detail::kChunkNames.size(); ++i) {
        if (i == size_t(ChunkKind::Unknown)) continue;
        if (std::memcmp(type.data(), detail::kChunkNames[i], 4) == 0) return ChunkKind(i);
    }
    return ChunkKind::Unknown;
}

bool IsLowerCase(uint8_t c) {
    return c >= 'a' && c <= 'z';
}
bool IsUpperCase(uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

// Reads a chunk's data into `data` and checks its CRC.
void ReadChunkRest(Stream& stream, Chunk& chunk, std::span<uint8_t> data) {
    if (!data.empty() && stream.Read(data) < data.size())
        throw PngError("Length exceeds stream length for " + std::string(chunk.KindName()) +
                       " chunk");
    std::array<uint8_t, 4> crcBytes{};  // missing bytes count as zero
    stream.Read(crcBytes);
    if (LoadBE32(crcBytes.data()) == detail::PngChunkCrc(chunk.type, data)) return;
    if (IsLowerCase(chunk.type[0])) {
        chunk.skipped = true;
        return;
    }
    throw PngError("CRC check failed for " + std::string(chunk.KindName()) + " chunk");
}

// Reads the next chunk into `chunk`; a damaged ancillary chunk comes back
// skipped. With `imageData`, IDAT payloads go there instead of the chunk buffer.
void FetchChunk(Stream& stream, Chunk& chunk, CompressedData* imageData = nullptr) {
    std::array<uint8_t, 8> head;
    if (stream.Read(head) < head.size())
        throw PngError("Unexpected end of stream when reading next chunk");
    chunk.length = LoadBE32(head.data());
    std::copy_n(head.begin() + 4, 4, chunk.type.begin());
    chunk.kind = LookupKind(chunk.type);
    chunk.skipped = false;
    const std::string name = chunk.KindName();
    if (chunk.length > kMaxChunkLength)
        throw PngError("Length exceed maximum for " + name + " chunk");
    if (chunk.kind == ChunkKind::IDAT && imageData) {
        uint8_t* data = imageData->Extend(
            chunk.length, [&] { return stream.Remaining(); }, name);
        ReadChunkRest(stream, chunk, {data, chunk.length});
        return;
    }
    if (chunk.length > chunk.buffer.size()) {
        // Checked before allocating, so a declared length alone cannot claim memory.
        if (int64_t(chunk.length) > stream.Remaining())
            throw PngError("Length exceeds stream length for " + name + " chunk");
        chunk.buffer = std::vector<uint8_t>(chunk.length);
    }
    ReadChunkRest(stream, chunk, {chunk.buffer.data(), chunk.length});
}

void RequireSupportedFormat(const PngHeader& header) {
    const unsigned depth = header.bitDepth;
    bool valid = false;
    switch (header.colorType) {
        case 0:
            valid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            break;
        case 3:
            valid = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case 2:
        case 4:
        case 6:
            valid = depth == 8 || depth == 16;
            break;
        default:
            break;
    }
    if (!valid)
        throw PngError("Invalid combination of color type " + std::to_string(header.colorType) +
                       " and bit depth " + std::to_string(depth));
}

// ---- chunk handlers -------------------------------------------------------

void HandlePalette(PngReaderState& s) {
    if (s.header.colorType != 3) return;
    if (s.hasPalette) throw PngError("Palette specified multiple times");
    s.hasPalette = true;
    s.palette.Clear();
    const auto data = s.chunk.Data();
    if (data.size() % 3 != 0) throw PngError("Invalid length for PLTE chunk");
    for (size_t i = 0; i < data.size(); i += 3) {
        s.palette.Add({uint16_t(data[i] * 257), uint16_t(data[i + 1] * 257),
                       uint16_t(data[i + 2] * 257), 65535});
    }
}

void HandleTransparency(PngReaderState& s) {
    const auto data = s.chunk.Data();
    // Only the sample's own bits of a key count: writers that store a key
    // scaled to 8 bits (255 for white at 1 bit) still mean that sample.
    const unsigned mask = s.header.bitDepth >= 16 ? 0xFFFF : (1u << s.header.bitDepth) - 1;
    switch (s.header.colorType) {
        case 0:
            // A key too short to hold a sample cannot match one: leave it out.
            if (data.size() < 2) return;
            s.key = {uint16_t(LoadBE16(data.data()) & mask), 0, 0};
            s.keyPresent = true;
            break;
        case 2:
            if (data.size() < 6) return;
            s.key = {uint16_t(LoadBE16(data.data()) & mask),
                     uint16_t(LoadBE16(data.data() + 2) & mask),
                     uint16_t(LoadBE16(data.data() + 4) & mask)};
            s.keyPresent = true;
            break;
        case 3: {
            const int count = s.hasPalette ? s.palette.Count() : 0;
            if (data.size() > size_t(count)) throw PngError("To much alpha values for palette");
            Palette updated;
            for (int i = 0; i < count; ++i) {
                Color16 entry = s.palette[i];
                if (size_t(i) < data.size()) entry.alpha = uint16_t(data[size_t(i)] * 257);
                updated.Add(entry);
            }
            s.palette = std::move(updated);
            break;
        }
        default:
            break;
    }
}

void HandlePhysicalSize(PngReaderState& s) {
    const auto data = s.chunk.Data();
    if (data.size() != 9) throw PngError("Invalid length for pHYs chunk");
    s.resolutionUnit = data[8] == 1 ? ResolutionUnit::PerCentimetre : ResolutionUnit::None;
    s.resolutionX = float(LoadBE32(data.data())) / 100.0f;
    s.resolutionY = float(LoadBE32(data.data() + 4)) / 100.0f;
}

// The payload is already in s.imageData (FetchChunk put it there).
void HandleImageData(PngReaderState& s) {
    if (s.imageDataStarted) return;
    s.imageDataStarted = true;
    if (s.frames.empty() || s.frames.back()->hasData) return;
    PngFrame& frame = *s.frames.back();
    if (frame.width != s.header.width || frame.height != s.header.height || frame.xOffset != 0 ||
        frame.yOffset != 0)
        throw PngError("Main frame must match the image dimensions");
    frame.hasData = true;
    s.defaultFrameIndex = int(s.frames.size()) - 1;
}

void HandleAnimationControl(PngReaderState& s) {
    const auto data = s.chunk.Data();
    if (data.size() < 8) throw PngError("Invalid length for acTL chunk");
    s.declaredFrameCount = LoadBE32(data.data());
    if (int32_t(s.declaredFrameCount) < 1) throw PngError("Invalid frame count");
    s.plays = LoadBE32(data.data() + 4);
    if (int32_t(s.plays) < 0) throw PngError("Invalid loop count");
}

void HandleFrameControl(PngReaderState& s) {
    if (s.declaredFrameCount == 0) return;
    if (s.frames.size() >= s.declaredFrameCount)
        throw PngError("Actual frame count exceed defined count");
    const auto data = s.chunk.Data();
    if (data.size() < 26) throw PngError("Invalid length for fcTL chunk");
    auto frame = std::make_unique<PngFrame>();
    frame->sequenceNumber = LoadBE32(data.data());
    frame->width = LoadBE32(data.data() + 4);
    frame->height = LoadBE32(data.data() + 8);
    frame->xOffset = LoadBE32(data.data() + 12);
    frame->yOffset = LoadBE32(data.data() + 16);
    frame->delayNumerator = LoadBE16(data.data() + 20);
    frame->delayDenominator = LoadBE16(data.data() + 22);
    if (frame->delayDenominator == 0) frame->delayDenominator = 100;
    frame->disposeOp = data[24];
    frame->blendOp = data[25];
    s.frames.push_back(std::move(frame));
}

void HandleFrameData(PngReaderState& s) {
    if (s.declaredFrameCount == 0) return;
    if (s.frames.empty()) throw PngError("Missing Frame Control chunk");
    const auto data = s.chunk.Data();
    if (data.size() < 4) throw PngError("Invalid length for fdAT chunk");
    PngFrame& frame = *s.frames.back();
    if (!frame.data) frame.data = std::make_shared<MemoryStream>();
    frame.hasData = true;
    frame.data->Write(data.subspan(4));
}

void HandleChunk(PngReaderState& s) {
    switch (s.chunk.kind) {
        case ChunkKind::IHDR:
            throw PngError("Second IHDR chunk found");
        case ChunkKind::PLTE:
            HandlePalette(s);
            break;
        case ChunkKind::tRNS:
            HandleTransparency(s);
            break;
        case ChunkKind::gAMA:
        case ChunkKind::sRGB:
            break;
        case ChunkKind::pHYs:
            HandlePhysicalSize(s);
            break;
        case ChunkKind::IDAT:
            HandleImageData(s);
            break;
        case ChunkKind::IEND:
            s.ended = true;
            break;
        case ChunkKind::acTL:
            HandleAnimationControl(s);
            break;
        case ChunkKind::fcTL:
            HandleFrameControl(s);
            break;
        case ChunkKind::fdAT:
            HandleFrameData(s);
            break;
        default:
            if (IsUpperCase(s.chunk.type[0]))
                throw PngError("Critical chunk " + s.chunk.TypeText() + " not recognized");
            break;
    }
}

// ---- inflate ----------------------------------------------------------------

// Inflates a zlib stream on demand, so output never exceeds what the rows ask for.
class Inflater {
public:
    explicit Inflater(std::span<const uint8_t> input) : input_(input) {
        const int result = inflateInit(&z_);
        if (result != Z_OK) throw Error(zError(result));
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills `out` completely, or raises zlib's error text; a stream that ends
    // before `out` is full is reported as the buffer error it amounts to.
    void ReadExact(std::span<uint8_t> out) {
        size_t filled = 0;
        while (filled < out.size()) {
            if (finished_) throw Error(zError(Z_BUF_ERROR));
            if (z_.avail_in == 0) Refill();
            const size_t want = std::min<size_t>(out.size() - filled, UINT_MAX);
            z_.next_out = out.data() + filled;
            z_.avail_out = uInt(want);
            const int result = inflate(&z_, Z_NO_FLUSH);
            filled += want - z_.avail_out;
            if (result == Z_STREAM_END) {
                finished_ = true;
            } else if (result != Z_OK) {
                throw Error(zError(result));
            }
        }
    }

private:
    void Refill() {
        const size_t part = std::min<size_t>(input_.size() - consumed_, UINT_MAX);
        z_.next_in = const_cast<Bytef*>(input_.data() + consumed_);
        z_.avail_in = uInt(part);
        consumed_ += part;
    }

    std::span<const uint8_t> input_;
    size_t consumed_ = 0;
    z_stream z_{};
    bool finished_ = false;
};

// ---- unfiltering ------------------------------------------------------------

uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return pb <= pc ? uint8_t(b) : uint8_t(c);
}

// The left neighbours are carried in locals, a pixel at a time, so that the
// loop does not wait on its own stores.
template <size_t Bpp>
void UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length) {
    std::array<unsigned, Bpp> left{}, upperLeft{};
    switch (filter) {
        case 1:
            for (size_t i = 0; i < length; i += Bpp)
                for (size_t k = 0; k < Bpp; ++k)
                    left[k] = row[i + k] = uint8_t(row[i + k] + left[k]);
            break;
        case 2:
            for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < length; i += Bpp)
                for (size_t k = 0; k < Bpp; ++k)
                    left[k] = row[i + k] = uint8_t(row[i + k] + ((left[k] + prev[i + k]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < length; i += Bpp) {
                for (size_t k = 0; k < Bpp; ++k) {
                    const unsigned above = prev[i + k];
                    left[k] = row[i + k] =
                        uint8_t(row[i + k] + Paeth(int(left[k]), int(above), int(upperLeft[k])));
                    upperLeft[k] = above;
                }
            }
            break;
        default:
            break;  // 0, and unknown types, leave the row as stored
    }
}

#if defined(__SSE2__)
// Three- and four-byte pixels, one pixel per vector with each byte in a 16-bit
// lane: Sub, Avg and Paeth depend on the pixel just decoded, so a row cannot
// be split across lanes, but the arithmetic of one pixel can.
template <size_t Bpp>
__m128i LoadPixel(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}

template <size_t Bpp>
void StorePixel(uint8_t* p, __m128i v) {
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(p, &bytes, Bpp);
}

template <size_t Bpp>
__m128i LoadBytes(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(int(v));
}

template <size_t Bpp>
void StoreBytes(uint8_t* p, __m128i v) {
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bytes, Bpp);
}

// Sub over four pixels at once: a running sum within the vector, then the
// last pixel of the previous block added to all four.
void UnfilterSub4(uint8_t* row, size_t length) {
    __m128i carry = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    for (; i < length; i += 4) {
        carry = _mm_add_epi8(LoadBytes<4>(row + i), carry);
        StoreBytes<4>(row + i, carry);
    }
}

__m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

#if defined(VELMORA_PNG_SSE41)
// Paeth again with the absolute value and the blend in one instruction each,
// for processors that have them; a third fewer instructions per pixel.
template <size_t Bpp>
__attribute__((target("sse4.1"))) void UnfilterPaethSse41(uint8_t* row, const uint8_t* prev,
                                                          size_t length) {
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    __m128i left = _mm_setzero_si128();
    __m128i upperLeft = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += Bpp) {
        const __m128i above = LoadPixel<Bpp>(prev + i);
        const __m128i aboveDiff = _mm_sub_epi16(above, upperLeft);  // b - c
        const __m128i pa = _mm_abs_epi16(aboveDiff);
        const __m128i rawPlusC = _mm_add_epi16(LoadPixel<Bpp>(row + i), upperLeft);
        const __m128i leftDiff = _mm_sub_epi16(left, upperLeft);  // a - c
        const __m128i pb = _mm_abs_epi16(leftDiff);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(leftDiff, aboveDiff));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), aboveDiff);
        const __m128i offset = _mm_blendv_epi8(leftDiff, bOrC, notA);
        left = _mm_and_si128(_mm_add_epi16(rawPlusC, offset), lowByte);
        StorePixel<Bpp>(row + i, left);
        upperLeft = above;
    }
}

bool HaveSse41() {
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

template <size_t Bpp>
bool UnfilterRowVector(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length) {
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    __m128i left = _mm_setzero_si128();
    switch (filter) {
        case 1:
            if constexpr (Bpp == 4) {
                UnfilterSub4(row, length);
                return true;
            }
            for (size_t i = 0; i < length; i += Bpp) {
                left = _mm_and_si128(_mm_add_epi16(LoadPixel<Bpp>(row + i), left), lowByte);
                StorePixel<Bpp>(row + i, left);
            }
            return true;
        case 3:
            // Bytes in 8-bit lanes: the rounded-up average less the carried-off
            // low bit is the floor average, and the sum wraps by itself.
            for (size_t i = 0; i < length; i += Bpp) {
                const __m128i above = LoadBytes<Bpp>(prev + i);
                const __m128i lowBit = _mm_and_si128(_mm_xor_si128(left, above), _mm_set1_epi8(1));
                const __m128i average = _mm_sub_epi8(_mm_avg_epu8(left, above), lowBit);
                left = _mm_add_epi8(LoadBytes<Bpp>(row + i), average);
                StoreBytes<Bpp>(row + i, left);
            }
            return true;
        case 4: {
#if defined(VELMORA_PNG_SSE41)
            if (HaveSse41()) {
                UnfilterPaethSse41<Bpp>(row, prev, length);
                return true;
            }
#endif
            __m128i upperLeft = _mm_setzero_si128();
            for (size_t i = 0; i < length; i += Bpp) {
                // The predictor less c is a - c, b - c or 0; everything but
                // a - c is known before the left pixel is, which keeps the
                // chain from one pixel to the next short.
                const __m128i above = LoadPixel<Bpp>(prev + i);
                const __m128i aboveDiff = _mm_sub_epi16(above, upperLeft);  // b - c
                const __m128i pa = Abs16(aboveDiff);
                const __m128i rawPlusC = _mm_add_epi16(LoadPixel<Bpp>(row + i), upperLeft);
                const __m128i leftDiff = _mm_sub_epi16(left, upperLeft);  // a - c
                const __m128i pb = Abs16(leftDiff);
                const __m128i pc = Abs16(_mm_add_epi16(leftDiff, aboveDiff));
                const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
                const __m128i bOrC = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), aboveDiff);
                const __m128i offset =
                    _mm_or_si128(_mm_andnot_si128(notA, leftDiff), _mm_and_si128(notA, bOrC));
                left = _mm_and_si128(_mm_add_epi16(rawPlusC, offset), lowByte);
                StorePixel<Bpp>(row + i, left);
                upperLeft = above;
            }
            return true;
        }
        default:
            return false;
    }
}
#endif

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length, size_t bpp) {
    // Whole pixels only; the supported formats guarantee it, the loops rely on it.
    if (length % bpp != 0) throw PngError("Invalid row length");
#if defined(__SSE2__)
    if (bpp == 4 && UnfilterRowVector<4>(filter, row, prev, length)) return;
    if (bpp == 3 && UnfilterRowVector<3>(filter, row, prev, length)) return;
#endif
    switch (bpp) {
        case 1:
            return UnfilterRow<1>(filter, row, prev, length);
        case 2:
            return UnfilterRow<2>(filter, row, prev, length);
        case 3:
            return UnfilterRow<3>(filter, row, prev, length);
        case 4:
            return UnfilterRow<4>(filter, row, prev, length);
        case 6:
            return UnfilterRow<6>(filter, row, prev, length);
        default:
            return UnfilterRow<8>(filter, row, prev, length);
    }
}

// ---- samples to pixels ------------------------------------------------------

struct PassGeometry {
    uint32_t startColumn, startRow, columnStep, rowStep;
};

constexpr PassGeometry kWholeImage = {0, 0, 1, 1};
constexpr std::array<PassGeometry, 7> kAdam7 = {{{0, 0, 8, 8},
                                                 {4, 0, 8, 8},
                                                 {0, 4, 4, 8},
                                                 {2, 0, 4, 4},
                                                 {0, 2, 2, 4},
                                                 {1, 0, 2, 2},
                                                 {0, 1, 1, 2}}};

uint32_t PassExtent(uint32_t size, uint32_t start, uint32_t step) {
    return size / step + (size % step > start ? 1 : 0);
}

// Bytes between a byte and its left neighbour for the filters.
size_t FilterDistance(const PngHeader& h) {
    static constexpr std::array<size_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    const size_t bytes = kChannels[h.colorType] * h.bitDepth / 8;
    return std::max<size_t>(bytes, 1);
}

uint64_t RowByteCount(const PngHeader& h, uint32_t columns) {
    static constexpr std::array<uint64_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits =
        detail::CheckedMul(detail::CheckedMul(columns, kChannels[h.colorType]), h.bitDepth);
    return (bits + 7) / 8;
}

// Writes `count` pixels at out[0], out[step], ...; the loop body is picked once a row.
template <class PixelAt>
void EmitPixels(uint32_t count, BgraPixel* out, size_t step, PixelAt pixelAt) {
    if (step == 1) {
        for (uint32_t i = 0; i < count; ++i) out[i] = pixelAt(i);
    } else {
        for (uint32_t i = 0; i < count; ++i) out[size_t(i) * step] = pixelAt(i);
    }
}

BgraPixel Grey(uint8_t g) {
    return {g, g, g, 255};
}

unsigned LowBitSample(const uint8_t* src, uint32_t index, unsigned depth) {
    const size_t bit = size_t(index) * depth;
    const unsigned shift = 8 - depth - unsigned(bit & 7);
    return (src[bit >> 3] >> shift) & ((1u << depth) - 1);
}

class RowConverter {
public:
    RowConverter(const PngReaderState& s, Bitmap& bitmap) : s_(s), bitmap_(bitmap) {
        if (s.header.colorType == 3) PreparePalette();
    }

    // Converts one unfiltered row of `count` samples into bitmap row `y`.
    void Convert(const uint8_t* src, uint32_t count, int32_t y, const PassGeometry& pass) {
        BgraPixel* out = bitmap_.ScanLine(y) + pass.startColumn;
        const size_t step = pass.columnStep;
        const unsigned depth = s_.header.bitDepth;
        switch (s_.header.colorType) {
            case 0:
                return ConvertGrey(src, count, out, step, depth);
            case 2:
                return ConvertRgb(src, count, out, step, depth);
            case 3:
                return ConvertPalette(src, count, y, pass, depth);
            case 4:
                if (depth == 8)
                    return EmitPixels(count, out, step, [&](uint32_t i) {
                        return WithAlpha(src[2 * i], src[2 * i], src[2 * i], src[2 * i + 1]);
                    });
                return EmitPixels(count, out, step, [&](uint32_t i) {
                    return WithAlpha(src[4 * i], src[4 * i], src[4 * i], src[4 * i + 2]);
                });
            default:
                if (depth == 8 && step == 1) return ConvertRgba8(src, count, out);
                if (depth == 8)
                    return EmitPixels(count, out, step, [&](uint32_t i) {
                        const uint8_t* p = src + 4 * size_t(i);
                        return WithAlpha(p[2], p[1], p[0], p[3]);
                    });
                return EmitPixels(count, out, step, [&](uint32_t i) {
                    const uint8_t* p = src + 8 * size_t(i);
                    return WithAlpha(p[4], p[2], p[0], p[6]);
                });
        }
    }

private:
    // The common case, a word at a time: swap red and blue, clear invisible pixels.
    static void ConvertRgba8(const uint8_t* src, uint32_t count, BgraPixel* out) {
        auto* dest = reinterpret_cast<uint8_t*>(out);
        size_t i = 0;
#if defined(__SSE2__)
        // Four pixels a step; the compiler's own vectorising of the loop below
        // shuffles bytes one at a time.
        const __m128i greenAlpha = _mm_set1_epi32(int(0xFF00FF00u));
        const __m128i lowByte = _mm_set1_epi32(0xFF);
        const __m128i alphaByte = _mm_set1_epi32(int(0xFF000000u));
        for (; i + 4 <= count; i += 4) {
            const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
            const __m128i bgra =
                _mm_or_si128(_mm_and_si128(rgba, greenAlpha),
                             _mm_or_si128(_mm_slli_epi32(_mm_and_si128(rgba, lowByte), 16),
                                          _mm_and_si128(_mm_srli_epi32(rgba, 16), lowByte)));
            const __m128i invisible =
                _mm_cmpeq_epi32(_mm_and_si128(rgba, alphaByte), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 4 * i),
                             _mm_andnot_si128(invisible, bgra));
        }
#endif
        for (; i < count; ++i) {
            const uint32_t rgba = LoadLE32(src + 4 * i);
            const uint32_t bgra =
                (rgba & 0xFF00FF00u) | ((rgba & 0xFFu) << 16) | ((rgba >> 16) & 0xFFu);
            StoreLE32(dest + 4 * i, rgba >> 24 == 0 ? 0 : bgra);
        }
    }

    static BgraPixel WithAlpha(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        return a == 0 ? TransparentPixel : BgraPixel{b, g, r, a};
    }

    void ConvertGrey(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
                     unsigned depth) const {
        const bool keyed = s_.keyPresent;
        const unsigned key = s_.key[0];
        if (depth == 8) {
            return EmitPixels(count, out, step, [&](uint32_t i) {
                return keyed && src[i] == key ? TransparentPixel : Grey(src[i]);
            });
        }
        if (depth == 16) {
            return EmitPixels(count, out, step, [&](uint32_t i) {
                return keyed && LoadBE16(src + 2 * size_t(i)) == key ? TransparentPixel
                                                                     : Grey(src[2 * i]);
            });
        }
        const unsigned scale = depth == 1 ? 255 : depth == 2 ? 85 : 17;
        EmitPixels(count, out, step, [&](uint32_t i) {
            const unsigned sample = LowBitSample(src, i, depth);
            return keyed && sample == key ? TransparentPixel : Grey(uint8_t(sample * scale));
        });
    }

    void ConvertRgb(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
                    unsigned depth) const {
        const bool keyed = s_.keyPresent;
        const auto& key = s_.key;
        if (depth == 8) {
            if (!keyed) {
                return EmitPixels(count, out, step, [&](uint32_t i) {
                    const uint8_t* p = src + 3 * size_t(i);
                    return BgraPixel{p[2], p[1], p[0], 255};
                });
            }
            return EmitPixels(count, out, step, [&](uint32_t i) {
                const uint8_t* p = src + 3 * size_t(i);
                if (p[0] == key[0] && p[1] == key[1] && p[2] == key[2]) return TransparentPixel;
                return BgraPixel{p[2], p[1], p[0], 255};
            });
        }
        EmitPixels(count, out, step, [&](uint32_t i) {
            const uint8_t* p = src + 6 * size_t(i);
            if (keyed && LoadBE16(p) == key[0] && LoadBE16(p + 2) == key[1] &&
                LoadBE16(p + 4) == key[2])
                return TransparentPixel;
            return BgraPixel{p[4], p[2], p[0], 255};
        });
    }

    void ConvertPalette(const uint8_t* src, uint32_t count, int32_t y, const PassGeometry& pass,
                        unsigned depth) {
        const int paletteSize = s_.hasPalette ? s_.palette.Count() : 0;
        const bool direct = bitmap_.DrawMode() == DrawMode::Replace;
        BgraPixel* out = bitmap_.ScanLine(y);
        for (uint32_t c = 0; c < count; ++c) {
            const unsigned index = depth == 8 ? src[c] : LowBitSample(src, c, depth);
            if (int(index) >= paletteSize)
                throw ImageError("Invalid palette index " + std::to_string(index));
            const uint32_t x = pass.startColumn + c * pass.columnStep;
            if (direct) {
                out[x] = lookup_[index];
            } else {
                bitmap_.SetColor(int32_t(x), y, s_.palette[int(index)]);
            }
        }
    }

    // In Replace mode the colour setter stores exactly Color16ToPixel of the entry.
    void PreparePalette() {
        const int size = s_.hasPalette ? std::min(s_.palette.Count(), 256) : 0;
        for (int i = 0; i < size; ++i) lookup_[size_t(i)] = Color16ToPixel(s_.palette[i]);
    }

    const PngReaderState& s_;
    Bitmap& bitmap_;
    std::array<BgraPixel, 256> lookup_{};
};

// ---- the image data ----------------------------------------------------------

// Hands out the image's filtered rows, each led by its filter-type byte. A row
// stays valid until the call after the one that returned it.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual uint8_t* Next(size_t size) = 0;
};

// Inflates row by row into two alternating buffers.
class InflatingRowSource final : public RowSource {
public:
    explicit InflatingRowSource(std::span<const uint8_t> compressed) : inflater_(compressed) {}

    uint8_t* Next(size_t size) override {
        std::vector<uint8_t>& buffer = buffers_[turn_];
        turn_ ^= 1;
        if (buffer.size() < size) buffer.resize(size);
        inflater_.ReadExact({buffer.data(), size});
        return buffer.data();
    }

private:
    Inflater inflater_;
    std::array<std::vector<uint8_t>, 2> buffers_;
    int turn_ = 0;
};

// Rows out of image data inflated in one go.
class BufferedRowSource final : public RowSource {
public:
    BufferedRowSource(detail::ByteBuffer data, size_t size) : data_(std::move(data)), size_(size) {}

    uint8_t* Next(size_t size) override {
        if (size > size_ - position_) throw Error(zError(Z_BUF_ERROR));
        uint8_t* row = data_.get() + position_;
        position_ += size;
        return row;
    }

private:
    detail::ByteBuffer data_;
    size_t size_;
    size_t position_ = 0;
};

// Larger images are inflated row by row, so memory beyond the bitmap stays
// within a fixed bound however large the image.
constexpr uint64_t kMaxWholeInflate = 64u << 20;

struct LibdeflateFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates everything at once with libdeflate, which is about twice as fast as
// zlib. Anything short of a clean, exactly sized result returns null, and zlib
// then decodes row by row, so outcomes and messages are zlib's in every case.
detail::ByteBuffer InflateWhole(std::span<const uint8_t> compressed, uint64_t rawSize,
                                uint64_t mostInflatable) {
    if (rawSize == 0 || rawSize > kMaxWholeInflate || rawSize > mostInflatable) return nullptr;
    // Only the full 32 KiB window: zlib's row by row inflate refuses distances
    // beyond a smaller declared window, and so must this path.
    if (compressed.size() < 2 || (compressed[0] & 0xF0) != 0x70) return nullptr;
    std::unique_ptr<libdeflate_decompressor, LibdeflateFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return nullptr;
    detail::ByteBuffer raw = detail::AllocateBytes(size_t(rawSize));
    size_t consumed = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor.get(), compressed.data(), compressed.size(),
                                      raw.get(), size_t(rawSize), &consumed, &produced);
    if (result != LIBDEFLATE_SUCCESS || produced != rawSize) return nullptr;
    return raw;
}

std::span<const PassGeometry> PassesOf(const PngHeader& h) {
    return h.interlaceMethod == 1 ? std::span<const PassGeometry>(kAdam7)
                                  : std::span<const PassGeometry>(&kWholeImage, 1);
}

// The inflated size of all passes: each row plus its filter-type byte.
uint64_t RawImageSize(const PngHeader& h) {
    uint64_t total = 0;
    for (const PassGeometry& pass : PassesOf(h)) {
        const uint32_t columns = PassExtent(h.width, pass.startColumn, pass.columnStep);
        const uint32_t rows = PassExtent(h.height, pass.startRow, pass.rowStep);
        if (columns == 0 || rows == 0) continue;
        total += detail::CheckedMul(RowByteCount(h, columns) + 1, rows);
    }
    return total;
}

void DecodeImageData(PngReaderState& s, Bitmap& bitmap, unsigned rowShift) {
    const PngHeader& h = s.header;
    const uint64_t bitmapHeight = (uint64_t(h.height) + (uint64_t(1) << rowShift) - 1) >> rowShift;
    // Both sides below 2^32: the product fits in 64 bits.
    if (uint64_t(h.width) * bitmapHeight > uint64_t(kMaxBitmapPixels))
        throw OutOfMemoryError("Image too big");
    bitmap.SetSize(int32_t(h.width), int32_t(bitmapHeight));
    detail::AdviseHugePages(bitmap.PixelData(), bitmap.ByteCount());
    bitmap.SetResolutionUnit(s.resolutionUnit);
    bitmap.SetResolution(s.resolutionX, s.resolutionY);

    const std::span<const uint8_t> compressed = s.imageData.View();
    const uint64_t mostInflatable = detail::CheckedMul(compressed.size(), kMaxInflateRatio) + 1024;
    const uint64_t rawSize = RawImageSize(h);
    std::unique_ptr<RowSource> source;
    if (auto raw = InflateWhole(compressed, rawSize, mostInflatable)) {
        source = std::make_unique<BufferedRowSource>(std::move(raw), size_t(rawSize));
        // Gone before the rows fill the bitmap: the peak holds two of the three.
        s.imageData.Release();
    } else {
        source = std::make_unique<InflatingRowSource>(compressed);
    }

    RowConverter converter(s, bitmap);
    const size_t distance = FilterDistance(h);
    const uint32_t keepMask = (uint32_t(1) << rowShift) - 1;
    std::vector<uint8_t> zeroRow;
    for (const PassGeometry& pass : PassesOf(h)) {
        const uint32_t columns = PassExtent(h.width, pass.startColumn, pass.columnStep);
        const uint32_t rows = PassExtent(h.height, pass.startRow, pass.rowStep);
        if (columns == 0 || rows == 0) continue;
        const uint64_t rowBytes = RowByteCount(h, columns);
        // Refused before any buffer exists: the data cannot fill even one row.
        if (rowBytes + 1 > mostInflatable) throw Error(zError(Z_BUF_ERROR));
        zeroRow.assign(size_t(rowBytes), 0);
        const uint8_t* previous = zeroRow.data();
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* current = source->Next(size_t(rowBytes) + 1);
            Unfilter(current[0], current + 1, previous, size_t(rowBytes), distance);
            previous = current + 1;
            const uint32_t y = pass.startRow + r * pass.rowStep;
            if ((y & keepMask) != 0) continue;
            converter.Convert(current + 1, columns, int32_t(y >> rowShift), pass);
        }
    }
}

}  // namespace

// ---- PngReader ----------------------------------------------------------------

PngReader::PngReader() : state_(std::make_unique<PngReaderState>()) {}
PngReader::~PngReader() = default;

int PngReader::FrameCount() const {
    return int(state_->frames.size());
}
int PngReader::DefaultFrameIndex() const {
    return state_->defaultFrameIndex;
}

bool PngReader::Probe(Stream& stream) {
    PngReaderState& s = *state_;
    s.headerRead = false;
    try {
        std::array<uint8_t, 8> signature;
        if (stream.Read(signature) < signature.size() || signature != detail::kPngSignature)
            return false;
        FetchChunk(stream, s.chunk);
        if (s.chunk.skipped || s.chunk.kind != ChunkKind::IHDR) return false;
        std::array<uint8_t, 13> bytes{};
        std::copy_n(s.chunk.buffer.begin(), std::min<size_t>(s.chunk.length, bytes.size()),
                    bytes.begin());
        PngHeader& h = s.header;
        h.width = LoadBE32(bytes.data());
        h.height = LoadBE32(bytes.data() + 4);
        h.bitDepth = bytes[8];
        h.colorType = bytes[9];
        h.compressionMethod = bytes[10];
        h.filterMethod = bytes[11];
        h.interlaceMethod = bytes[12];
        s.headerRead = h.width > 0 && h.height > 0 && h.compressionMethod == 0 &&
                       h.filterMethod == 0 && h.interlaceMethod <= 1;
        return s.headerRead;
    } catch (const Error&) {
        return false;
    }
}

void PngReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    PngReaderState& s = *state_;
    if (!s.headerRead) throw ImageError("Wrong image format");
    RequireSupportedFormat(s.header);

    unsigned rowShift = 0;
    if (draftMinHeight_ > 0) {
        for (uint32_t h = s.header.height; h / 2 >= uint32_t(draftMinHeight_) && rowShift < 8;
             h /= 2)
            ++rowShift;
    }
    bitmap.CheckHeaderSize(s.header.width,
                           (int64_t(s.header.height) + (1 << rowShift) - 1) >> rowShift);

    s.hasPalette = false;
    s.palette.Clear();
    s.frames.clear();
    s.defaultFrameIndex = -1;
    s.resolutionUnit = ResolutionUnit::None;
    s.resolutionX = s.resolutionY = 1.0f;
    s.ended = false;
    s.imageData.Reset();
    s.imageDataStarted = false;

    // The compressed data go with this decode, whatever happens.
    struct ReleaseImageData {
        PngReaderState& s;
        ~ReleaseImageData() { s.imageData.Reset(); }
    } release{s};

    while (!s.ended) {
        FetchChunk(stream, s.chunk, &s.imageData);
        if (!s.chunk.skipped) HandleChunk(s);
    }
    if (!s.imageData.Present()) throw PngError("Missing image data");
    DecodeImageData(s, bitmap, rowShift);
}

ImageHeaderInfo PngReader::ReadHeaderInfo(Stream& stream) {
    ImageHeaderInfo info;
    std::array<uint8_t, 8> signature;
    if (stream.Read(signature) < signature.size() || signature != detail::kPngSignature)
        return info;
    std::array<uint8_t, 8> head;
    if (stream.Read(head) < head.size()) return info;
    if (LoadBE32(head.data()) < 13 || std::memcmp(head.data() + 4, "IHDR", 4) != 0) return info;
    std::array<uint8_t, 13> bytes;
    if (stream.Read(bytes) < bytes.size()) return info;
    info.Width = int32_t(LoadBE32(bytes.data()));
    info.Height = int32_t(LoadBE32(bytes.data() + 4));
    const int32_t depth = bytes[8];
    const int32_t type = bytes[9];
    switch (type % 4) {
        case 0:
        case 3:
            info.ColorDepth = std::min(depth, 8);
            break;
        case 2:
            info.ColorDepth = 3 * depth;
            break;
        default:
            break;
    }
    if (type & 4) info.AlphaDepth = depth;
    return info;
}

PngReader::Draft PngReader::ReadDraft(Stream& stream, int32_t /*widthHint*/, int32_t heightHint) {
    PngReader reader;
    reader.SetDraftMinHeight(heightHint);
    Draft draft;
    draft.bitmap = std::make_unique<Bitmap>();
    draft.bitmap->LoadFromStream(stream, reader);
    draft.fullWidth = reader.state_->header.width;
    draft.fullHeight = reader.state_->header.height;
    return draft;
}

}  // namespace velmora
