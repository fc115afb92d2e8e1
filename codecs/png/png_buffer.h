#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large byte blocks of the PNG reader, filled front to back once.
namespace velmora::detail {

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

constexpr size_t kHugePage = size_t(2) << 20;

// Asks for huge pages over the whole 2 MiB pages inside `bytes`: a buffer
// written front to back once otherwise costs a page fault every 4 KiB, which
// on large images took about as long as unfiltering them.
inline void AdviseHugePages([[maybe_unused]] uint8_t* bytes, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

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
