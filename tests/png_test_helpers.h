#pragma once

// Small PNG building blocks and a libpng reference decoder for the PNG tests.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/endian.h"

namespace velmora::test {

// Assembles PNG files chunk by chunk.
class PngBuilder {
public:
    PngBuilder() { bytes_ = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

    PngBuilder& Chunk(const std::string& type, const std::vector<uint8_t>& data,
                      bool breakCrc = false) {
        uint8_t length[4];
        StoreBE32(length, uint32_t(data.size()));
        bytes_.insert(bytes_.end(), length, length + 4);
        bytes_.insert(bytes_.end(), type.begin(), type.begin() + 4);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
        // crc32 answers its initial value for a null buffer, so skip empty data.
        if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
        if (breakCrc) crc ^= 1;
        uint8_t crcBytes[4];
        StoreBE32(crcBytes, uint32_t(crc));
        bytes_.insert(bytes_.end(), crcBytes, crcBytes + 4);
        return *this;
    }
    PngBuilder& Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                     uint8_t interlace = 0) {
        std::vector<uint8_t> data(13);
        StoreBE32(data.data(), width);
        StoreBE32(data.data() + 4, height);
        data[8] = depth;
        data[9] = colorType;
        data[12] = interlace;
        return Chunk("IHDR", data);
    }
    // `raw` holds the filtered rows, each with its filter-type byte.
    PngBuilder& Idat(const std::vector<uint8_t>& raw, bool breakCrc = false) {
        return Chunk("IDAT", Deflate(raw), breakCrc);
    }
    PngBuilder& Iend() { return Chunk("IEND", {}); }
    PngBuilder& Raw(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6);
        out.resize(size);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

// What libpng makes of a file: 16 bits cut to their high byte, palette, grey
// and tRNS expanded to BGRA, no gamma; then invisible pixels zeroed.
struct ReferenceImage {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = -1;
    int bitDepth = 0;
    bool hasTrns = false;
    std::vector<uint8_t> bgra;  // top row first
};

namespace reference_detail {

struct MemoryInput {
    const std::vector<uint8_t>* bytes;
    size_t position;
};

inline void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (input->position + count > input->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, input->bytes->data() + input->position, count);
    input->position += count;
}

inline void Silent(png_structp, png_const_charp) {}

inline void ErrorExit(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

}  // namespace reference_detail

inline ReferenceImage DecodeWithLibpng(const std::vector<uint8_t>& bytes) {
    // What changes after setjmp lives on the heap: automatic objects changed
    // between setjmp and longjmp would be indeterminate after the jump.
    struct Work {
        ReferenceImage image;
        std::vector<png_bytep> rows;
    };
    const auto work = std::make_unique<Work>();
    ReferenceImage& image = work->image;
    reference_detail::MemoryInput input{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             reference_detail::ErrorExit, reference_detail::Silent);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReferenceImage{};
    }
    png_set_read_fn(png, &input, reference_detail::ReadFromMemory);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.colorType = png_get_color_type(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.bgra.assign(size_t(image.width) * image.height * 4, 0);
    work->rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        work->rows[y] = &image.bgra[size_t(y) * image.width * 4];
    png_read_image(png, work->rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    for (size_t i = 0; i < image.bgra.size(); i += 4)
        if (image.bgra[i + 3] == 0) std::memset(&image.bgra[i], 0, 4);
    image.ok = true;
    return std::move(image);
}

}  // namespace velmora::test
