// Fine resampling with the simple filters: interpolation between the two nearest source
// pixels when enlarging, exact area averaging when reducing. Colours are weighted by alpha
// so invisible pixels never tint their neighbours.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/resample.h"
#include "platform/errors.h"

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
    const std::vector<const BgraPixel*> sourceRows = RowsOf(source);
    for (int32_t y = 0; y < newHeight; ++y) {
        BgraPixel* out = result->ScanLine(y);
        for (int32_t x = 0; x < newWidth; ++x)
            out[x] = AverageArea(sourceRows, oldWidth, columns[size_t(x)], rows[size_t(y)]);
    }
    return result;
}

}  // namespace velmora
