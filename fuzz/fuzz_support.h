#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "image/bitmap.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace velmora::fuzz {

inline MemoryStream StreamOf(const uint8_t* data, size_t size) {
    return MemoryStream(std::vector<uint8_t>(data, data + size));
}

// The last byte picks load options, so the format header at the front stays intact.
inline LoadOptions OptionsFrom(const uint8_t* data, size_t size) {
    LoadOptions options;
    if (size == 0) return options;
    const uint8_t bits = data[size - 1];
    options.KeepInvisibleColors = bits & 1;
    options.BmpAutoOpaque = bits & 2;
    options.JpegFastDecode = bits & 4;
    return options;
}

// Rejecting bad input with one of our own errors is the expected outcome; any
// other exception (bad_alloc, length_error, out_of_range...) means a size or an
// index escaped its check, so it is reported as a crash.
template <class Action>
void ExpectOnlyImageErrors(Action&& action) {
    try {
        action();
    } catch (const Error&) {
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unexpected exception: %s\n", error.what());
        std::abort();
    }
}

// Reads every pixel so that uninitialised or stale state shows up under the sanitizers.
inline uint32_t TouchPixels(const Bitmap& bitmap) {
    uint32_t sum = 0;
    const uint8_t* bytes = bitmap.PixelData();
    if (!bytes) return sum;
    for (size_t i = 0; i < bitmap.ByteCount(); ++i) sum += bytes[i];
    return sum;
}

}  // namespace velmora::fuzz
