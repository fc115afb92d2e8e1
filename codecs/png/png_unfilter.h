#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::detail {

// Undoes filter type `filter` on one row of `length` bytes in place; `prev` is the row
// above, already unfiltered, and `bpp` the distance to a byte's left neighbour. Unknown
// filter types leave the row as stored; a row of partial pixels is "Invalid row length".
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length, size_t bpp);

}  // namespace velmora::detail
