#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::detail {

// Undoes filter type `filter` on one row of `length` bytes in place; `prev` is the row
// above, already unfiltered, and `bpp` the distance to a byte's left neighbour. Unknown
// filter types leave the row as stored; a row of partial pixels is "Invalid row length".
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length, size_t bpp);

// Rows that run of the same filter are undone this many at a time, side by side.
inline constexpr size_t kRowsAtOnce = 4;

// Unfilter on consecutive rows: rows[k] points at row k's filter-type byte, its bytes
// follow. Row 0's previous row is `prev`, row k's is row k - 1. Runs of rows that share
// a filter chaining along the row go kRowsAtOnce at a time, several times faster.
void UnfilterRows(std::span<uint8_t* const> rows, const uint8_t* prev, size_t length, size_t bpp);

}  // namespace velmora::detail
