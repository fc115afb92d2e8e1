// Separable convolution resampling with the kernel filters.

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/resample.h"

namespace velmora {

namespace {

// Truncated cube: zero for a negative argument, so the terms of CubicKernel::Evaluate switch on
// one by one as x grows and its left tail needs no test.
float Cube(float u) {
    return u > 0 ? u * u * u : 0.0f;
}

// One source pixel index on an axis and the factor it is multiplied by.
struct Contribution {
    int32_t index;
    float weight;
};

// The contributions of every destination coordinate of one axis, stored end to end.
class Contributions {
  public:
    // One slot more than there are destinations, for the closing offset that Finish adds.
    explicit Contributions(int32_t destinations) { starts_.reserve(size_t(destinations) + 1); }

    // Call once per destination in ascending order; what Add appends afterwards belongs to that
    // destination.
    void StartDestination() { starts_.push_back(entries_.size()); }
    void Add(int32_t index, float weight) { entries_.push_back({index, weight}); }
    size_t CountOfCurrent() const { return entries_.size() - starts_.back(); }
    bool Empty() const { return entries_.empty(); }
    // Without this last offset, end() of the final destination would read past starts_.
    void Finish() { starts_.push_back(entries_.size()); }

    const Contribution* begin(int32_t destination) const {
        return entries_.data() + starts_[size_t(destination)];
    }
    const Contribution* end(int32_t destination) const {
        return entries_.data() + starts_[size_t(destination) + 1];
    }
    // Needs at least one entry, as front() of an empty vector is undefined; KernelResample tests
    // Empty() first.
    int32_t LowestIndex() const {
        int32_t lowest = entries_.front().index;
        for (const Contribution& c : entries_) lowest = std::min(lowest, c.index);
        return lowest;
    }
    int32_t HighestIndex() const {
        int32_t highest = entries_.front().index;
        for (const Contribution& c : entries_) highest = std::max(highest, c.index);
        return highest;
    }

  private:
    std::vector<size_t> starts_;
    std::vector<Contribution> entries_;
};

// Clamps in 64 bits before narrowing. Taps beyond an edge come out with the same index and stay
// separate entries, whose weights add up when summed.
int32_t ClampIndex(int64_t j, int32_t count) {
    return int32_t(std::clamp<int64_t>(j, 0, int64_t(count) - 1));
}

// Both branches repeat the edge pixels for taps that fall outside the source.
Contributions BuildContributions(int32_t from, int32_t to, const KernelFilter& enlarging,
                                 const KernelFilter& reducing) {
    Contributions list(to);
    // Maps the first and last pixels of both axes onto each other: from 5 to 3 gives scale 0.5 and
    // step 2, so the centres are 0, 2 and 4. A single source pixel would divide by zero.
    const float scale = from == 1 ? 0.0f : float(to - 1) / float(from - 1);
    const float step = scale == 0 ? 0.0f : 1.0f / scale;
    for (int32_t i = 0; i < to; ++i) {
        list.StartDestination();
        if (from == 1) {
            list.Add(0, 1);
            continue;
        }
        // Scale is zero here only when one destination pixel is wanted; it takes the middle source
        // pixel, index 2 of 5.
        if (scale == 0) {
            list.Add(from / 2, 1);
            continue;
        }
        const float centre = float(i) * step;
        if (scale >= 1) {
            const float radius = enlarging.Radius();
            const auto low = int64_t(std::floor(centre - radius));
            const auto high = int64_t(std::ceil(centre + radius));
            for (int64_t j = low; j <= high; ++j) {
                const float weight = enlarging.Evaluate(centre - float(j));
                if (weight != 0) list.Add(ClampIndex(j, from), weight);
            }
        } else {
            // Shrinking stretches the kernel over the source: radius 2 at scale 0.5 reaches 4
            // pixels to each side.
            const float support = reducing.Radius() / scale;
            const auto low = int64_t(std::floor(centre - support));
            const auto high = int64_t(std::ceil(centre + support));
            for (int64_t j = low; j <= high; ++j) {
                // The distance is scaled back into kernel units, and the outer factor offsets the
                // larger number of taps, keeping the weight total about level.
                const float weight = reducing.Evaluate((centre - float(j)) * scale) * scale;
                if (weight != 0) list.Add(ClampIndex(j, from), weight);
            }
            // With no nonzero tap the pixel would come out transparent, so it copies the source
            // pixel at or just below the centre.
            if (list.CountOfCurrent() == 0)
                list.Add(ClampIndex(int64_t(std::floor(centre)), from), 1);
        }
    }
    list.Finish();
    return list;
}

// Colour sums hold colour times alpha; ToPixel divides the alpha out again.
struct WeightedSums {
    double alpha = 0, blue = 0, green = 0, red = 0;
};

// Kernels with negative weights can overshoot either end, and converting an out-of-range double to
// uint8_t is undefined, hence the clamp first.
uint8_t RoundClamped(double value) {
    return uint8_t(std::clamp(std::nearbyint(value), 0.0, 255.0));
}

// Blue 200 opaque and a fully transparent pixel, weighted 0.5 each, sum to alpha 127.5 and blue
// 25500, giving blue 200 at alpha 128. The first test also keeps zero and negative alpha out of
// the divisions.
BgraPixel ToPixel(const WeightedSums& sums) {
    if (sums.alpha < 0.5) return TransparentPixel;
    const uint8_t alpha = sums.alpha > 255 ? 255 : RoundClamped(sums.alpha);
    return {RoundClamped(sums.blue / sums.alpha), RoundClamped(sums.green / sums.alpha),
            RoundClamped(sums.red / sums.alpha), alpha};
}

}  // namespace

// Cubic B-spline as a sum of truncated cubes: 4/6 at 0, 1/6 at 1 and -1. The sum does not cancel
// beyond 2, so that side needs the early return.
float CubicKernel::Evaluate(float x) const {
    if (x > 2) return 0;
    return (Cube(x + 2) - 4 * Cube(x + 1) + 6 * Cube(x) - 4 * Cube(x - 1)) / 6;
}

// The two pieces meet at 1/18 for a distance of 1 and reach zero at 2. The centre weighs only
// 16/18, so even unscaled pixels are slightly smoothed.
float MitchellKernel::Evaluate(float x) const {
    const float a = std::fabs(x);
    if (a < 1) return (21 * (a * a * a) - 36 * (a * a) + 16) / 18;
    if (a < 2) return (-7 * (a * a * a) + 36 * (a * a) - 60 * a + 32) / 18;
    return 0;
}

// Whatever the coefficient, this is 1 at 0 and zero at 1 and 2, so a centre falling exactly on a
// source pixel reproduces it when enlarging.
float SplineKernel::Evaluate(float x) const {
    const float a = std::fabs(x);
    const float c = coefficient_;
    if (a < 1) return (2 - c) * (a * a * a) - (3 - c) * (a * a) + 1;
    if (a < 2) return -c * ((a * a * a) - 5 * (a * a) + 8 * a - 4);
    return 0;
}

float LanczosKernel::Evaluate(float x) const {
    // The formula below would be 0/0 here; 1 is its limit.
    if (x == 0) return 1;
    const long double lobes = lobes_;
    if (std::fabs(static_cast<long double>(x)) >= lobes) return 0;
    constexpr long double kPi = 3.141592653589793238462643383279502884L;
    const long double angle = kPi * static_cast<long double>(x);
    return float(lobes * std::sin(angle) * std::sin(angle / lobes) / (angle * angle));
}

// Builds one weight table per axis, then for each output row sums source rows vertically into
// rowSums and combines those columns horizontally, so no intermediate image is stored. Any zero
// dimension returns the blank bitmap.
std::unique_ptr<Bitmap> KernelResample(const Bitmap& source, int32_t newWidth, int32_t newHeight,
                                       const KernelFilter& enlarging,
                                       const KernelFilter& reducing) {
    auto result = Bitmap::CreateBlank(newWidth, newHeight);
    const int32_t width = result->Width();
    const int32_t height = result->Height();
    if (width == 0 || height == 0 || source.Width() == 0 || source.Height() == 0) return result;

    const Contributions columns = BuildContributions(source.Width(), width, enlarging, reducing);
    const Contributions rows = BuildContributions(source.Height(), height, enlarging, reducing);
    // A kernel that is zero at every tap leaves nothing to sum.
    if (columns.Empty() || rows.Empty()) return result;
    const int32_t firstColumn = columns.LowestIndex();
    const int32_t lastColumn = columns.HighestIndex();
    // Covers only the source columns that some output pixel uses, so indexes into it are relative
    // to firstColumn.
    std::vector<WeightedSums> rowSums(static_cast<size_t>(lastColumn - firstColumn + 1));

    for (int32_t y = 0; y < height; ++y) {
        std::fill(rowSums.begin(), rowSums.end(), WeightedSums{});
        for (const Contribution* r = rows.begin(y); r != rows.end(y); ++r) {
            const BgraPixel* line = source.ScanLine(r->index) + firstColumn;
            const double w = r->weight;
            for (size_t x = 0; x < rowSums.size(); ++x) {
                const BgraPixel p = line[x];
                WeightedSums& s = rowSums[x];
                s.alpha += double(p.alpha) * w;
                // Weighting by alpha keeps the hidden colour of transparent pixels from bleeding
                // into their neighbours.
                s.blue += double(p.blue * p.alpha) * w;
                s.green += double(p.green * p.alpha) * w;
                s.red += double(p.red * p.alpha) * w;
            }
        }
        BgraPixel* out = result->ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            WeightedSums sums;
            for (const Contribution* c = columns.begin(x); c != columns.end(x); ++c) {
                const WeightedSums& s = rowSums[size_t(c->index - firstColumn)];
                const double w = c->weight;
                sums.alpha += w * s.alpha;
                sums.blue += w * s.blue;
                sums.green += w * s.green;
                sums.red += w * s.red;
            }
            out[x] = ToPixel(sums);
        }
    }
    return result;
}

}  // namespace velmora
