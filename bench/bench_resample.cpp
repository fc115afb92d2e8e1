// Resampling speed: the icon export's four sizes from a photo-sized source, against
// stb_image_resize (alpha-weighted, box/Mitchell by default) in the same binary.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "image/resample.h"

#ifdef VELMORA_HAVE_STB
#include <stb/stb_image_resize.h>
#endif

namespace velmora {
namespace {

// 256 is the largest size, and the stb benchmark's output buffer is dimensioned for it; a larger
// entry needs a larger buffer there.
constexpr int32_t kIconSizes[] = {32, 64, 128, 256};

// Gradients with noise and a transparent border, so every path (alpha 0, partial,
// opaque) is exercised.
std::unique_ptr<Bitmap> MakeSource(int32_t width, int32_t height) {
    auto bitmap = Bitmap::CreateBlank(width, height);
    // The fixed seed gives the same pixels in every run, which keeps timings comparable.
    std::mt19937 random(1);
    for (int32_t y = 0; y < height; ++y) {
        BgraPixel* row = bitmap->ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // Transparent are the first tenth of the columns and the first tenth of the scan
            // lines: 10 of each for a 100x100 source.
            const bool border = x < width / 10 || y < height / 10;
            const uint8_t noise = uint8_t(random() & 15);
            // The noise is 0 to 15, so alpha outside the border lies between 200 and 245. The
            // gradients reach 254 at most, since x stays below width.
            row[x] = {uint8_t(x * 255 / width), uint8_t(y * 255 / height), noise,
                      border ? uint8_t(0) : uint8_t(200 + noise * 3)};
        }
    }
    return bitmap;
}

// Built at the first call and kept for the later benchmarks. It is shared, so a benchmark that
// changes a setting must work on a duplicate.
const Bitmap& PhotoSource() {
    static const auto source = MakeSource(4000, 3000);
    return *source;
}

void bench_velmora_resample_fine_4000x3000_to_icon_sizes_32bpp(benchmark::State& state) {
    const Bitmap& source = PhotoSource();
    for (auto _ : state) {
        for (int32_t size : kIconSizes) {
            auto result = source.Resample(size, size, rkFine, false);
            benchmark::DoNotOptimize(result->PixelData());
        }
    }
}
BENCHMARK(bench_velmora_resample_fine_4000x3000_to_icon_sizes_32bpp)->Unit(benchmark::kMillisecond);

// The real photo, as the icon export resamples it: all four sizes in one call.
void bench_velmora_icon_sizes_from_photo(benchmark::State& state) {
    // The fallback folder is relative to the working directory, so the variable is needed when
    // running from elsewhere.
    const char* folder = std::getenv("VELMORA_BENCH_INPUTS");
    const std::string path =
        std::string(folder ? folder : "../shared/bench-inputs") + "/photo-4000x3000-rgba.png";
    if (!std::filesystem::exists(path)) return state.SkipWithError("input missing");
    // Loading happens here, ahead of the loop; only the resampling is timed.
    const Bitmap source(path);
    const std::pair<int32_t, int32_t> sizes[] = {{32, 32}, {64, 64}, {128, 128}, {256, 256}};
    for (auto _ : state) {
        auto results = ResampleFineSizes(source, sizes);
        benchmark::DoNotOptimize(results.front()->PixelData());
    }
}
// Measured by the wall clock, because the default CPU time covers the main thread only and would
// leave out work done on others.
BENCHMARK(bench_velmora_icon_sizes_from_photo)->Unit(benchmark::kMillisecond)->UseRealTime();

void bench_velmora_resample_fine_100x100_to_icon_sizes_32bpp(benchmark::State& state) {
    // From 100 pixels, sizes 32 and 64 shrink while 128 and 256 enlarge, so both directions are
    // timed.
    const auto source = MakeSource(100, 100);
    for (auto _ : state) {
        for (int32_t size : kIconSizes) {
            auto result = source->Resample(size, size, rkFine, false);
            benchmark::DoNotOptimize(result->PixelData());
        }
    }
}
BENCHMARK(bench_velmora_resample_fine_100x100_to_icon_sizes_32bpp)->Unit(benchmark::kMillisecond);

void bench_velmora_resample_lanczos3_4000x3000_to_256_32bpp(benchmark::State& state) {
    // The filter is a property of the bitmap; setting it on a copy leaves the shared source as the
    // other benchmarks expect it.
    auto source = PhotoSource().Duplicate();
    source->SetResampleFilter(rfLanczos3);
    for (auto _ : state) {
        auto result = source->Resample(256, 256, rkFine, false);
        benchmark::DoNotOptimize(result->PixelData());
    }
}
BENCHMARK(bench_velmora_resample_lanczos3_4000x3000_to_256_32bpp)->Unit(benchmark::kMillisecond);

#ifdef VELMORA_HAVE_STB
// In the call below, 4 is the channel count, 3 the index of alpha, and flags of 0 mean colours not
// premultiplied, so stb weights them by alpha.
void bench_stb_resize_4000x3000_to_icon_sizes_32bpp(benchmark::State& state) {
    const Bitmap& source = PhotoSource();
    // Holds the largest result, 262144 bytes; smaller ones use its beginning with their own
    // stride, such as 512 bytes a row for 128 pixels.
    std::vector<uint8_t> output(256 * 256 * 4);
    for (auto _ : state) {
        for (int32_t size : kIconSizes) {
            // Rows are contiguous, so the bottom-up block is just an upside-down image.
            stbir_resize_uint8_generic(source.PixelData(), source.Width(), source.Height(),
                                       source.RowSize(), output.data(), size, size, size * 4, 4, 3,
                                       0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
            benchmark::DoNotOptimize(output.data());
        }
    }
}
BENCHMARK(bench_stb_resize_4000x3000_to_icon_sizes_32bpp)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace velmora
