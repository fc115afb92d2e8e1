#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora {

constexpr size_t kHugePage = size_t(2) << 20;

// Asks for huge pages over the whole 2 MiB pages inside `bytes`, before they are
// first touched: a large buffer written front to back otherwise costs a page fault
// every 4 KiB, which took longer than decoding a large BMP. The partial pages at
// either end stay small. Does nothing where the system has no such advice.
inline void AdviseHugePages([[maybe_unused]] void* bytes, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace velmora
