#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_FUZZ_HEAP_HOOKS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VELMORA_FUZZ_HEAP_HOOKS 1
#endif
#ifdef VELMORA_FUZZ_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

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

#ifdef VELMORA_FUZZ_HEAP_HOOKS
// Peak of the bytes allocated and not yet freed while one input is read. A
// reader may hold the bitmap, the file and working buffers of a size set by
// them; anything beyond that means memory grows with something else (a lying
// count, a leak inside the load, buffers kept twice).
class HeapPeak {
public:
    HeapPeak() {
        live_ = 0;
        peak_ = 0;
        active_ = true;
    }
    ~HeapPeak() { active_ = false; }
    size_t Peak() const { return peak_; }

    static void OnMalloc(const volatile void*, size_t size) {
        if (!active_) return;
        live_ += int64_t(size);
        if (live_ > int64_t(peak_)) peak_ = size_t(live_);
    }
    static void OnFree(const volatile void* pointer) {
        if (!active_ || !pointer) return;
        live_ -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
    }

private:
    static inline bool active_ = false;
    static inline int64_t live_ = 0;
    static inline size_t peak_ = 0;
};

inline bool InstallHeapHooks() {
    __sanitizer_install_malloc_and_free_hooks(HeapPeak::OnMalloc, HeapPeak::OnFree);
    return true;
}

// The pixel limit of the fuzz build as bytes: the largest bitmap any input can declare.
constexpr size_t kBitmapBytesCap = size_t(VELMORA_FUZZ_MAX_PIXELS) * 4;

// A multi-scan JPEG keeps every coefficient, padded to whole MCUs of up to 32
// rows: for a 65500-pixel-wide image a few rows high that padding outweighs
// the pixels (four components of 2-byte samples).
constexpr size_t kJpegRowPaddingBytes = size_t(65500) * 32 * 4 * 2;

// Three bitmaps' worth covers the widest working buffers (16-bit RGBA rows
// before conversion, CMYK coefficients) next to the bitmap itself; the
// constant covers the libraries' fixed state (zlib windows, libjpeg tables).
inline size_t HeapBudget(size_t inputSize) {
    return 3 * kBitmapBytesCap + 4 * inputSize + kJpegRowPaddingBytes + (4u << 20);
}

template <class Action>
void WithinHeapBudget(size_t inputSize, Action&& action) {
    static const bool installed = InstallHeapHooks();
    (void)installed;
    size_t peak = 0;
    {
        HeapPeak measure;
        action();
        peak = measure.Peak();
    }
    static const bool report = std::getenv("VELMORA_FUZZ_HEAP_REPORT") != nullptr;
    if (report) std::fprintf(stderr, "heap peak %zu bytes for %zu input bytes\n", peak, inputSize);
    if (peak > HeapBudget(inputSize)) {
        std::fprintf(stderr, "heap peak %zu bytes exceeds the budget of %zu for %zu input bytes\n",
                     peak, HeapBudget(inputSize), inputSize);
        std::abort();
    }
}
#else
template <class Action>
void WithinHeapBudget(size_t, Action&& action) {
    action();
}
#endif

// Rejecting bad input with one of our own errors is the expected outcome; any
// other exception (bad_alloc, length_error, out_of_range...) means a size or an
// index escaped its check, so it is reported as a crash.
template <class Action>
void ExpectOnlyErrors(Action&& action) {
    try {
        action();
    } catch (const Error&) {
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unexpected exception: %s\n", error.what());
        std::abort();
    }
}

// As ExpectOnlyErrors, and the heap stays within the budget whether the read
// succeeds or fails.
template <class Action>
void ExpectOnlyImageErrors(size_t inputSize, Action&& action) {
    WithinHeapBudget(inputSize, [&] { ExpectOnlyErrors(action); });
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
