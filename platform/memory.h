#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

constexpr size_t kHugePage = size_t(2) << 20;

// Releases what AllocateBytes or AllocateZeroedBytes returned.
class FreeBytes {
public:
    FreeBytes() = default;
    explicit FreeBytes(size_t mappedSize) : mappedSize_(mappedSize) {}
    void operator()(uint8_t* bytes) const noexcept;

private:
    size_t mappedSize_ = 0;  // 0: from the heap
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

// The one way large buffers (pixels, rows, staging) are had. A block of a few MiB or
// more gets pages of its own, whole huge pages advised onto huge pages, and
// goes back to the system when freed; a smaller one comes from the heap. Both raise
// std::bad_alloc when there is no memory.
//
// Contents undefined: for a buffer written before it is read.
ByteBuffer AllocateBytes(size_t size);
// Zeros. A large block is cleared by the system page by page as it is first touched,
// so a huge declared image costs nothing until its pixels are written.
ByteBuffer AllocateZeroedBytes(size_t size);

// Asks for huge pages over the whole 2 MiB pages inside `bytes`, before they are
// first touched: a large buffer written front to back otherwise costs a page fault
// every 4 KiB, which takes longer than decoding a large BMP. The partial pages at
// either end stay small. Does nothing where the system has no such advice.
void AdviseHugePages(void* bytes, size_t size);

// Hands the whole pages inside `bytes` back to the system while the block stays
// allocated: a buffer read front to back once can shrink behind its reader. Their
// contents are gone. Does nothing where the system has no such call.
void ReleasePages(void* bytes, size_t size);

}  // namespace velmora
