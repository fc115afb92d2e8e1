// Decoding a 2-megapixel JPEG: JpegReader into a Bitmap against libjpeg's own
// decode of the same bytes into an RGB buffer, baseline and progressive.
//
//     build/bench/bench_jpeg --benchmark_repetitions=15
//                            --benchmark_enable_random_interleaving=true
//
// Interleaving matters on a shared machine: compare the medians of one run.
// The JPEGs are made at start from the shared benchmark photo with ImageMagick.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "codecs/jpeg/jpeg_reader.h"
#include "image/bitmap.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;

// 1633 x 1225 is 2,000,425 pixels.
std::vector<uint8_t> MakeJpeg(const std::string& name, const std::string& options) {
    const fs::path folder = fs::temp_directory_path() / "velmora-bench-jpeg";
    fs::create_directories(folder);
    const fs::path out = folder / name;
    // The "!" forces exactly 1633 x 1225, where keeping the aspect ratio could change a side and
    // falsify the pixel count used below. Transparency is flattened onto white because JPEG has no
    // alpha channel.
    const std::string command = "convert '" VELMORA_BENCH_INPUTS
                                "/photo-4000x3000-rgba.png' -background white -alpha remove "
                                "-alpha off -resize '1633x1225!' -quality 85 " +
                                options + " '" + out.string() + "'";
    // Ends the whole program: without the input there is nothing to measure.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s with ImageMagick\n", name.c_str());
        std::exit(1);
    }
    return velmora::ReadWholeFile(out.string());
}

// The file is made and read on the first call only, and later calls share the bytes. Callers fetch
// them before their timed loop, so neither ImageMagick nor the disk counts in the result.
const std::vector<uint8_t>& Baseline() {
    static const std::vector<uint8_t> bytes = MakeJpeg("baseline.jpg", "");
    return bytes;
}

const std::vector<uint8_t>& Progressive() {
    static const std::vector<uint8_t> bytes = MakeJpeg("progressive.jpg", "-interlace JPEG");
    return bytes;
}

void DecodeWithVelmora(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    // Set up once outside the loop; the bitmap and reader inside are new for each image, so their
    // creation and release are timed as well.
    velmora::MemoryStream stream(bytes);
    for (auto _ : state) {
        velmora::Bitmap bitmap;
        velmora::JpegReader reader;
        // The previous pass has read the stream, so each decode must start again from the first
        // byte.
        stream.Seek(0);
        bitmap.LoadFromStream(stream, reader);
        benchmark::DoNotOptimize(bitmap.PixelData());
    }
    // Items are pixels, so the reported rate is pixels per second and can be compared between both
    // decoders.
    state.SetItemsProcessed(state.iterations() * 2000425);
}

// libjpeg's defaults, the output an RGB buffer allocated per image like a bitmap.
void DecodeWithLibjpeg(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        // Must be set before the decompressor is created, since creation itself may report errors.
        // The standard handler ends the program on a fatal error, so no return codes are checked
        // here.
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        // libjpeg reads straight from this memory without copying it, so the bytes must outlive
        // the decode.
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        // The output width, height and component count are final only after this call, so the
        // buffer is sized below it. For a progressive file it also reads all the scans, which puts
        // much of the work here.
        jpeg_start_decompress(&info);
        // Rows are packed without padding: at three components, 1633 pixels take 4899 bytes.
        const size_t rowBytes = size_t(info.output_width) * size_t(info.output_components);
        std::vector<JSAMPLE> pixels(rowBytes * info.output_height);
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the
        // next row's place.
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() + size_t(info.output_scanline) * rowBytes;
            jpeg_read_scanlines(&info, &row, 1);
        }
        // Allowed only once every row has been read; destroying then frees what libjpeg allocated,
        // which would otherwise leak on each pass.
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000425);
}

void bench_jpeg_decode_2mp_baseline_velmora(benchmark::State& state) {
    DecodeWithVelmora(state, Baseline());
}
void bench_jpeg_decode_2mp_baseline_libjpeg(benchmark::State& state) {
    DecodeWithLibjpeg(state, Baseline());
}
void bench_jpeg_decode_2mp_progressive_velmora(benchmark::State& state) {
    DecodeWithVelmora(state, Progressive());
}
void bench_jpeg_decode_2mp_progressive_libjpeg(benchmark::State& state) {
    DecodeWithLibjpeg(state, Progressive());
}

// Each pair decodes the same cached bytes, so the difference within a pair comes from the decoders
// and not from their input.
BENCHMARK(bench_jpeg_decode_2mp_baseline_velmora)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_jpeg_decode_2mp_baseline_libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_jpeg_decode_2mp_progressive_velmora)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_jpeg_decode_2mp_progressive_libjpeg)->Unit(benchmark::kMillisecond);

}  // namespace
