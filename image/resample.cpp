/*
 * Resizes bitmaps, either by plainly repeating and dropping pixels or with the filter stored in
 * the source bitmap. Bitmap::Resample clamps the size and picks one of the two ways; FineResample
 * then hands the work to kernel convolution, to interpolation for enlarging, to area averaging for
 * reducing, or to a mix when the axes go opposite ways. ResampleFineSizes serves many sizes at
 * once and sends plain reductions through one shared series. Pixel routines produce only pixels,
 * so density and, on request, drawing settings are put on the finished bitmap afterwards.
 */
#include "image/resample.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/errors.h"

namespace velmora {

namespace {

// Every new bitmap starts with this filter.
constexpr ResampleFilter kDefaultResampleFilter = rfHalfCosine;

int32_t NonNegative(int32_t size) {
    return std::max(size, 0);
}

// Keeps the source's physical size: the density follows the pixel count.
float ScaledResolution(float resolution, int32_t newSize, int32_t oldSize) {
    // An empty source has no ratio to scale by; this also avoids dividing by zero.
    if (oldSize == 0) return resolution;
    // 200 pixels at 96 per unit reduced to 100 pixels give 48 per unit, the same printed width.
    return float(double(resolution) * (double(newSize) / double(oldSize)));
}

void ScaleResolution(const Bitmap& source, Bitmap& result) {
    result.SetResolutionUnit(source.ResolutionUnit());
    // Reads the result's own dimensions, so it must run on the bitmap at its final size.
    result.SetResolution(ScaledResolution(source.ResolutionX(), result.Width(), source.Width()),
                         ScaledResolution(source.ResolutionY(), result.Height(), source.Height()));
}

void CopyDrawingSettings(const Bitmap& source, Bitmap& result) {
    result.SetDrawMode(source.DrawMode());
    result.SetResampleFilter(source.GetResampleFilter());
}

std::unique_ptr<Bitmap> DuplicateOf(const Bitmap& source, bool copyProperties) {
    auto copy = source.Duplicate();
    if (copyProperties) {
        CopyDrawingSettings(source, *copy);
    } else {
        // Gives a same-size copy the filter that a freshly created bitmap has, so it agrees with
        // resized results when no settings are carried over.
        copy->SetResampleFilter(kDefaultResampleFilter);
    }
    return copy;
}

// Nearest source index for each destination index, sampled at pixel centres; always
// inside 0 .. from - 1.
std::vector<int32_t> NearestIndices(int32_t from, int32_t to) {
    std::vector<int32_t> indices(static_cast<size_t>(to));
    // The centre of destination i lies at (i + 0.5) * from / to; doubling both sides keeps this in
    // integers. From 4 to 2 pixels gives 1 and 3, from 2 to 4 gives 0, 0, 1, 1. The 64-bit product
    // keeps large sizes from overflowing.
    for (int32_t i = 0; i < to; ++i)
        indices[size_t(i)] = int32_t((int64_t(2 * int64_t(i) + 1) * from) / (2 * int64_t(to)));
    return indices;
}

// Unfiltered: repeats or drops whole rows and columns.
std::unique_ptr<Bitmap> Stretch(const Bitmap& source, int32_t width, int32_t height) {
    auto result = Bitmap::CreateBlank(width, height);
    // An empty source must leave here: its index tables would hold 0, which names a row or column
    // that does not exist.
    if (source.Width() == 0 || source.Height() == 0 || width == 0 || height == 0) return result;
    const std::vector<int32_t> columns = NearestIndices(source.Width(), width);
    const std::vector<int32_t> rows = NearestIndices(source.Height(), height);
    for (int32_t y = 0; y < height; ++y) {
        const BgraPixel* from = source.ScanLine(rows[size_t(y)]);
        BgraPixel* to = result->ScanLine(y);
        for (int32_t x = 0; x < width; ++x) to[x] = from[columns[size_t(x)]];
    }
    return result;
}

std::unique_ptr<Bitmap> StretchResample(const Bitmap& source, int32_t width, int32_t height,
                                        bool copyProperties) {
    if (width == source.Width() && height == source.Height())
        return DuplicateOf(source, copyProperties);
    auto result = Stretch(source, width, height);
    ScaleResolution(source, *result);
    if (copyProperties) CopyDrawingSettings(source, *result);
    return result;
}

bool IsKernelFilter(ResampleFilter filter) {
    // Depends on the declaration order of ResampleFilter: whatever comes after rfCosine is handled
    // by convolution, so a new simple filter must be placed before it.
    return filter > rfCosine;
}

std::unique_ptr<Bitmap> KernelResampleWith(const Bitmap& source, int32_t width, int32_t height,
                                           ResampleFilter filter) {
    switch (filter) {
        // The first kernel is for enlarging, the second for reducing; the named filters use the
        // same one for both.
        case rfBicubic:
            return KernelResample(source, width, height, CubicKernel(), CubicKernel());
        case rfMitchell:
            return KernelResample(source, width, height, MitchellKernel(), MitchellKernel());
        case rfSpline:
            return KernelResample(source, width, height, SplineKernel(0.5f), SplineKernel(0.5f));
        case rfLanczos2:
            return KernelResample(source, width, height, LanczosKernel(2), LanczosKernel(2));
        case rfLanczos3:
            return KernelResample(source, width, height, LanczosKernel(3), LanczosKernel(3));
        case rfLanczos4:
            return KernelResample(source, width, height, LanczosKernel(4), LanczosKernel(4));
        default:
            // Best quality: sharp when enlarging, smooth when reducing.
            return KernelResample(source, width, height, SplineKernel(0.5f), MitchellKernel());
    }
}

// One axis grows and the other shrinks: reduce first so the work stays small.
std::unique_ptr<Bitmap> ResampleAxesApart(const Bitmap& source, int32_t width, int32_t height,
                                          ResampleFilter filter) {
    std::unique_ptr<Bitmap> current;
    // Yields the latest intermediate, or the source before the first step. Each call finishes
    // reading its input before the assignment to current frees it.
    auto input = [&]() -> const Bitmap& { return current ? *current : source; };
    // For 100x50 to 20x200 this step makes 20x50, and the height then grows to 200. Enlarging
    // first would pass through 100x200, twenty times as many pixels.
    if (source.Width() > width) current = FineResampleSmaller(input(), width, input().Height());
    if (source.Height() > height) current = FineResampleSmaller(input(), input().Width(), height);
    if (source.Width() < width)
        current = FineResampleLarger(input(), width, input().Height(), filter);
    if (source.Height() < height)
        current = FineResampleLarger(input(), input().Width(), height, filter);
    // Not null, because the caller comes here only when one axis grows and the other shrinks.
    return current;
}

}  // namespace

std::unique_ptr<Bitmap> FineResample(const Bitmap& source, int32_t newWidth, int32_t newHeight,
                                     bool copyProperties, ResampleFilter filter) {
    const int32_t width = NonNegative(newWidth);
    const int32_t height = NonNegative(newHeight);
    const int32_t oldWidth = source.Width();
    const int32_t oldHeight = source.Height();
    // An unchanged size bypasses even the kernel filters, so the pixels are not smoothed.
    if (width == oldWidth && height == oldHeight) return DuplicateOf(source, copyProperties);

    std::unique_ptr<Bitmap> result;
    if (IsKernelFilter(filter)) {
        // Kernels are tried before the directions are compared, since KernelResample takes an
        // enlarging and a reducing kernel and needs no split by axis.
        result = KernelResampleWith(source, width, height, filter);
    } else if (oldWidth <= width && oldHeight <= height) {
        result = FineResampleLarger(source, width, height, filter);
    } else if (oldWidth >= width && oldHeight >= height) {
        result = FineResampleSmaller(source, width, height);
    } else {
        result = ResampleAxesApart(source, width, height, filter);
    }
    // Measured against the original source, so intermediates made by ResampleAxesApart need no
    // density of their own.
    ScaleResolution(source, *result);
    if (copyProperties) CopyDrawingSettings(source, *result);
    return result;
}

std::vector<std::unique_ptr<Bitmap>> ResampleFineSizes(
    const Bitmap& source, std::span<const std::pair<int32_t, int32_t>> sizes) {
    std::vector<std::unique_ptr<Bitmap>> results(sizes.size());
    std::vector<std::pair<int32_t, int32_t>> reductions;
    std::vector<size_t> reductionIndices;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int32_t width = NonNegative(sizes[i].first);
        const int32_t height = NonNegative(sizes[i].second);
        const bool sameSize = width == source.Width() && height == source.Height();
        // What fails this test is a reduction with a simple filter, at most the source's size on
        // both axes. Area averaging takes no filter argument, so such sizes can share one series.
        if (IsKernelFilter(source.GetResampleFilter()) || sameSize || width > source.Width() ||
            height > source.Height()) {
            results[i] = source.Resample(width, height, rkFine, false);
        } else {
            reductions.emplace_back(width, height);
            // Remembers the caller's slot. From a 64x64 source with a simple filter, sizes
            // 128x128, 32x32 and 16x16 leave slots 1 and 2 here, and slot 0 is already filled.
            reductionIndices.push_back(i);
        }
    }
    try {
        std::vector<std::unique_ptr<Bitmap>> reduced =
            FineResampleSmallerSeries(source, reductions);
        for (size_t k = 0; k < reduced.size(); ++k) {
            // The series sets no density, whereas Resample has done so for the other sizes.
            ScaleResolution(source, *reduced[k]);
            results[reductionIndices[k]] = std::move(reduced[k]);
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
    return results;
}

std::unique_ptr<Bitmap> Bitmap::Resample(int32_t newWidth, int32_t newHeight, ResampleKind kind,
                                         bool copyProperties) const {
    const int32_t width = NonNegative(newWidth);
    const int32_t height = NonNegative(newHeight);
    try {
        switch (kind) {
            case rkStretch:
                return StretchResample(*this, width, height, copyProperties);
            case rkFine:
                // Uses this bitmap's own filter, which is why ResampleFineSizes tests the source's
                // filter before grouping.
                return FineResample(*this, width, height, copyProperties, resampleFilter_);
        }
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError();
    }
    // Reached only when kind holds a value that neither case handles.
    throw Error("Unhandled resample mode");
}

}  // namespace velmora
