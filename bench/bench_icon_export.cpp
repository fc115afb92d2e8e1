// The ICO command against its own first step: ExportIco of a source should cost
// about its PNG decode plus the resampling and encoding of four small images.
// Run from the project root (inputs in ../shared/bench-inputs) or set
// VELMORA_BENCH_INPUTS to the folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/icon_export.h"
#include "image/bitmap.h"

namespace velmora {
namespace {

std::string Input(const std::string& name) {
    const char* folder = std::getenv("VELMORA_BENCH_INPUTS");
    return std::string(folder ? folder : "../shared/bench-inputs") + "/" + name;
}

void BM_png_decode(benchmark::State& state, const std::string& name) {
    const std::string source = Input(name);
    if (!std::filesystem::exists(source)) return state.SkipWithError("input missing");
    for (auto _ : state) {
        Bitmap bitmap(source);
        benchmark::DoNotOptimize(bitmap.PixelData());
    }
}

void BM_ico_export(benchmark::State& state, const std::string& name) {
    const std::string source = Input(name);
    if (!std::filesystem::exists(source)) return state.SkipWithError("input missing");
    const std::string destination =
        (std::filesystem::temp_directory_path() / "velmora-bench-export.ico").string();
    for (auto _ : state) ExportIco(source, destination);
    std::filesystem::remove(destination);
}

BENCHMARK_CAPTURE(BM_png_decode, photo_4000x3000_rgba, "photo-4000x3000-rgba.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ico_export, photo_4000x3000_rgba, "photo-4000x3000-rgba.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_png_decode, icon_1024_rgba, "icon-1024-rgba.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ico_export, icon_1024_rgba, "icon-1024-rgba.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ico_export, palette_2000, "palette-2000.png")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
