// PNG decode to 8-bit four-channel pixels: this project's reader against
// libpng, libspng and stb_image on the same inputs in the same run, plus the
// inflate step alone (zlib, libdeflate) as the floor. Also the writer.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png_reader.h"
#include "codecs/png/png_writer.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/stream.h"

namespace {

using velmora::Bitmap;
using velmora::MemoryStream;

// Files are read before the timing loops, and each name is read once. The reference stays good
// until a call adds another name, as growth of the outer vector moves its entries; each benchmark
// therefore calls this once, before its loop, and is finished with the bytes when the next one
// starts.
const std::vector<uint8_t>& Input(const std::string& name) {
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> cache;
    for (auto& [n, bytes] : cache)
        if (n == name) return bytes;
    cache.emplace_back(name,
                       velmora::ReadWholeFile(std::string(VELMORA_BENCH_INPUTS) + "/" + name));
    return cache.back().second;
}

// Stream, bitmap and reader are built anew in each iteration, so their construction and release
// count as part of the decode, as they would for a single image.
void VelmoraDecode(benchmark::State& state, const std::string& name) {
    const auto& bytes = Input(name);
    for (auto _ : state) {
        MemoryStream stream(bytes);
        Bitmap bitmap;
        velmora::PngReader reader;
        bitmap.LoadFromStream(stream, reader);
        benchmark::DoNotOptimize(bitmap.PixelData());
    }
}

struct MemoryInput {
    const std::vector<uint8_t>* bytes;
    // Offset of the next unread byte; it has to start at 0 for each decode, which is why the
    // struct is made inside the loop.
    size_t position;
};

// Serves libpng from memory in place of its default file reading. libpng asks for consecutive runs
// of bytes, so the position must advance by exactly the count handed over.
void LibpngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    std::memcpy(out, input->bytes->data() + input->position, count);
    input->position += count;
}

void LibpngDecode(benchmark::State& state, const std::string& name) {
    const auto& bytes = Input(name);
    for (auto _ : state) {
        // Fresh pixel memory each time, as a one-off decode has; not cleared, as the
        // decoder writes every byte.
        std::unique_ptr<uint8_t[]> pixels;
        std::vector<png_bytep> rows;
        MemoryInput input{&bytes, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports an error by jumping back to this point, where setjmp then returns
        // nonzero. The jump passes over the release at the end of the loop body, so the structs
        // are destroyed here as well.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, nullptr);
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_read_fn(png, &input, LibpngRead);
        png_read_info(png, info);
        // Together the following calls bring every colour type to 8-bit BGRA: palettes, low-depth
        // gray and tRNS are expanded, 16-bit samples drop to 8, gray becomes RGB, and an alpha of
        // 0xFF is added where the image has none. The four bytes per pixel assumed below depend on
        // all of them.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_set_interlace_handling(png);
        // Has to follow the transformations and precede the rows: it puts the requested output
        // layout into effect.
        png_read_update_info(png, info);
        const size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        pixels = std::make_unique_for_overwrite<uint8_t[]>(w * h * 4);
        rows.resize(h);
        // libpng writes through one pointer per row. The rows are packed without padding, so at a
        // width of 256 row 1 starts at byte 1024.
        for (size_t y = 0; y < h; ++y) rows[y] = &pixels[y * w * 4];
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.get());
    }
}

void SpngDecode(benchmark::State& state, const std::string& name) {
    const auto& bytes = Input(name);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.data(), bytes.size());
        size_t size = 0;
        // The size comes from the header in the buffer set above, so that call must be first.
        // RGBA8 takes 4 bytes a pixel: 256x256 needs 262144 bytes.
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
        const auto pixels = std::make_unique_for_overwrite<uint8_t[]>(size);
        // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without the flag,
        // transparency stored that way would be lost and the work would differ from the other
        // decoders'.
        if (spng_decode_image(ctx, pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
            state.SkipWithError("spng failed");
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(pixels.get());
    }
}

void StbDecode(benchmark::State& state, const std::string& name) {
    const auto& bytes = Input(name);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        // The final 4 asks for four channels whatever the file holds; n only receives the file's
        // own count. stb allocates the pixels itself, so allocation and release are both within
        // the timed part.
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// The concatenated IDAT payloads and the size they inflate to.
struct ImageData {
    std::vector<uint8_t> compressed;
    // Counts the filter byte in front of each row as well as the pixels.
    size_t rawSize = 0;
};

// Reads the header fields at their fixed places and then walks the chunks, so the input must be a
// well-formed PNG with IHDR first, as the format requires.
ImageData CollectImageData(const std::vector<uint8_t>& bytes) {
    ImageData data;
    // The 8-byte signature and the 8 bytes of IHDR's length and type put the width at 16 and the
    // height at 20; bit depth and colour type follow at 24 and 25.
    const uint32_t w = velmora::LoadBE32(&bytes[16]), h = velmora::LoadBE32(&bytes[20]);
    // Samples per pixel, indexed by PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray with alpha,
    // 6 RGBA. Types 1 and 5 do not exist, hence the zeros.
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    // A row is one filter byte plus its pixels rounded up to whole bytes; 256 RGBA pixels at 8
    // bits give 1 + (8192 + 7) / 8 = 1025. This is the layout of an image without interlacing.
    data.rawSize = size_t(h) * (1 + (size_t(w) * kChannels[bytes[25]] * bytes[24] + 7) / 8);
    // The condition keeps a chunk's length and type within the file before they are read.
    for (size_t p = 8; p + 8 <= bytes.size();) {
        const uint32_t length = velmora::LoadBE32(&bytes[p]);
        // One zlib stream may be split over many IDAT chunks at arbitrary points, so only the
        // payloads joined in file order can be inflated.
        if (std::memcmp(&bytes[p + 4], "IDAT", 4) == 0)
            data.compressed.insert(data.compressed.end(), &bytes[p + 8], &bytes[p + 8 + length]);
        // Length, type and CRC take 4 bytes each around the data: a chunk of 8192 bytes moves p by
        // 8204.
        p += 12 + length;
    }
    return data;
}

// Collecting the data and allocating the output happen before the loop, which leaves only
// decompression in the measured time.
void ZlibInflateOnly(benchmark::State& state, const std::string& name) {
    const ImageData data = CollectImageData(Input(name));
    std::vector<uint8_t> out(data.rawSize);
    for (auto _ : state) {
        // uncompress reads the buffer's capacity from this variable and overwrites it with the
        // size produced, so it is set again for each call.
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, data.compressed.data(), uLong(data.compressed.size()));
        benchmark::DoNotOptimize(out.data());
    }
}

void LibdeflateInflateOnly(benchmark::State& state, const std::string& name) {
    const ImageData data = CollectImageData(Input(name));
    std::vector<uint8_t> out(data.rawSize);
    // One decompressor serves all iterations, so its allocation is not measured.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        // Passing a place for the actual size lets libdeflate accept output shorter than the
        // buffer; with a null pointer it would demand an exact fill.
        size_t got = 0;
        libdeflate_zlib_decompress(d, data.compressed.data(), data.compressed.size(), out.data(),
                                   out.size(), &got);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
}

// The source is decoded once, ahead of the loop, so only writing is timed.
void VelmoraEncode(benchmark::State& state, const std::string& name) {
    MemoryStream source(Input(name));
    Bitmap bitmap;
    velmora::PngReader reader;
    bitmap.LoadFromStream(source, reader);
    for (auto _ : state) {
        // A new stream for each iteration starts empty, and the growth of its memory counts
        // towards the encoding.
        MemoryStream out;
        velmora::PngWriter writer;
        // The transparency check is inside the loop, so whatever it costs is part of the encode
        // time.
        writer.SetKeepAlpha(bitmap.HasTransparency());
        writer.Write(&out, &bitmap);
        benchmark::DoNotOptimize(out.Bytes().data());
    }
}

struct MemoryOutput {
    std::vector<uint8_t> bytes;
};

void LibpngWrite(png_structp png, png_bytep data, png_size_t count) {
    auto* output = static_cast<MemoryOutput*>(png_get_io_ptr(png));
    // Appending keeps the pieces in the order libpng emits them; the growth of the vector is part
    // of the timing.
    output->bytes.insert(output->bytes.end(), data, data + count);
}

// libpng at zlib's default level with every row unfiltered, as the writer stores them.
void LibpngEncode(benchmark::State& state, const std::string& name) {
    int w = 0, h = 0, n = 0;
    const auto& bytes = Input(name);
    // stb delivers RGBA, the order PNG stores, so the rows go to libpng without a channel swap.
    // Decoding and the row pointers are done once, outside the timing.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (size_t y = 0; y < size_t(h); ++y) rows[y] = pixels + y * size_t(w) * 4;
    for (auto _ : state) {
        MemoryOutput output;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng failed");
            // Leaving the loop rather than returning lets the pixels be freed after it.
            break;
        }
        png_set_write_fn(png, &output, LibpngWrite, nullptr);
        png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(output.bytes.data());
    }
    stbi_image_free(pixels);
}

// Pairs each input with each run, 5 times 8 or 40 benchmarks, named like
// "spng_png_decode/icon_256_32bpp" so that a filter can pick a codec or an image.
void RegisterAll() {
    struct In {
        const char* label;
        const char* file;
    };
    const In inputs[] = {{"photo_4000x3000_32bpp", "photo-4000x3000-rgba.png"},
                         {"icon_1024_32bpp", "icon-1024-rgba.png"},
                         {"icon_256_32bpp", "icon-256-rgba.png"},
                         {"rgb_512_24bpp", "rgb-512-opaque.png"},
                         {"palette_2000_8bpp", "palette-2000.png"}};
    using Fn = void (*)(benchmark::State&, const std::string&);
    const std::pair<const char*, Fn> runs[] = {
        {"velmora_png_decode", VelmoraDecode},  {"libpng_png_decode", LibpngDecode},
        {"spng_png_decode", SpngDecode},        {"stb_png_decode", StbDecode},
        {"zlib_inflate_only", ZlibInflateOnly}, {"libdeflate_inflate_only", LibdeflateInflateOnly},
        {"velmora_png_encode", VelmoraEncode},  {"libpng_png_encode", LibpngEncode}};
    for (const auto& in : inputs) {
        for (const auto& run : runs) {
            const char* what = run.first;
            const Fn fn = run.second;
            const std::string file = in.file;
            // The benchmark runs long after this function has returned, so the lambda holds its
            // own copies of the function pointer and the file name.
            benchmark::RegisterBenchmark((std::string(what) + "/" + in.label).c_str(),
                                         [fn, file](benchmark::State& s) { fn(s, file); })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Registered before benchmark's own main runs.
const bool kRegistered = (RegisterAll(), true);

}  // namespace
