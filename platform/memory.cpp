#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora {

namespace {

constexpr size_t kOwnPagesFrom = 2 * kHugePage;

#if defined(__linux__)

constexpr size_t kPage = 4096;

size_t RoundUp(size_t size, size_t unit) {
    return (size + unit - 1) / unit * unit;
}

// Fresh zero pages of their own, the first on a huge-page boundary: the mapping is
// made a huge page longer and the ends cut off. It ends on one too: a partial huge
// page at the end would be faulted in 4 KiB at a time, hundreds of faults that take
// longer than clearing the whole huge page.
ByteBuffer MapBytes(size_t size) {
    const size_t mapped = RoundUp(size, kHugePage);
    if (mapped < size || mapped + kHugePage < mapped) throw std::bad_alloc();
    void* const raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* const start = static_cast<uint8_t*>(raw);
    auto* const aligned =
        reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (aligned > start) munmap(start, size_t(aligned - start));
    const size_t tail = kHugePage - size_t(aligned - start);
    if (tail > 0) munmap(aligned + mapped, tail);
    AdviseHugePages(aligned, mapped);
    return ByteBuffer(aligned, FreeBytes(mapped));
}

// Gives `advice` for the whole `unit`-sized pages inside the range; the partial ones
// at either end are left alone.
void AdviseWholePages(void* bytes, size_t size, size_t unit, int advice) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t begin = (at + unit - 1) & ~(unit - 1);
    const uintptr_t end = (at + size) & ~(unit - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif

ByteBuffer HeapBytes(void* bytes) {
    if (!bytes) throw std::bad_alloc();
    return ByteBuffer(static_cast<uint8_t*>(bytes));
}

}  // namespace

void FreeBytes::operator()(uint8_t* bytes) const noexcept {
#if defined(__linux__)
    if (mappedSize_ > 0) {
        munmap(bytes, mappedSize_);
        return;
    }
#endif
    std::free(bytes);
}

ByteBuffer AllocateBytes(size_t size) {
#if defined(__linux__)
    if (size >= kOwnPagesFrom) return MapBytes(size);
#endif
    return HeapBytes(std::malloc(size > 0 ? size : 1));
}

ByteBuffer AllocateZeroedBytes(size_t size) {
#if defined(__linux__)
    if (size >= kOwnPagesFrom) return MapBytes(size);
#endif
    // calloc: a large block from the system is not cleared twice.
    return HeapBytes(std::calloc(size > 0 ? size : 1, 1));
}

void AdviseHugePages([[maybe_unused]] void* bytes, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
    AdviseWholePages(bytes, size, kHugePage, MADV_HUGEPAGE);
#endif
}

void ReleasePages([[maybe_unused]] void* bytes, [[maybe_unused]] size_t size) {
#if defined(__linux__)
    AdviseWholePages(bytes, size, kPage, MADV_DONTNEED);
#endif
}

}  // namespace velmora
