/*
 * Checks UnfilterRows, which undoes PNG row filters on several rows per call, against a plain
 * one-byte-at-a-time version. Both start from identical random images; the reference goes row by
 * row, while the tested function receives the rows in groups of varying size, each call getting
 * the last finished row of the one before. The results must be equal whatever the grouping.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/png/png_unfilter.h"

namespace velmora::detail {
namespace {

using Bytes = std::vector<uint8_t>;

// The filters as the PNG standard states them, a byte at a time.
void ReferenceUnfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t length,
                       size_t bpp) {
    // Works in place from left to right, so row[i - bpp] is already restored when it is read. prev
    // must be a finished row too.
    for (size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        int predictor = 0;
        switch (filter) {
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                // Computed in int, so 200 and 100 average to 150 and the sum does not wrap.
                predictor = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to left, then above. With a = 8, b = 11, c = 10 the estimate is 9; a and
                // c are both 1 away, and a wins.
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
        }
        row[i] = uint8_t(row[i] + predictor);
    }
}

// Row returns the address of the filter byte; the pixel bytes start one further on.
struct Image {
    size_t length;
    Bytes data;  // rows of a filter-type byte and `length` bytes
    uint8_t* Row(size_t r) { return data.data() + r * (length + 1); }
};

// The same arguments give the same image, which is how the test gets two equal copies.
Image RandomImage(const std::vector<uint8_t>& filters, size_t length, unsigned seed) {
    Image image{length, Bytes(filters.size() * (length + 1))};
    std::mt19937 random(seed);
    for (uint8_t& byte : image.data) byte = uint8_t(random());
    for (size_t r = 0; r < filters.size(); ++r) image.Row(r)[0] = filters[r];
    return image;
}

// Rows handed over in groups of the sizes given in turn, as readers do.
void UnfilterInGroups(Image& image, size_t rowCount, size_t bpp, const std::vector<size_t>& sizes) {
    // Stands for the row above the first one, which PNG treats as zeros.
    const Bytes zeroRow(image.length, 0);
    const uint8_t* prev = zeroRow.data();
    for (size_t r = 0, turn = 0; r < rowCount; ++turn) {
        // The last group may be shorter: nine rows in fours go as 4, 4, 1. Sizes must not be zero,
        // or the loop would not advance.
        const size_t count = std::min(sizes[turn % sizes.size()], rowCount - r);
        std::vector<uint8_t*> group;
        for (size_t k = 0; k < count; ++k) group.push_back(image.Row(r + k));
        UnfilterRows(group, prev, image.length, bpp);
        // Skips the filter byte.
        prev = group.back() + 1;
        r += count;
    }
}

TEST(PngUnfilterRows, EqualsTheStandardRowByRowForEveryRunOfFilters) {
    std::mt19937 random(7);
    std::vector<uint8_t> mixed(60);
    for (uint8_t& filter : mixed) filter = uint8_t(random() % 6);  // 5: unknown, left as stored
    const std::vector<std::vector<uint8_t>> filterRuns = {
        {3, 3, 3, 3, 3, 3, 3, 3, 3},
        {3, 3, 3, 4, 3, 3, 3, 3, 0, 3, 3, 3, 3, 3},
        {1, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 5, 3, 3, 3, 3},
        {4, 4, 4, 4, 4, 4, 4, 4, 4},
        mixed,
    };
    // From single rows to 64, more than the longest run of 60, so all rows go in one call.
    const std::vector<std::vector<size_t>> groupings = {{1}, {4}, {kRowsAtOnce, 3, 1}, {64}};
    for (const size_t bpp : {1, 2, 3, 4, 6, 8}) {
        for (size_t f = 0; f < filterRuns.size(); ++f) {
            const std::vector<uint8_t>& filters = filterRuns[f];
            Image expected = RandomImage(filters, bpp * 37, unsigned(f));
            const Bytes zeroRow(expected.length, 0);
            const uint8_t* prev = zeroRow.data();
            for (size_t r = 0; r < filters.size(); ++r) {
                ReferenceUnfilter(filters[r], expected.Row(r) + 1, prev, expected.length, bpp);
                prev = expected.Row(r) + 1;
            }
            for (const std::vector<size_t>& sizes : groupings) {
                Image image = RandomImage(filters, bpp * 37, unsigned(f));
                UnfilterInGroups(image, filters.size(), bpp, sizes);
                // Filter bytes are compared too, so they must be left unchanged.
                EXPECT_EQ(image.data, expected.data)
                    << "bpp " << bpp << ", filters #" << f << ", groups of " << sizes[0];
            }
        }
    }
}

TEST(PngUnfilterRows, RefusesPartialPixels) {
    Image image = RandomImage({3, 3, 3, 3}, 10, 1);
    std::vector<uint8_t*> rows;
    for (size_t r = 0; r < 4; ++r) rows.push_back(image.Row(r));
    const Bytes zeroRow(10, 0);
    // Ten bytes are two and a half pixels of four bytes.
    EXPECT_THROW(UnfilterRows(rows, zeroRow.data(), 10, 4), std::exception);
}

}  // namespace
}  // namespace velmora::detail
