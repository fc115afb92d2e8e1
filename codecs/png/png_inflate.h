#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/png/png_buffer.h"
#include "codecs/png/split_inflate.h"

// The image data of a PNG as filtered rows.
namespace velmora::detail {

// Hands out the image's filtered rows, each led by its filter-type byte. A row
// stays valid until the call after the one that returned it.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual uint8_t* Next(size_t size) = 0;
    // Whether every row handed out stays valid as long as the source.
    virtual bool KeepsRows() const { return false; }
    // Lets the memory before `row` (a row handed out) go: those rows are done with.
    virtual void ReleaseBefore(const uint8_t* /*row*/) {}
};

// Inflates row by row into two alternating buffers; zlib's messages on failure.
std::unique_ptr<RowSource> MakeInflatingRowSource(std::span<const uint8_t> compressed);
// Rows out of image data inflated in one go.
std::unique_ptr<RowSource> MakeBufferedRowSource(InflatedData data);

// Inflates everything at once: in two halves on two cores where it can, else with
// libdeflate, which is about twice as fast as zlib. Anything short of a clean,
// exactly sized result returns nothing, and zlib then decodes row by row, so outcomes
// and messages are zlib's in every case. Above 64 MiB of rows only when
// `releasedBehind`: the caller lets rows go as it converts them, so the rows and the
// bitmap are never both whole. `whileWaiting` runs if the data are split.
std::optional<InflatedData> InflateWhole(std::span<const uint8_t> compressed, uint64_t rawSize,
                                         uint64_t mostInflatable, bool releasedBehind,
                                         const WorkWhileWaiting& whileWaiting = {});

}  // namespace velmora::detail
