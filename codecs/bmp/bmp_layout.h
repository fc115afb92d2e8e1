#pragma once

#include <cstddef>
#include <cstdint>

// Sizes and codes of the BMP layout shared by the BMP reader and writer and by the
// icon entries, which hold a BMP without its file header.
namespace velmora {

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kBmpCoreHeaderSize = 12;
// Header sizes from which the header itself carries the channel masks.
inline constexpr uint32_t kBmpRgbMasksInHeader = 52;
inline constexpr uint32_t kBmpAlphaMaskInHeader = 56;
inline constexpr uint32_t kBmpBitFields = 3;

}  // namespace velmora
