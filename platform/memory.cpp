#include "platform/memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace velmora {

namespace {

// Small blocks need no more than malloc's own alignment.
constexpr size_t kSmallAlignment = 16;

void* AllocateAligned(size_t alignment, size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    if (alignment <= kSmallAlignment) return std::malloc(size);
    void* bytes = nullptr;
    return posix_memalign(&bytes, alignment, size) == 0 ? bytes : nullptr;
#endif
}

}  // namespace

void FreeBytes::operator()(uint8_t* bytes) const noexcept {
#if defined(_WIN32)
    _aligned_free(bytes);
#else
    std::free(bytes);
#endif
}

ByteBuffer AllocateBytes(size_t size) {
    const bool large = size >= 2 * kHugePage;
    void* bytes = AllocateAligned(large ? kHugePage : kSmallAlignment, std::max<size_t>(size, 1));
    if (!bytes) throw std::bad_alloc();
    ByteBuffer buffer(static_cast<uint8_t*>(bytes));
    if (large) AdviseHugePages(buffer.get(), size);
    return buffer;
}

void AdviseHugePages([[maybe_unused]] uint8_t* bytes, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace velmora
