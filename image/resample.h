#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "image/bitmap.h"

namespace velmora {

// A separable convolution kernel; distances are in source pixels.
class KernelFilter {
public:
    virtual ~KernelFilter() = default;
    virtual float Evaluate(float x) const = 0;
    // True for kernels with negative lobes; the resampler clamps regardless.
    virtual bool NeedsClamping() const = 0;
    virtual float Radius() const = 0;
};

// Cubic B-spline: smooth, never negative.
class CubicKernel final : public KernelFilter {
public:
    float Evaluate(float x) const override;
    bool NeedsClamping() const override { return false; }
    float Radius() const override { return 2; }
};

class MitchellKernel final : public KernelFilter {
public:
    float Evaluate(float x) const override;
    bool NeedsClamping() const override { return true; }
    float Radius() const override { return 2; }
};

class SplineKernel final : public KernelFilter {
public:
    explicit SplineKernel(float coefficient = 0.5f) : coefficient_(coefficient) {}
    float Coefficient() const { return coefficient_; }
    float Evaluate(float x) const override;
    bool NeedsClamping() const override { return true; }
    float Radius() const override { return 2; }

private:
    float coefficient_;
};

class LanczosKernel final : public KernelFilter {
public:
    explicit LanczosKernel(int32_t lobes) : lobes_(lobes) {}
    int32_t Lobes() const { return lobes_; }
    float Evaluate(float x) const override;
    bool NeedsClamping() const override { return true; }
    float Radius() const override { return float(lobes_); }

private:
    int32_t lobes_;
};

// Eases a fraction 0 <= t < 1 for the simple filters (box, linear, half-cosine, cosine);
// other filters get t unchanged.
float FilterWeight(float t, ResampleFilter filter);

// Each returns a new bitmap owned by the caller; the source is only read.
// Negative sizes count as 0; sizes above the bitmap limit fail with "Image too big".
std::unique_ptr<Bitmap> FineResample(const Bitmap& source, int32_t newWidth, int32_t newHeight,
                                     bool copyProperties, ResampleFilter filter);
// Both new sizes at least the source's, else a RangeError.
std::unique_ptr<Bitmap> FineResampleLarger(const Bitmap& source, int32_t newWidth,
                                           int32_t newHeight, ResampleFilter filter);
// Both new sizes at most the source's, else a RangeError.
std::unique_ptr<Bitmap> FineResampleSmaller(const Bitmap& source, int32_t newWidth,
                                            int32_t newHeight);
// FineResampleSmaller to each size in turn (every one at most the source's), in one pass over
// the source where the smaller sizes' areas are unions of a larger one's.
std::vector<std::unique_ptr<Bitmap>> FineResampleSmallerSeries(
    const Bitmap& source, std::span<const std::pair<int32_t, int32_t>> sizes);
// Each size as Resample(width, height, rkFine, false) would give it, sharing the work.
std::vector<std::unique_ptr<Bitmap>> ResampleFineSizes(
    const Bitmap& source, std::span<const std::pair<int32_t, int32_t>> sizes);
std::unique_ptr<Bitmap> KernelResample(const Bitmap& source, int32_t newWidth, int32_t newHeight,
                                       const KernelFilter& enlarging, const KernelFilter& reducing);

}  // namespace velmora
