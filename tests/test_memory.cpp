/*
 * Checks the byte-block allocators at their edges: contents, alignment and sizes that cannot be
 * met.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/memory.h"

namespace velmora {
namespace {

TEST(Memory, ZeroedBlocksOfEverySizeReadZeroAndTakeWrites) {
    for (const size_t size : {size_t(0), size_t(1), size_t(4095), kHugePage, 3 * kHugePage + 5}) {
        const ByteBuffer block = AllocateZeroedBytes(size);
        ASSERT_TRUE(block) << size;
        EXPECT_TRUE(std::all_of(block.get(), block.get() + size, [](uint8_t b) { return b == 0; }))
            << size;
        // An empty block must still be non-null, but it has no last byte: size - 1 would wrap to
        // SIZE_MAX.
        if (size == 0) continue;
        std::fill_n(block.get(), size, uint8_t(0xA5));
        EXPECT_EQ(block[size - 1], 0xA5) << size;
    }
}

#if defined(__linux__)
TEST(Memory, LargeBlocksStartOnAHugePage) {
    // Else the huge-page advice could not cover their first 2 MiB.
    const ByteBuffer block = AllocateBytes(5 * kHugePage);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % kHugePage, 0u);
    // Touches the last byte, so alignment must not cost usable length.
    block[5 * kHugePage - 1] = 1;
}
#endif

TEST(Memory, ImpossibleSizeIsBadAlloc) {
    // Within 100 bytes of SIZE_MAX, rounding up to a whole huge page would wrap to a tiny size.
    EXPECT_THROW(AllocateBytes(SIZE_MAX - 100), std::bad_alloc);
    EXPECT_THROW(AllocateZeroedBytes(SIZE_MAX / 2), std::bad_alloc);
}

}  // namespace
}  // namespace velmora
