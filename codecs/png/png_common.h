#pragma once

#include <array>
#include <cstdint>
#include <span>

// Pieces of the PNG file layout that the reader and the writer share.
namespace velmora::detail {

inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                         0x0D, 0x0A, 0x1A, 0x0A};

// Every size the PNG code computes goes through here: a 64-bit product that
// refuses to wrap ("Image too big").
uint64_t CheckedMul(uint64_t a, uint64_t b);

// The chunk CRC: CRC-32 over the four type bytes followed by the data.
uint32_t PngChunkCrc(std::span<const uint8_t, 4> type, std::span<const uint8_t> data);

}  // namespace velmora::detail
