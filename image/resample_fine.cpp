// Fine resampling with the simple filters: interpolation between the two nearest source
// pixels when enlarging, exact area averaging when reducing. Colours are weighted by alpha
// so invisible pixels never tint their neighbours.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/resample.h"
#include "platform/errors.h"
#include "platform/helper_thread.h"

namespace velmora {

namespace {

std::string SizeChange(const Bitmap& source, int32_t width, int32_t height) {
    return "(" + std::to_string(source.Width()) + "x" + std::to_string(source.Height()) + "->" +
           std::to_string(width) + "x" + std::to_string(height) + ")";
}

// Rounds halves to even under the default rounding mode.
uint8_t RoundToByte(double value) {
    return uint8_t(std::clamp(std::nearbyint(value), 0.0, 255.0));
}

std::vector<const BgraPixel*> RowsOf(const Bitmap& bitmap) {
    std::vector<const BgraPixel*> rows(static_cast<size_t>(bitmap.Height()));
    for (int32_t y = 0; y < bitmap.Height(); ++y) rows[size_t(y)] = bitmap.ScanLine(y);
    return rows;
}

// ---- Enlarging ----

// The two source pixels one destination coordinate lies between, and the eased weight
// (0..256) of the second.
struct EnlargeStep {
    int32_t low = 0;
    int32_t high = 0;
    int32_t weight = 0;
};

// A source of one pixel gives every destination that pixel, as if it were doubled.
std::vector<EnlargeStep> EnlargeSteps(int32_t from, int32_t to, ResampleFilter filter) {
    std::vector<EnlargeStep> steps(static_cast<size_t>(to));
    if (from < 2) return steps;
    const double factor = double(from - 1) / double(to - 1);
    for (int32_t i = 0; i < to; ++i) {
        const double position = double(i) * factor;
        EnlargeStep& step = steps[size_t(i)];
        step.low = std::min(from - 1, int32_t(std::floor(position)));
        step.high = std::min(from - 1, int32_t(std::ceil(position)));
        const float fraction = float(position - std::trunc(position));
        step.weight = int32_t(std::nearbyint(FilterWeight(fraction, filter) * 256.0f));
    }
    return steps;
}

// Integer bilinear blend of four pixels; wx and wy are the weights (0..256) of the right
// and lower pixels.
BgraPixel BlendFour(BgraPixel p11, BgraPixel p12, BgraPixel p21, BgraPixel p22, int32_t wx,
                    int32_t wy) {
    const int32_t w22 = (wx * wy + 128) >> 8;
    const int32_t w21 = wy - w22;
    const int32_t w12 = wx - w22;
    const int32_t w11 = 256 - wx - w21;
    const int32_t a11 = p11.alpha * w11, a12 = p12.alpha * w12;
    const int32_t a21 = p21.alpha * w21, a22 = p22.alpha * w22;
    const int32_t total = a11 + a12 + a21 + a22;
    if (total == 0) return TransparentPixel;
    auto channel = [&](uint8_t c11, uint8_t c12, uint8_t c21, uint8_t c22) {
        return uint8_t((c11 * a11 + c12 * a12 + c21 * a21 + c22 * a22 + total / 2) / total);
    };
    return {channel(p11.blue, p12.blue, p21.blue, p22.blue),
            channel(p11.green, p12.green, p21.green, p22.green),
            channel(p11.red, p12.red, p21.red, p22.red), uint8_t((total + 128) >> 8)};
}

void Fill(Bitmap& bitmap, BgraPixel pixel) {
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        BgraPixel* row = bitmap.ScanLine(y);
        std::fill(row, row + bitmap.Width(), pixel);
    }
}

// ---- Reducing ----

// The source pixels first .. last that one destination coordinate covers, with the covered
// parts of the first and the last.
struct ReduceSpan {
    int32_t first = 0;
    int32_t last = 0;
    float firstWeight = 1;
    float lastWeight = 0;
};

std::vector<ReduceSpan> ReduceSpans(int32_t from, int32_t to) {
    std::vector<ReduceSpan> spans(static_cast<size_t>(to));
    const double factor = double(from) / double(to);
    for (int32_t i = 0; i < to; ++i) {
        const double start = double(i) * factor;
        const double end = double(i + 1) * factor;
        ReduceSpan& span = spans[size_t(i)];
        span.first = std::min(from - 1, int32_t(std::trunc(start)));
        if (std::trunc(end) == std::trunc(start) || end == double(span.first) + 1) {
            span.last = span.first;
        } else {
            // last may equal from: that column or row lies outside and weighs nothing.
            span.last = std::min(from, int32_t(std::trunc(end)));
            span.firstWeight = float(1 - (start - std::trunc(start)));
            span.lastWeight = float(end - std::trunc(end));
        }
    }
    return spans;
}

class AreaSum {
public:
    // Corners go through single precision, as their weights are products of two fractions.
    void AddCorner(BgraPixel p, float weight) {
        const float alphaWeight = float(p.alpha) * weight;
        alpha_ += alphaWeight;
        blue_ += double(p.blue) * alphaWeight;
        green_ += double(p.green) * alphaWeight;
        red_ += double(p.red) * alphaWeight;
        weight_ += weight;
    }

    void AddRun(const BgraPixel* pixels, int32_t count, float weight) {
        const double w = weight;
        for (int32_t i = 0; i < count; ++i) {
            const BgraPixel p = pixels[i];
            alpha_ += double(p.alpha) * w;
            blue_ += double(p.blue * p.alpha) * w;
            green_ += double(p.green * p.alpha) * w;
            red_ += double(p.red * p.alpha) * w;
            weight_ += weight;
        }
    }

    void AddColumn(const std::vector<const BgraPixel*>& rows, int32_t x, int32_t firstRow,
                   int32_t lastRow, float weight) {
        for (int32_t y = firstRow; y <= lastRow; ++y) AddRun(rows[size_t(y)] + x, 1, weight);
    }

    void AddWholeRun(const BgraPixel* pixels, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const BgraPixel p = pixels[i];
            alpha_ += double(p.alpha);
            blue_ += double(p.blue * p.alpha);
            green_ += double(p.green * p.alpha);
            red_ += double(p.red * p.alpha);
            weight_ += 1.0f;
        }
    }

    BgraPixel Result() const {
        if (alpha_ == 0) return TransparentPixel;
        return {RoundToByte(blue_ / alpha_), RoundToByte(green_ / alpha_),
                RoundToByte(red_ / alpha_), RoundToByte(alpha_ / double(weight_))};
    }

private:
    double alpha_ = 0, blue_ = 0, green_ = 0, red_ = 0;
    float weight_ = 0;
};

BgraPixel PixelOrTransparent(const std::vector<const BgraPixel*>& rows, int32_t width, int32_t x,
                             int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= int32_t(rows.size())) return TransparentPixel;
    return rows[size_t(y)][x];
}

BgraPixel AverageArea(const std::vector<const BgraPixel*>& rows, int32_t width,
                      const ReduceSpan& column, const ReduceSpan& row) {
    const int32_t height = int32_t(rows.size());
    const int32_t x1 = column.first, x2 = column.last, y1 = row.first, y2 = row.last;
    const float top = row.firstWeight, bottom = row.lastWeight;
    const float left = column.firstWeight, right = column.lastWeight;
    AreaSum sum;
    sum.AddCorner(PixelOrTransparent(rows, width, x1, y1), top * left);
    sum.AddCorner(PixelOrTransparent(rows, width, x2, y1), top * right);
    sum.AddCorner(PixelOrTransparent(rows, width, x1, y2), bottom * left);
    sum.AddCorner(PixelOrTransparent(rows, width, x2, y2), bottom * right);
    const int32_t innerColumns = x2 - x1 - 1;
    const int32_t innerRows = y2 - y1 - 1;
    if (innerColumns > 0) {
        sum.AddRun(rows[size_t(y1)] + x1 + 1, innerColumns, top);
        if (bottom != 0 && y2 < height) sum.AddRun(rows[size_t(y2)] + x1 + 1, innerColumns, bottom);
    }
    if (innerRows > 0) {
        sum.AddColumn(rows, x1, y1 + 1, y2 - 1, left);
        if (right != 0 && x2 < width) sum.AddColumn(rows, x2, y1 + 1, y2 - 1, right);
    }
    if (innerColumns > 0 && innerRows > 0) {
        for (int32_t y = y1 + 1; y < y2; ++y)
            sum.AddWholeRun(rows[size_t(y)] + x1 + 1, innerColumns);
    }
    return sum.Result();
}

// ---- Reducing with exact integer sums ----
//
// When every span weight is a small binary fraction, all the sums above are exact, so their
// order does not matter: they can be taken in integers, a source row at a time, with the
// same result to the bit.

// The source indices one axis's destination coordinate covers, with integer weights in units
// of 2^-fractionBits.
struct ExactTaps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<size_t> offset;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> totals;
    int32_t fractionBits = 0;
    int32_t largestCount = 0;
};

constexpr int32_t kMaxFractionBits = 16;

// The bits after the binary point that `weight` needs, or -1 beyond kMaxFractionBits.
int32_t FractionBits(float weight) {
    double scaled = weight;
    for (int32_t bits = 0; bits <= kMaxFractionBits; ++bits, scaled *= 2)
        if (scaled == std::trunc(scaled)) return bits;
    return -1;
}

// Empty when a weight needs too many bits or weighs a pixel past the edge.
std::optional<ExactTaps> ExactTapsOf(const std::vector<ReduceSpan>& spans, int32_t from) {
    ExactTaps taps;
    for (const ReduceSpan& span : spans) {
        for (float weight : {span.firstWeight, span.lastWeight}) {
            const int32_t bits = FractionBits(weight);
            if (bits < 0) return std::nullopt;
            taps.fractionBits = std::max(taps.fractionBits, bits);
        }
    }
    const float unit = float(1u << taps.fractionBits);
    for (const ReduceSpan& span : spans) {
        // A last pixel of no weight adds nothing; one past the edge must weigh nothing.
        int32_t last = span.last;
        if (last > span.first && span.lastWeight == 0) --last;
        if (last == from) return std::nullopt;
        taps.first.push_back(span.first);
        taps.offset.push_back(taps.weights.size());
        uint32_t total = 0;
        for (int32_t i = span.first; i <= last; ++i) {
            float weight = 1;
            if (i == span.first) {
                weight = span.firstWeight;
            } else if (i == span.last) {
                weight = span.lastWeight;
            }
            taps.weights.push_back(uint32_t(weight * unit));
            total += taps.weights.back();
        }
        taps.totals.push_back(total);
        taps.count.push_back(last - span.first + 1);
        taps.largestCount = std::max(taps.largestCount, taps.count.back());
    }
    return taps;
}

// Alpha and the alpha-weighted colours of the pixels of one source column, summed over the
// rows of one destination row.
struct ColumnSum {
    uint32_t alpha, blue, green, red;
};

// Sums stay exact in the accumulators (the pixel-count total in single precision) as long as
// these bounds hold.
bool SumsAreExact(const ExactTaps& columns, const ExactTaps& rows) {
    const int32_t bits = columns.fractionBits + rows.fractionBits;
    if (bits > kMaxFractionBits) return false;
    const uint64_t weightUnits = uint64_t(columns.largestCount) * uint64_t(rows.largestCount)
                                 << bits;
    const uint64_t columnUnits = uint64_t(rows.largestCount) << rows.fractionBits;
    return weightUnits <= (uint64_t(1) << 24) && columnUnits * 255 * 255 <= UINT32_MAX;
}

// Rows of full weight are summed without a multiply; the few partial rows at the span ends
// go into a second, weighted set of sums.
struct RowSums {
    std::vector<ColumnSum> whole;
    std::vector<ColumnSum> partial;
};

void AddRow(const BgraPixel* line, int32_t width, ColumnSum* sums) {
    for (int32_t x = 0; x < width; ++x) {
        const BgraPixel p = line[x];
        sums[x].alpha += p.alpha;
        sums[x].blue += uint16_t(p.blue * p.alpha);
        sums[x].green += uint16_t(p.green * p.alpha);
        sums[x].red += uint16_t(p.red * p.alpha);
    }
}

void AddWeightedRow(const BgraPixel* line, int32_t width, uint32_t weight, ColumnSum* sums) {
    for (int32_t x = 0; x < width; ++x) {
        const BgraPixel p = line[x];
        sums[x].alpha += p.alpha * weight;
        sums[x].blue += uint16_t(p.blue * p.alpha) * weight;
        sums[x].green += uint16_t(p.green * p.alpha) * weight;
        sums[x].red += uint16_t(p.red * p.alpha) * weight;
    }
}

void SumColumns(const Bitmap& source, const ExactTaps& rows, int32_t y, RowSums& sums) {
    std::fill(sums.whole.begin(), sums.whole.end(), ColumnSum{0, 0, 0, 0});
    std::fill(sums.partial.begin(), sums.partial.end(), ColumnSum{0, 0, 0, 0});
    const uint32_t unit = 1u << rows.fractionBits;
    const int32_t first = rows.first[size_t(y)];
    const uint32_t* weights = rows.weights.data() + rows.offset[size_t(y)];
    for (int32_t k = 0; k < rows.count[size_t(y)]; ++k) {
        const BgraPixel* line = source.ScanLine(first + k);
        if (weights[k] == unit) {
            AddRow(line, source.Width(), sums.whole.data());
        } else if (weights[k] != 0) {
            AddWeightedRow(line, source.Width(), weights[k], sums.partial.data());
        }
    }
}

struct ExactSums {
    uint64_t alpha = 0, blue = 0, green = 0, red = 0;

    ExactSums& operator+=(const ExactSums& other) {
        alpha += other.alpha;
        blue += other.blue;
        green += other.green;
        red += other.red;
        return *this;
    }
};

ExactSums SumArea(const RowSums& sums, int32_t rowBits, const ExactTaps& columns, int32_t x) {
    ExactSums area;
    const uint32_t* weights = columns.weights.data() + columns.offset[size_t(x)];
    const size_t first = size_t(columns.first[size_t(x)]);
    for (int32_t k = 0; k < columns.count[size_t(x)]; ++k) {
        const uint64_t weight = weights[k];
        const ColumnSum& whole = sums.whole[first + size_t(k)];
        const ColumnSum& partial = sums.partial[first + size_t(k)];
        area.alpha += weight * ((uint64_t(whole.alpha) << rowBits) + partial.alpha);
        area.blue += weight * ((uint64_t(whole.blue) << rowBits) + partial.blue);
        area.green += weight * ((uint64_t(whole.green) << rowBits) + partial.green);
        area.red += weight * ((uint64_t(whole.red) << rowBits) + partial.red);
    }
    return area;
}

// RoundToByte for non-negative values, without a library call: adding and taking away 2^52
// leaves no bits below the point, and the sum rounds halves to even as nearbyint does.
uint8_t RoundNonNegativeToByte(double value) {
    constexpr double kNoFraction = 0x1p52;
    return uint8_t(std::min((value + kNoFraction) - kNoFraction, 255.0));
}

// Both sides of each quotient share the same power-of-two scale, so it cancels exactly.
BgraPixel PixelOf(const ExactSums& area, uint64_t totalWeight) {
    if (area.alpha == 0) return TransparentPixel;
    const double alpha = double(area.alpha);
    return {RoundNonNegativeToByte(double(area.blue) / alpha),
            RoundNonNegativeToByte(double(area.green) / alpha),
            RoundNonNegativeToByte(double(area.red) / alpha),
            RoundNonNegativeToByte(alpha / double(totalWeight))};
}

// `kept`, when given, receives every destination pixel's sums, rows first.
void ReduceRowsExactly(const Bitmap& source, const ExactTaps& columns, const ExactTaps& rows,
                       Bitmap& result, int32_t firstRow, int32_t endRow, RowSums& sums,
                       ExactSums* kept) {
    const int32_t width = result.Width();
    for (int32_t y = firstRow; y < endRow; ++y) {
        SumColumns(source, rows, y, sums);
        BgraPixel* out = result.ScanLine(y);
        const uint64_t rowTotal = rows.totals[size_t(y)];
        for (int32_t x = 0; x < width; ++x) {
            const ExactSums area = SumArea(sums, rows.fractionBits, columns, x);
            out[x] = PixelOf(area, columns.totals[size_t(x)] * rowTotal);
            if (kept) kept[size_t(y) * size_t(width) + size_t(x)] = area;
        }
    }
}

RowSums RowSumsFor(const Bitmap& source) {
    const size_t width = size_t(source.Width());
    return {std::vector<ColumnSum>(width), std::vector<ColumnSum>(width)};
}

// Below this many source pixels a second thread costs more than it saves.
constexpr int64_t kPixelsWorthAThread = 1 << 20;

void ReduceExactly(const Bitmap& source, const ExactTaps& columns, const ExactTaps& rows,
                   Bitmap& result, ExactSums* kept = nullptr) {
    const int32_t height = result.Height();
    RowSums upperSums = RowSumsFor(source);
    if (int64_t(source.Width()) * source.Height() < kPixelsWorthAThread || height < 2) {
        ReduceRowsExactly(source, columns, rows, result, 0, height, upperSums, kept);
        return;
    }
    // Each half writes its own rows of the result; the source is only read. The buffers
    // are made here, so nothing in the thread can throw.
    RowSums lowerSums = RowSumsFor(source);
    const int32_t middle = height / 2;
    HelperThread::Task lower = HelperThread::Start(
        [&] { ReduceRowsExactly(source, columns, rows, result, middle, height, lowerSums, kept); });
    ReduceRowsExactly(source, columns, rows, result, 0, middle, upperSums, kept);
    lower.Wait();
}

std::optional<ExactTaps> ExactTapsFor(int32_t from, int32_t to) {
    return ExactTapsOf(ReduceSpans(from, to), from);
}

// ---- Reducing to several sizes ----

// The exact sums of one reduction, kept so that sizes whose areas are unions of its areas
// can be summed from them.
struct ExactReduction {
    ExactTaps columns;
    ExactTaps rows;
    std::vector<ExactSums> sums;
};

// True when each of `coarse`'s destinations weighs every source pixel exactly as much as
// the `fine` destinations it groups do together; `group` fine ones make one coarse one.
bool GroupsExactly(const ExactTaps& fine, const ExactTaps& coarse, int32_t group, int32_t from) {
    if (coarse.fractionBits > fine.fractionBits) return false;
    const int32_t shift = fine.fractionBits - coarse.fractionBits;
    std::vector<uint64_t> combined(static_cast<size_t>(from));
    for (size_t j = 0; j < coarse.first.size(); ++j) {
        const size_t begin = j * size_t(group), end = begin + size_t(group);
        int32_t low = from, high = 0;
        for (size_t i = begin; i < end; ++i) {
            low = std::min(low, fine.first[i]);
            high = std::max(high, fine.first[i] + fine.count[i]);
        }
        low = std::min(low, coarse.first[j]);
        high = std::max(high, coarse.first[j] + coarse.count[j]);
        std::fill(combined.begin() + low, combined.begin() + high, 0);
        for (size_t i = begin; i < end; ++i)
            for (int32_t k = 0; k < fine.count[i]; ++k)
                combined[size_t(fine.first[i] + k)] += fine.weights[fine.offset[i] + size_t(k)];
        for (int32_t index = low; index < high; ++index) {
            const int32_t k = index - coarse.first[j];
            const uint64_t expected = k >= 0 && k < coarse.count[j]
                                          ? uint64_t(coarse.weights[coarse.offset[j] + size_t(k)])
                                          : 0;
            if (combined[size_t(index)] != expected << shift) return false;
        }
    }
    return true;
}

// Pixels of a reduction whose sums are kept (32 bytes each) for smaller sizes.
constexpr int64_t kLargestKeptReduction = int64_t(1) << 18;

bool CanBuildFrom(const ExactReduction& fine, const ExactTaps& columns, const ExactTaps& rows,
                  const Bitmap& source) {
    const auto fineWidth = int32_t(fine.columns.first.size());
    const auto fineHeight = int32_t(fine.rows.first.size());
    const auto width = int32_t(columns.first.size());
    const auto height = int32_t(rows.first.size());
    if (fineWidth % width != 0 || fineHeight % height != 0) return false;
    // The grouped sums must stay exact in double precision too.
    const int32_t bits = fine.columns.fractionBits + fine.rows.fractionBits;
    const uint64_t pixels = uint64_t(source.Width()) * uint64_t(source.Height());
    if (pixels >= (uint64_t(1) << (53 - 16 - bits))) return false;
    return GroupsExactly(fine.columns, columns, fineWidth / width, source.Width()) &&
           GroupsExactly(fine.rows, rows, fineHeight / height, source.Height());
}

std::unique_ptr<Bitmap> BuildFrom(const ExactReduction& fine, int32_t width, int32_t height) {
    auto result = Bitmap::CreateBlank(width, height);
    const auto fineWidth = size_t(fine.columns.first.size());
    const size_t groupX = fineWidth / size_t(width);
    const size_t groupY = fine.rows.first.size() / size_t(height);
    for (size_t y = 0; y < size_t(height); ++y) {
        uint64_t rowTotal = 0;
        for (size_t fy = y * groupY; fy < (y + 1) * groupY; ++fy) rowTotal += fine.rows.totals[fy];
        BgraPixel* out = result->ScanLine(int32_t(y));
        for (size_t x = 0; x < size_t(width); ++x) {
            ExactSums area;
            uint64_t columnTotal = 0;
            for (size_t fx = x * groupX; fx < (x + 1) * groupX; ++fx) {
                columnTotal += fine.columns.totals[fx];
                for (size_t fy = y * groupY; fy < (y + 1) * groupY; ++fy)
                    area += fine.sums[fy * fineWidth + fx];
            }
            out[x] = PixelOf(area, columnTotal * rowTotal);
        }
    }
    return result;
}

}  // namespace

float FilterWeight(float t, ResampleFilter filter) {
    const float eased = t <= 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    switch (filter) {
        case rfBox:
            return std::nearbyint(t);
        case rfHalfCosine:
            return (t + eased) / 2;
        case rfCosine:
            return eased;
        default:
            return t;
    }
}

std::unique_ptr<Bitmap> FineResampleLarger(const Bitmap& source, int32_t newWidth,
                                           int32_t newHeight, ResampleFilter filter) {
    const int32_t oldWidth = source.Width();
    const int32_t oldHeight = source.Height();
    if (newWidth < oldWidth || newHeight < oldHeight)
        throw RangeError("FineResampleLarger: New dimensions must be greater or equal " +
                         SizeChange(source, newWidth, newHeight));
    auto result = Bitmap::CreateBlank(newWidth, newHeight);
    // An empty source has nothing to spread; the result stays transparent.
    if (newWidth == 0 || newHeight == 0 || oldWidth == 0 || oldHeight == 0) return result;
    if (oldWidth == 1 && oldHeight == 1) {
        Fill(*result, *source.ScanLine(0));
        return result;
    }

    const std::vector<EnlargeStep> columns = EnlargeSteps(oldWidth, newWidth, filter);
    const std::vector<EnlargeStep> rows = EnlargeSteps(oldHeight, newHeight, filter);
    const std::vector<const BgraPixel*> sourceRows = RowsOf(source);
    for (int32_t y = 0; y < newHeight; ++y) {
        const EnlargeStep& r = rows[size_t(y)];
        const BgraPixel* upper = sourceRows[size_t(r.low)];
        const BgraPixel* lower = sourceRows[size_t(r.high)];
        BgraPixel* out = result->ScanLine(y);
        for (int32_t x = 0; x < newWidth; ++x) {
            const EnlargeStep& c = columns[size_t(x)];
            out[x] = BlendFour(upper[c.low], upper[c.high], lower[c.low], lower[c.high], c.weight,
                               r.weight);
        }
    }
    return result;
}

std::unique_ptr<Bitmap> FineResampleSmaller(const Bitmap& source, int32_t newWidth,
                                            int32_t newHeight) {
    const int32_t oldWidth = source.Width();
    const int32_t oldHeight = source.Height();
    if (newWidth > oldWidth || newHeight > oldHeight)
        throw RangeError("FineResampleSmaller: New dimensions must be smaller or equal " +
                         SizeChange(source, newWidth, newHeight));
    auto result = Bitmap::CreateBlank(newWidth, newHeight);
    if (result->Width() == 0 || result->Height() == 0 || oldWidth == 0 || oldHeight == 0)
        return result;

    const std::vector<ReduceSpan> columns = ReduceSpans(oldWidth, newWidth);
    const std::vector<ReduceSpan> rows = ReduceSpans(oldHeight, newHeight);
    const std::optional<ExactTaps> exactColumns = ExactTapsOf(columns, oldWidth);
    const std::optional<ExactTaps> exactRows = ExactTapsOf(rows, oldHeight);
    if (exactColumns && exactRows && SumsAreExact(*exactColumns, *exactRows)) {
        ReduceExactly(source, *exactColumns, *exactRows, *result);
        return result;
    }
    const std::vector<const BgraPixel*> sourceRows = RowsOf(source);
    for (int32_t y = 0; y < newHeight; ++y) {
        BgraPixel* out = result->ScanLine(y);
        for (int32_t x = 0; x < newWidth; ++x)
            out[x] = AverageArea(sourceRows, oldWidth, columns[size_t(x)], rows[size_t(y)]);
    }
    return result;
}

std::vector<std::unique_ptr<Bitmap>> FineResampleSmallerSeries(
    const Bitmap& source, std::span<const std::pair<int32_t, int32_t>> sizes) {
    std::vector<std::unique_ptr<Bitmap>> results(sizes.size());
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Largest first, so smaller sizes can be built from it.
    std::ranges::stable_sort(order, std::greater<>(),
                             [&](size_t i) { return int64_t(sizes[i].first) * sizes[i].second; });
    std::optional<ExactReduction> kept;
    for (size_t i : order) {
        const auto [width, height] = sizes[i];
        if (width <= 0 || height <= 0 || width > source.Width() || height > source.Height()) {
            results[i] = FineResampleSmaller(source, width, height);
            continue;
        }
        std::optional<ExactTaps> columns = ExactTapsFor(source.Width(), width);
        std::optional<ExactTaps> rows = ExactTapsFor(source.Height(), height);
        if (!columns || !rows || !SumsAreExact(*columns, *rows)) {
            results[i] = FineResampleSmaller(source, width, height);
        } else if (kept && CanBuildFrom(*kept, *columns, *rows, source)) {
            results[i] = BuildFrom(*kept, width, height);
        } else if (i == order.back() || int64_t(width) * height > kLargestKeptReduction) {
            results[i] = Bitmap::CreateBlank(width, height);
            ReduceExactly(source, *columns, *rows, *results[i]);
        } else {
            results[i] = Bitmap::CreateBlank(width, height);
            ExactReduction reduction{std::move(*columns), std::move(*rows), {}};
            reduction.sums.resize(size_t(width) * size_t(height));
            ReduceExactly(source, reduction.columns, reduction.rows, *results[i],
                          reduction.sums.data());
            kept = std::move(reduction);
        }
    }
    return results;
}

}  // namespace velmora
