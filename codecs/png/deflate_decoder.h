#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// A deflate decoder that can start at any block of a stream, so that one stream can
// be inflated in two halves at once. The second half is decoded before the bytes it
// copies from the first exist: into 16-bit elements, where a value above 255 stands
// for a byte of the window before the start (see kWindowMark).
namespace velmora::detail {

// A bit of the compressed data, counted from its first byte.
using BitOffset = uint64_t;

// The largest distance a deflate match reaches back.
inline constexpr size_t kDeflateWindow = 32768;
// Byte i of the window before the start (0 the farthest) is marked kWindowMark + i.
inline constexpr uint16_t kWindowMark = 256;

class DeflateDecoder {
public:
    enum class Status { BlockDone, StreamDone, Error };

    DeflateDecoder(std::span<const uint8_t> input, BitOffset start);

    // Decodes the next block into out[position] onwards, never beyond out[capacity];
    // out[0, position) is the window matches copy from. T is uint8_t, or uint16_t for
    // output with window marks. Anything zlib would refuse is an error, and so is
    // running out of room or of input.
    template <class T>
    Status DecodeBlock(T* out, size_t& position, size_t capacity);

    // Moves to `bit`, a block's first bit.
    void Seek(BitOffset bit);

    // The next bit to read. Only meaningful between blocks.
    BitOffset Position() const { return BitOffset(inPos_) * 8 - count_; }

    // The first bit from `from` on, and before `to`, where a non-final block with
    // codes of its own that zlib would accept could start; a cheap filter, no proof.
    static std::optional<BitOffset> FindBlockCandidate(std::span<const uint8_t> input,
                                                       BitOffset from, BitOffset to);

private:
    static constexpr unsigned kLitBits = 11;
    static constexpr unsigned kDistBits = 8;
    static constexpr size_t kLitTableSize = (size_t(1) << kLitBits) + 288 * 16;
    static constexpr size_t kDistTableSize = (size_t(1) << kDistBits) + 32 * 128;

    void RefillSlow();
    uint32_t TakeBits(unsigned n);
    bool ReadCodes();
    bool UseFixedCodes();
    template <class T>
    bool CopyStored(T* out, size_t& position, size_t capacity);
    template <class T>
    bool DecodeSymbols(T* out, size_t& position, size_t capacity);

    std::span<const uint8_t> input_;
    size_t inPos_ = 0;    // next byte to load; may pass the end while loading zeros
    uint64_t bits_ = 0;   // loaded bits, next first; above `count_` only true input
    unsigned count_ = 0;  // valid bits in bits_
    std::array<uint32_t, kLitTableSize> litlen_{};
    std::array<uint32_t, kDistTableSize> dist_{};
};

}  // namespace velmora::detail
