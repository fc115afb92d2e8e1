#include "platform/process_heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

#include "platform/memory.h"

namespace velmora {

#if defined(__GLIBC__)

namespace {

// Blocks from this size up that do not fit the heap are mapped on their own. The
// large buffers of an image do not come here: AllocateBytes maps them itself.
constexpr int kOwnMappingFrom = 4 << 20;
// Room for a small conversion's blocks together.
constexpr int kHeapReserve = 32 << 20;
// Freed memory at the heap's end is kept up to this much: the reserve stays whole.
constexpr int kKeptWhenFreed = 2 * kHeapReserve;
// The allocator's own default.
constexpr int kDefaultTopPad = 128 << 10;
constexpr uintptr_t kSmallPage = 4096;

}  // namespace

void PrepareProcessHeap() {
    mallopt(M_TRIM_THRESHOLD, kKeptWhenFreed);
    // Worker threads share the one heap rather than each faulting in an arena of its own.
    mallopt(M_ARENA_MAX, 1);
    // The heap grows by exactly one block the size of the reserve, so that the allocator's
    // own bookkeeping sits at its two ends and the whole 2 MiB pages between them are
    // still untouched when advised: a page touched before the advice keeps its region on
    // small pages.
    mallopt(M_TOP_PAD, 0);
    mallopt(M_MMAP_THRESHOLD, 2 * kHeapReserve);
    // The heap's end moves on to one small page before a huge-page boundary first, where
    // the reserve's bookkeeping then goes: the part of a huge page below the boundary can
    // only have small pages, and blocks that land there (the read buffer of a large file,
    // say) would be faulted in 4 KiB at a time. The allocator takes the gap for memory of
    // another user and never touches it.
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t target =
        (end + kSmallPage + kHugePage - 1) / kHugePage * kHugePage - kSmallPage;
    if (end != uintptr_t(-1) && target > end) sbrk(intptr_t(target - end));
    auto* const before = static_cast<uint8_t*>(sbrk(0));
    void* volatile block = std::malloc(size_t(kHeapReserve));  // volatile: not optimised away
    auto* const after = static_cast<uint8_t*>(sbrk(0));
    if (block && after > before) AdviseHugePages(before, size_t(after - before));
    std::free(block);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

#else

void PrepareProcessHeap() {}

#endif

}  // namespace velmora
