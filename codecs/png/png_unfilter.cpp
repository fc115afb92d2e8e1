#include "codecs/png/png_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
#include <smmintrin.h>
#define VELMORA_PNG_SSE41 1
#endif

#include <array>
#include <cstdlib>
#include <span>

#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora::detail {

namespace {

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
// A pixel's three or four bytes as the low bytes of a word, put together in registers: a
// copy of three bytes into a word goes through the stack, and reading back a word just
// stored in pieces stalls the processor for every pixel.
template <size_t Bpp>
uint32_t LoadPixelWord(const uint8_t* p) {
    static_assert(Bpp == 3 || Bpp == 4);
    if constexpr (Bpp == 4) return LoadLE32(p);
    return LoadLE16(p) | uint32_t(p[2]) << 16;
}

template <size_t Bpp>
void StorePixelWord(uint8_t* p, uint32_t v) {
    static_assert(Bpp == 3 || Bpp == 4);
    if constexpr (Bpp == 4) {
        StoreLE32(p, v);
    } else {
        StoreLE16(p, uint16_t(v));
        p[2] = uint8_t(v >> 16);
    }
}

template <size_t Bpp>
__m128i LoadPixel(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(LoadPixelWord<Bpp>(p))), _mm_setzero_si128());
}

template <size_t Bpp>
void StorePixel(uint8_t* p, __m128i v) {
    StorePixelWord<Bpp>(p, uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))));
}

template <size_t Bpp>
__m128i LoadBytes(const uint8_t* p) {
    return _mm_cvtsi32_si128(int(LoadPixelWord<Bpp>(p)));
}

template <size_t Bpp>
void StoreBytes(uint8_t* p, __m128i v) {
    StorePixelWord<Bpp>(p, uint32_t(_mm_cvtsi128_si32(v)));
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
bool HaveSse41() {
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

// Avg on one pixel, bytes in 8-bit lanes: the rounded-up average less the carried-off
// low bit is the floor average, and the sum wraps by itself. Returns the pixel, the
// next row's above.
template <size_t Bpp>
struct AvgStep {
    __m128i left = _mm_setzero_si128();

    static __m128i Above(const uint8_t* p) { return LoadBytes<Bpp>(p); }
    __m128i operator()(uint8_t* at, __m128i above) {
        const __m128i lowBit = _mm_and_si128(_mm_xor_si128(left, above), _mm_set1_epi8(1));
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(left, above), lowBit);
        left = _mm_add_epi8(LoadBytes<Bpp>(at), average);
        StoreBytes<Bpp>(at, left);
        return left;
    }
};

// N rows, each the row above the next, pixel by pixel side by side. A filter that
// chains along the row keeps one row waiting on each pixel's left neighbour; row k's
// pixel needs only its own left neighbour and row k - 1's pixel, so the rows are N
// chains that the processor runs at once.
template <class Step, size_t N>
void UnfilterRowsTogether(uint8_t* const* rows, const uint8_t* prev, size_t length, size_t bpp) {
    std::array<Step, N> steps{};
    for (size_t i = 0; i < length; i += bpp) {
        __m128i above = Step::Above(prev + i);
        for (size_t k = 0; k < N; ++k) above = steps[k](rows[k] + i, above);
    }
}

// Paeth on one pixel, each byte in a 16-bit lane. The predictor less c is a - c, b - c
// or 0; everything but a - c is known before the left pixel is, which keeps the chain
// from one pixel to the next short. Returns the pixel, the next row's above.
template <size_t Bpp>
struct PaethStepSse2 {
    __m128i left = _mm_setzero_si128();
    __m128i upperLeft = _mm_setzero_si128();

    static __m128i Above(const uint8_t* p) { return LoadPixel<Bpp>(p); }
    __m128i operator()(uint8_t* at, __m128i above) {
        const __m128i aboveDiff = _mm_sub_epi16(above, upperLeft);  // b - c
        const __m128i pa = Abs16(aboveDiff);
        const __m128i rawPlusC = _mm_add_epi16(LoadPixel<Bpp>(at), upperLeft);
        const __m128i leftDiff = _mm_sub_epi16(left, upperLeft);  // a - c
        const __m128i pb = Abs16(leftDiff);
        const __m128i pc = Abs16(_mm_add_epi16(leftDiff, aboveDiff));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), aboveDiff);
        const __m128i offset =
            _mm_or_si128(_mm_andnot_si128(notA, leftDiff), _mm_and_si128(notA, bOrC));
        left = _mm_and_si128(_mm_add_epi16(rawPlusC, offset), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(at, left);
        upperLeft = above;
        return left;
    }
};

#if defined(VELMORA_PNG_SSE41)
// Paeth again with the absolute value and the blend in one instruction each, for
// processors that have them; a third fewer instructions per pixel.
template <size_t Bpp>
struct PaethStepSse41 {
    __m128i left = _mm_setzero_si128();
    __m128i upperLeft = _mm_setzero_si128();

    static __m128i Above(const uint8_t* p) { return LoadPixel<Bpp>(p); }
    __attribute__((target("sse4.1"))) __m128i operator()(uint8_t* at, __m128i above) {
        const __m128i aboveDiff = _mm_sub_epi16(above, upperLeft);  // b - c
        const __m128i pa = _mm_abs_epi16(aboveDiff);
        const __m128i rawPlusC = _mm_add_epi16(LoadPixel<Bpp>(at), upperLeft);
        const __m128i leftDiff = _mm_sub_epi16(left, upperLeft);  // a - c
        const __m128i pb = _mm_abs_epi16(leftDiff);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(leftDiff, aboveDiff));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), aboveDiff);
        const __m128i offset = _mm_blendv_epi8(leftDiff, bOrC, notA);
        left = _mm_and_si128(_mm_add_epi16(rawPlusC, offset), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(at, left);
        upperLeft = above;
        return left;
    }
};

// UnfilterRowsTogether for a step of SSE4.1: the loop must be of that target too for
// the step to be inlined into it.
template <class Step, size_t N>
__attribute__((target("sse4.1"))) void UnfilterRowsTogetherSse41(uint8_t* const* rows,
                                                                 const uint8_t* prev, size_t length,
                                                                 size_t bpp) {
    std::array<Step, N> steps{};
    for (size_t i = 0; i < length; i += bpp) {
        __m128i above = Step::Above(prev + i);
        for (size_t k = 0; k < N; ++k) above = steps[k](rows[k] + i, above);
    }
}
#endif

// Paeth on N rows, with SSE4.1 where the processor has it.
template <size_t Bpp, size_t N>
void UnfilterPaethRowsTogether(uint8_t* const* rows, const uint8_t* prev, size_t length) {
#if defined(VELMORA_PNG_SSE41)
    if (HaveSse41())
        return UnfilterRowsTogetherSse41<PaethStepSse41<Bpp>, N>(rows, prev, length, Bpp);
#endif
    UnfilterRowsTogether<PaethStepSse2<Bpp>, N>(rows, prev, length, Bpp);
}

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
            UnfilterRowsTogether<AvgStep<Bpp>, 1>(&row, prev, length, Bpp);
            return true;
        case 4:
            UnfilterPaethRowsTogether<Bpp, 1>(&row, prev, length);
            return true;
        default:
            return false;
    }
}

// Whether the first kRowsAtOnce rows, which there are, are of filter type `filter`.
bool LeadsRunOf(uint8_t filter, std::span<uint8_t* const> rows) {
    for (size_t k = 0; k < kRowsAtOnce; ++k)
        if (rows[k][0] != filter) return false;
    return true;
}

template <size_t Bpp>
size_t UnfilterRunTogether(std::span<uint8_t* const> rows, const uint8_t* prev, size_t length) {
    if (rows.size() < kRowsAtOnce) return 0;
    const uint8_t filter = rows[0][0];
    if ((filter != 3 && filter != 4) || !LeadsRunOf(filter, rows)) return 0;
    std::array<uint8_t*, kRowsAtOnce> data;
    for (size_t k = 0; k < kRowsAtOnce; ++k) data[k] = rows[k] + 1;
    if (filter == 3)
        UnfilterRowsTogether<AvgStep<Bpp>, kRowsAtOnce>(data.data(), prev, length, Bpp);
    else
        UnfilterPaethRowsTogether<Bpp, kRowsAtOnce>(data.data(), prev, length);
    return kRowsAtOnce;
}

// The first kRowsAtOnce rows where they are Avg or Paeth rows alike, of three- or
// four-byte pixels; returns how many rows it did.
size_t UnfilterRunTogether(std::span<uint8_t* const> rows, const uint8_t* prev, size_t length,
                           size_t bpp) {
    if (bpp == 4) return UnfilterRunTogether<4>(rows, prev, length);
    if (bpp == 3) return UnfilterRunTogether<3>(rows, prev, length);
    return 0;
}
#endif

}  // namespace

void UnfilterRows(std::span<uint8_t* const> rows, const uint8_t* prev, size_t length, size_t bpp) {
    if (length % bpp != 0) throw PngError("Invalid row length");
    size_t done = 0;
    while (done < rows.size()) {
        const std::span<uint8_t* const> rest = rows.subspan(done);
        size_t together = 0;
#if defined(__SSE2__)
        together = UnfilterRunTogether(rest, prev, length, bpp);
#endif
        if (together == 0) {
            Unfilter(rest[0][0], rest[0] + 1, prev, length, bpp);
            together = 1;
        }
        done += together;
        prev = rows[done - 1] + 1;
    }
}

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

}  // namespace velmora::detail
