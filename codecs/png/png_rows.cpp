/*
 * Turns unfiltered PNG rows into BGRA bitmap pixels and computes the row, pass and filter sizes
 * that go with them. A RowConverter is bound to one reader state and one bitmap, and for palette
 * images it builds its lookup table on construction, so the palette has to be in the state by
 * then. Convert then handles one row per call, choosing a routine by colour type and bit depth and
 * placing pixels by the pass's start column and step. Pixels go straight into the scan line,
 * except for palette images drawn in a mode other than Replace, which go through the bitmap's
 * colour setter.
 */
#include "codecs/png/png_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <string>

#include "codecs/png/png_common.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora::detail {

namespace {

// Writes `count` pixels at out[0], out[step], ...; the loop body is picked once a row.
template <class PixelAt>
void EmitPixels(uint32_t count, BgraPixel* out, size_t step, PixelAt pixelAt) {
    if (step == 1) {
        for (uint32_t i = 0; i < count; ++i) out[i] = pixelAt(i);
    } else {
        // Pixels between the steps stay untouched, so what earlier interlace passes wrote there
        // survives.
        for (uint32_t i = 0; i < count; ++i) out[size_t(i) * step] = pixelAt(i);
    }
}

BgraPixel Grey(uint8_t g) {
    return {g, g, g, 255};
}

// Samples are packed from the high bit down. For depth 2 and index 5, bit is 10, so the sample is
// in byte 1 with a shift of 8 - 2 - 2 = 4. Depth must be 1, 2 or 4, so that no sample straddles
// two bytes.
unsigned LowBitSample(const uint8_t* src, uint32_t index, unsigned depth) {
    const size_t bit = size_t(index) * depth;
    const unsigned shift = 8 - depth - unsigned(bit & 7);
    return (src[bit >> 3] >> shift) & ((1u << depth) - 1);
}

}  // namespace

// Needs start < step. Width 13 with start 4 and step 8 gives 1 + (5 > 4) = 2, columns 4 and 12;
// width 3 gives 0, with no subtraction that could wrap.
uint32_t PassExtent(uint32_t size, uint32_t start, uint32_t step) {
    return size / step + (size % step > start ? 1 : 0);
}

// Bytes between a byte and its left neighbour for the filters.
size_t FilterDistance(const PngHeader& h) {
    static constexpr std::array<size_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    const size_t bytes = kChannels[h.colorType] * h.bitDepth / 8;
    // Pixels smaller than a byte come out as 0 above, yet the filters then work on whole
    // neighbouring bytes, hence the minimum of 1.
    return std::max<size_t>(bytes, 1);
}

uint64_t RowByteCount(const PngHeader& h, uint32_t columns) {
    static constexpr std::array<uint64_t, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = CheckedMul(CheckedMul(columns, kChannels[h.colorType]), h.bitDepth);
    // Rounds up to whole bytes: 10 one-bit pixels take 2.
    return (bits + 7) / 8;
}

RowConverter::RowConverter(const PngReaderState& s, Bitmap& bitmap) : s_(s), bitmap_(bitmap) {
    if (s.header.colorType == 3) PreparePalette();
}

void RowConverter::Convert(const uint8_t* src, uint32_t count, int32_t y,
                           const PassGeometry& pass) {
    // The caller has already mapped the pass row to y; only the column half of the geometry is
    // used here.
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
            // 16-bit samples are big-endian, so the first byte of each is the high one and the low
            // one is dropped. An alpha of 0x00FF thus becomes 0 and the pixel counts as invisible.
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

void RowConverter::ConvertRgba8(const uint8_t* src, uint32_t count, BgraPixel* out) {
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
        // Lanes with zero alpha become all ones, and the and-not below turns those pixels into 0.
        const __m128i invisible =
            _mm_cmpeq_epi32(_mm_and_si128(rgba, alphaByte), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 4 * i),
                         _mm_andnot_si128(invisible, bgra));
    }
#endif
    // Finishes the up to three pixels left by the vector loop, or does the whole row without SSE2.
    // Bytes 10 20 30 FF load as 0xFF302010 and become 0xFF102030, stored as 30 20 10 FF.
    for (; i < count; ++i) {
        const uint32_t rgba = LoadLE32(src + 4 * i);
        const uint32_t bgra =
            (rgba & 0xFF00FF00u) | ((rgba & 0xFFu) << 16) | ((rgba >> 16) & 0xFFu);
        StoreLE32(dest + 4 * i, rgba >> 24 == 0 ? 0 : bgra);
    }
}

BgraPixel RowConverter::WithAlpha(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return a == 0 ? TransparentPixel : BgraPixel{b, g, r, a};
}

void RowConverter::ConvertGrey(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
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
            // The key is compared with all 16 bits before the sample is reduced: with key 0x1234,
            // a sample of 0x1235 stays opaque although both reduce to 0x12.
            return keyed && LoadBE16(src + 2 * size_t(i)) == key ? TransparentPixel
                                                                 : Grey(src[2 * i]);
        });
    }
    // Stretches the largest sample to 255: 3 * 85 and 15 * 17. The key is matched against the
    // unscaled sample.
    const unsigned scale = depth == 1 ? 255 : depth == 2 ? 85 : 17;
    EmitPixels(count, out, step, [&](uint32_t i) {
        const unsigned sample = LowBitSample(src, i, depth);
        return keyed && sample == key ? TransparentPixel : Grey(uint8_t(sample * scale));
    });
}

void RowConverter::ConvertRgb(const uint8_t* src, uint32_t count, BgraPixel* out, size_t step,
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

void RowConverter::ConvertPalette(const uint8_t* src, uint32_t count, int32_t y,
                                  const PassGeometry& pass, unsigned depth) {
    // Without a palette the size is 0, so the first pixel throws. Pixels converted before a bad
    // index remain in the bitmap.
    const int paletteSize = s_.hasPalette ? s_.palette.Count() : 0;
    const bool direct = bitmap_.DrawMode() == DrawMode::Replace;
    // Taken without the start column, unlike in Convert, because x below already includes it and
    // SetColor needs the full coordinate.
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

void RowConverter::PreparePalette() {
    // The cap keeps the fill inside lookup_; an index has at most 8 bits, so later entries could
    // not be reached anyway.
    const int size = s_.hasPalette ? std::min(s_.palette.Count(), 256) : 0;
    for (int i = 0; i < size; ++i) lookup_[size_t(i)] = Color16ToPixel(s_.palette[i]);
}

}  // namespace velmora::detail
