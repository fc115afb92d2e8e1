#pragma once

// Small icon, DIB, BMP and PNG byte streams built by hand from the public
// formats, so that the tests do not depend on the code under test to make them.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "platform/endian.h"

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

inline void PutLE16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutBE32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

inline size_t MaskStride(int32_t width) {
    return size_t(width + 31) / 32 * 4;
}

// A 40-byte BITMAPINFOHEADER.
inline void PutInfoHeader(Bytes& b, int32_t width, int32_t height, uint16_t bitCount,
                          uint32_t imageSize, uint32_t colorsUsed = 0) {
    PutLE32(b, 40);
    PutLE32(b, uint32_t(width));
    PutLE32(b, uint32_t(height));
    PutLE16(b, 1);
    PutLE16(b, bitCount);
    PutLE32(b, 0);
    PutLE32(b, imageSize);
    PutLE32(b, 0);
    PutLE32(b, 0);
    PutLE32(b, colorsUsed);
    PutLE32(b, 0);
}

// `mask` is one flag per pixel, top row first (1 = transparent); empty means none set.
inline Bytes AndMaskBytes(int32_t width, int32_t height, const std::vector<uint8_t>& mask) {
    Bytes out(MaskStride(width) * size_t(height), 0);
    if (mask.empty()) return out;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (mask[size_t(y * width + x)])
                out[size_t(height - 1 - y) * MaskStride(width) + size_t(x / 8)] |=
                    uint8_t(0x80 >> (x % 8));
    return out;
}

// A headerless 32-bit icon DIB; `pixels` are B,G,R,A top row first.
inline Bytes Dib32(int32_t width, int32_t height, const Bytes& pixels,
                   const std::vector<uint8_t>& mask = {}) {
    Bytes b;
    PutInfoHeader(b, width, 2 * height, 32, 0);
    for (int32_t y = height - 1; y >= 0; --y)
        b.insert(b.end(), pixels.begin() + y * width * 4, pixels.begin() + (y + 1) * width * 4);
    Bytes m = AndMaskBytes(width, height, mask);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

inline Bytes SolidPixels(int32_t width, int32_t height, BgraPixel p) {
    Bytes out;
    for (int32_t i = 0; i < width * height; ++i)
        out.insert(out.end(), {p.blue, p.green, p.red, p.alpha});
    return out;
}

inline Bytes SolidDib32(int32_t width, int32_t height, BgraPixel p = {10, 20, 30, 255}) {
    return Dib32(width, height, SolidPixels(width, height, p));
}

// A headerless 8-bit icon DIB with a palette of `colors` (B,G,R) and indices top row first.
inline Bytes Dib8(int32_t width, int32_t height, const std::vector<BgraPixel>& colors,
                  const Bytes& indices, const std::vector<uint8_t>& mask = {}) {
    Bytes b;
    PutInfoHeader(b, width, 2 * height, 8, 0, uint32_t(colors.size()));
    for (const BgraPixel& c : colors) b.insert(b.end(), {c.blue, c.green, c.red, 0});
    const size_t row = size_t(width + 3) / 4 * 4;
    for (int32_t y = height - 1; y >= 0; --y) {
        Bytes line(row, 0);
        for (int32_t x = 0; x < width; ++x) line[size_t(x)] = indices[size_t(y * width + x)];
        b.insert(b.end(), line.begin(), line.end());
    }
    Bytes m = AndMaskBytes(width, height, mask);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

// A complete 32-bit BMP file (file header + info header + rows).
inline Bytes Bmp32File(int32_t width, int32_t height, const Bytes& pixels) {
    Bytes b{'B', 'M'};
    const uint32_t imageSize = uint32_t(width * height * 4);
    PutLE32(b, 54 + imageSize);
    PutLE32(b, 0);
    PutLE32(b, 54);
    PutInfoHeader(b, width, height, 32, imageSize);
    for (int32_t y = height - 1; y >= 0; --y)
        b.insert(b.end(), pixels.begin() + y * width * 4, pixels.begin() + (y + 1) * width * 4);
    return b;
}

inline void PutChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBE32(png, uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PutBE32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// An 8-bit RGBA (colour type 6) or RGB (2) PNG; `pixels` are B,G,R,A top row first.
inline Bytes Png(int32_t width, int32_t height, const Bytes& pixels, bool withAlpha = true) {
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE32(ihdr, uint32_t(width));
    PutBE32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, uint8_t(withAlpha ? 6 : 2), 0, 0, 0});
    PutChunk(png, "IHDR", ihdr);
    Bytes raw;
    for (int32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = pixels.data() + size_t(y * width + x) * 4;
            raw.insert(raw.end(), {p[2], p[1], p[0]});
            if (withAlpha) raw.push_back(p[3]);
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    if (compress(packed.data(), &size, raw.data(), uLong(raw.size())) != Z_OK)
        throw std::runtime_error("zlib");
    packed.resize(size);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

struct IconImageLayout {
    Bytes data;
    uint8_t width = 0;
    uint8_t height = 0;
    uint16_t planes = 1;     // a cursor's hot spot x
    uint16_t bitCount = 32;  // a cursor's hot spot y
};

// An ICO (type 1) or CUR (type 2) file with the images back to back after the directory.
inline Bytes IconFile(uint16_t type, const std::vector<IconImageLayout>& images) {
    Bytes b;
    PutLE16(b, 0);
    PutLE16(b, type);
    PutLE16(b, uint16_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const IconImageLayout& image : images) {
        b.insert(b.end(), {image.width, image.height, 0, 0});
        PutLE16(b, image.planes);
        PutLE16(b, image.bitCount);
        PutLE32(b, uint32_t(image.data.size()));
        PutLE32(b, offset);
        offset += uint32_t(image.data.size());
    }
    for (const IconImageLayout& image : images)
        b.insert(b.end(), image.data.begin(), image.data.end());
    return b;
}

// An interpreter that can import PIL (the system one first: a user-level
// python3 may lack it), or "" when there is none.
inline std::string PythonWithPil() {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return candidate;
    }
    return "";
}

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace velmora::test
