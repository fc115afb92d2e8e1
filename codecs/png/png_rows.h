#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/png/png_chunks.h"
#include "image/bitmap.h"

// Where the rows of a PNG lie and how their samples become pixels.
namespace velmora::detail {

struct PassGeometry {
    uint32_t startColumn, startRow, columnStep, rowStep;
};

inline constexpr PassGeometry kWholeImage = {0, 0, 1, 1};
inline constexpr std::array<PassGeometry, 7> kAdam7 = {{{0, 0, 8, 8},
                                                        {4, 0, 8, 8},
                                                        {0, 4, 4, 8},
                                                        {2, 0, 4, 4},
                                                        {0, 2, 2, 4},
                                                        {1, 0, 2, 2},
                                                        {0, 1, 1, 2}}};

// Columns or rows of a pass that starts at `start` and takes every `step`-th.
uint32_t PassExtent(uint32_t size, uint32_t start, uint32_t step);
// Bytes between a byte and its left neighbour for the filters.
size_t FilterDistance(const PngHeader& h);
// Bytes of one stored row of `columns` pixels, without the filter-type byte.
uint64_t RowByteCount(const PngHeader& h, uint32_t columns);

// Turns unfiltered rows into bitmap pixels.
class RowConverter {
public:
    RowConverter(const PngReaderState& s, Bitmap& bitmap);

    // Converts one unfiltered row of `count` samples into bitmap row `y`.
    void Convert(const uint8_t* src, uint32_t count, int32_t y, const PassGeometry& pass);

private:
    // The common case, a word at a time: swap red and blue, clear invisible pixels.
    static void ConvertRgba8(const uint8_t* src, uint32_t count, BgraPixel* out);
    static BgraPixel WithAlpha(uint8_t b, uint8_t g, uint8_t r, uint8_t a);
    void ConvertGrey(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
                     unsigned depth) const;
    void ConvertRgb(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
                    unsigned depth) const;
    void ConvertPalette(const uint8_t* src, uint32_t count, int32_t y, const PassGeometry& pass,
                        unsigned depth);
    // In Replace mode the colour setter stores exactly Color16ToPixel of the entry.
    void PreparePalette();

    const PngReaderState& s_;
    Bitmap& bitmap_;
    std::array<BgraPixel, 256> lookup_{};
};

}  // namespace velmora::detail
