#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/memory.h"

// Large byte blocks of the PNG reader, filled front to back once.
namespace velmora::detail {

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

using velmora::AdviseHugePages;
using velmora::kHugePage;

// Uninitialised bytes; large blocks start on a huge page. The partial page at
// the end stays small: a huge one would be cleared whole for a few bytes.
inline ByteBuffer AllocateBytes(size_t size) {
    void* bytes = nullptr;
    if (size >= 2 * kHugePage) {
        if (posix_memalign(&bytes, kHugePage, size) != 0) bytes = nullptr;
        if (bytes) AdviseHugePages(static_cast<uint8_t*>(bytes), size);
    } else {
        bytes = std::malloc(std::max<size_t>(size, 1));
    }
    if (!bytes) throw std::bad_alloc();
    return ByteBuffer(static_cast<uint8_t*>(bytes));
}

}  // namespace velmora::detail
