/*
 * Reads PNG chunks one at a time and folds each into the shared reader state. The caller
 * alternates FetchChunk, which checks length and CRC, with HandleChunk, which dispatches on the
 * kind, and leaves out chunks marked skipped. The header must be filled first, because the
 * handlers take colour type, bit depth and size from it. Chunk order matters too: tRNS changes a
 * palette that PLTE has already filled, fcTL and fdAT count only after acTL, and the first IDAT
 * belongs to the last frame announced before it.
 */
#include "codecs/png/png_chunks.h"

#include "codecs/png/png_common.h"
#include "platform/endian.h"

namespace velmora::detail {

namespace {

constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// The index into kChunkNames doubles as the enum value, so the two lists must keep the same order.
ChunkKind LookupKind(const std::array<uint8_t, 4>& type) {
    for (size_t i = 0; i < kChunkNames.size(); ++i) {
        if (i == size_t(ChunkKind::Unknown)) continue;
        if (std::memcmp(type.data(), kChunkNames[i], 4) == 0) return ChunkKind(i);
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
    // A chunk without data, such as IEND, goes straight to its CRC.
    if (!data.empty() && stream.Read(data) < data.size())
        throw PngError("Length exceeds stream length for " + std::string(chunk.KindName()) +
                       " chunk");
    std::array<uint8_t, 4> crcBytes{};  // missing bytes count as zero
    stream.Read(crcBytes);
    if (LoadBE32(crcBytes.data()) == PngChunkCrc(chunk.type, data)) return;
    // A lower-case first letter marks an ancillary chunk, which the image can be decoded without,
    // so damage only drops it. In a critical chunk the same damage ends the read.
    if (IsLowerCase(chunk.type[0])) {
        chunk.skipped = true;
        return;
    }
    throw PngError("CRC check failed for " + std::string(chunk.KindName()) + " chunk");
}

// ---- chunk handlers -------------------------------------------------------

void HandlePalette(PngReaderState& s) {
    // Only colour type 3 looks its pixels up in a palette. For other types PLTE is ignored before
    // any check, even if repeated or malformed.
    if (s.header.colorType != 3) return;
    if (s.hasPalette) throw PngError("Palette specified multiple times");
    s.hasPalette = true;
    s.palette.Clear();
    const auto data = s.chunk.Data();
    if (data.size() % 3 != 0) throw PngError("Invalid length for PLTE chunk");
    for (size_t i = 0; i < data.size(); i += 3) {
        // Multiplying by 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128 becomes
        // 32896. Entries start opaque, and a later tRNS may lower their alpha.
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
            // Without a palette the count is 0, so any alpha value at all is refused below.
            const int count = s.hasPalette ? s.palette.Count() : 0;
            if (data.size() > size_t(count)) throw PngError("To much alpha values for palette");
            Palette updated;
            for (int i = 0; i < count; ++i) {
                Color16 entry = s.palette[i];
                // Fewer alphas than entries is allowed: with 4 entries and 2 alphas, entries 2 and
                // 3 keep the alpha they had.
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
    // Unit 1 means pixels per metre, so dividing by 100 gives pixels per centimetre: 2835 becomes
    // 28.35. Without a unit the values still give the pixel aspect ratio.
    s.resolutionX = float(LoadBE32(data.data())) / 100.0f;
    s.resolutionY = float(LoadBE32(data.data() + 4)) / 100.0f;
}

// The payload is already in s.imageData (FetchChunk put it there).
void HandleImageData(PngReaderState& s) {
    // Only the first IDAT settles which frame the main image is; later ones just continue its
    // data.
    if (s.imageDataStarted) return;
    s.imageDataStarted = true;
    // With no fcTL before the image data, the main image is not part of the animation and
    // defaultFrameIndex keeps its value.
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
    // The signed cast refuses counts above 2^31 - 1 together with 0, as they turn negative. A loop
    // count of 0 passes below, since it means endless play.
    if (int32_t(s.declaredFrameCount) < 1) throw PngError("Invalid frame count");
    s.plays = LoadBE32(data.data() + 4);
    if (int32_t(s.plays) < 0) throw PngError("Invalid loop count");
}

void HandleFrameControl(PngReaderState& s) {
    // Without an earlier acTL the file is read as a still image, and its frame chunks are ignored.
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
    // APNG defines a zero denominator as 100, so a numerator of 5 means 5/100 of a second. This
    // also spares users of the delay a division by zero.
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
    // The first four bytes are the chunk's sequence number; only what follows is compressed data,
    // joined across the frame's fdAT chunks.
    frame.data->Write(data.subspan(4));
}

}  // namespace

void FetchChunk(Stream& stream, Chunk& chunk, CompressedData* imageData) {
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
        // The payload bypasses chunk.buffer while chunk.length is still set, so Data() does not
        // describe this chunk and must not be used for it. HandleImageData touches only flags and
        // frames for that reason.
        ReadChunkRest(stream, chunk, {data, chunk.length});
        return;
    }
    // A buffer that is already large enough is reused, so bytes past chunk.length may be left from
    // an earlier chunk; Data() stops at the length.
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
            // Palette indices have at most 8 bits, hence no 16 here.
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

void HandleChunk(PngReaderState& s) {
    switch (s.chunk.kind) {
        case ChunkKind::IHDR:
            // Probe has already consumed the first IHDR, so one arriving here is a repeat.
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
            // Ends the loop in DecodeBitmap. A file without IEND instead fails in FetchChunk when
            // the stream runs out.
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
            // Known kinds without a handler, such as tEXt, also land here and pass, as their first
            // letter is lower case. An upper-case one marks a chunk the image cannot be decoded
            // correctly without.
            if (IsUpperCase(s.chunk.type[0]))
                throw PngError("Critical chunk " + s.chunk.TypeText() + " not recognized");
            break;
    }
}

}  // namespace velmora::detail
