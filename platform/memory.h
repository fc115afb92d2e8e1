#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

// Releases what AllocateBytes returned; each system pairs its own calls.
struct FreeBytes {
    void operator()(uint8_t* bytes) const noexcept;
};
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

constexpr size_t kHugePage = size_t(2) << 20;

// Uninitialised bytes; raises std::bad_alloc. Large blocks start on a huge page
// so that AdviseHugePages can cover them.
ByteBuffer AllocateBytes(size_t size);

// Asks for huge pages over the whole 2 MiB pages inside `bytes` where the system
// offers them: a buffer written front to back once otherwise costs a page fault
// every 4 KiB. The partial page at the end stays small.
void AdviseHugePages(uint8_t* bytes, size_t size);

}  // namespace velmora
