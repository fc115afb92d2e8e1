#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::detail {

// The variable-length code decoder of GIF image data: codes of minimum size + 1
// bits, least significant bit first, growing to 12 bits, with a 4096-entry
// string table. Decoding stops for good at the end code, at the end of the
// data, or at the first code that the table cannot explain.
class GifLzwDecoder {
public:
    static constexpr int kMaxCodeBits = 12;
    static constexpr int kTableSize = 1 << kMaxCodeBits;
    static constexpr int kMaxMinimumCodeSize = kMaxCodeBits - 1;

    // `data` is the image data without its sub-block lengths and must outlive
    // the decoder. A minimum code size above 11 leaves no room for any code.
    GifLzwDecoder(int minimumCodeSize, std::span<const uint8_t> data);

    // Fills `indices` from the front; returns how many it produced, fewer than
    // asked only once decoding has stopped.
    size_t Decode(std::span<uint16_t> indices);

private:
    void ResetTable();
    int NextCode();
    void AddString(int prefix, uint16_t index);
    void GrowCodeWidth();
    void QueueString(int code);

    int minimumCodeSize_ = 0;
    int clearCode_ = 0;
    int endCode_ = 0;
    int codeBits_ = 0;
    int nextFree_ = 0;
    int previous_ = -1;
    bool stopped_ = false;

    std::span<const uint8_t> data_;
    size_t dataPosition_ = 0;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;

    // Each string is its prefix string plus one index.
    std::array<uint16_t, kTableSize> prefix_{};
    std::array<uint16_t, kTableSize> suffix_{};
    std::array<uint16_t, kTableSize> first_{};
    std::array<uint16_t, kTableSize> length_{};

    // The current string, kept for the next Decode call when it did not fit.
    std::array<uint16_t, kTableSize> pending_{};
    size_t pendingStart_ = 0;
    size_t pendingEnd_ = 0;
};

}  // namespace velmora::detail
