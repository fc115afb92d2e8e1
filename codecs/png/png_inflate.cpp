#include "codecs/png/png_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "platform/errors.h"

namespace velmora::detail {

namespace {

// Inflates a zlib stream on demand, so output never exceeds what the rows ask for.
class Inflater {
public:
    explicit Inflater(std::span<const uint8_t> input) : input_(input) {
        const int result = inflateInit(&z_);
        if (result != Z_OK) throw Error(zError(result));
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills `out` completely, or raises zlib's error text; a stream that ends
    // before `out` is full is reported as the buffer error it amounts to.
    void ReadExact(std::span<uint8_t> out) {
        size_t filled = 0;
        while (filled < out.size()) {
            if (finished_) throw Error(zError(Z_BUF_ERROR));
            if (z_.avail_in == 0) Refill();
            const size_t want = std::min<size_t>(out.size() - filled, UINT_MAX);
            z_.next_out = out.data() + filled;
            z_.avail_out = uInt(want);
            const int result = inflate(&z_, Z_NO_FLUSH);
            filled += want - z_.avail_out;
            if (result == Z_STREAM_END) {
                finished_ = true;
            } else if (result != Z_OK) {
                throw Error(zError(result));
            }
        }
    }

private:
    void Refill() {
        const size_t part = std::min<size_t>(input_.size() - consumed_, UINT_MAX);
        z_.next_in = const_cast<Bytef*>(input_.data() + consumed_);
        z_.avail_in = uInt(part);
        consumed_ += part;
    }

    std::span<const uint8_t> input_;
    size_t consumed_ = 0;
    z_stream z_{};
    bool finished_ = false;
};

// Inflates row by row into two alternating buffers.
class InflatingRowSource final : public RowSource {
public:
    explicit InflatingRowSource(std::span<const uint8_t> compressed) : inflater_(compressed) {}

    uint8_t* Next(size_t size) override {
        std::vector<uint8_t>& buffer = buffers_[turn_];
        turn_ ^= 1;
        if (buffer.size() < size) buffer.resize(size);
        inflater_.ReadExact({buffer.data(), size});
        return buffer.data();
    }

private:
    Inflater inflater_;
    std::array<std::vector<uint8_t>, 2> buffers_;
    int turn_ = 0;
};

// Rows out of image data inflated in one go, in one piece or two.
class BufferedRowSource final : public RowSource {
public:
    explicit BufferedRowSource(InflatedData data) : data_(std::move(data)) {}

    uint8_t* Next(size_t size) override {
        const size_t firstSize = data_.firstSize;
        if (size > firstSize + data_.secondSize - position_) throw Error(zError(Z_BUF_ERROR));
        uint8_t* row;
        if (position_ + size <= firstSize) {
            row = data_.first.get() + position_;
        } else if (position_ >= firstSize) {
            row = data_.second.get() + (position_ - firstSize);
        } else {
            // The one row across the two pieces, joined; it stays as long as the source.
            const size_t head = firstSize - position_;
            joined_.assign(data_.first.get() + position_, data_.first.get() + firstSize);
            joined_.insert(joined_.end(), data_.second.get(), data_.second.get() + size - head);
            row = joined_.data();
        }
        position_ += size;
        return row;
    }
    bool KeepsRows() const override { return true; }
    void ReleaseBefore(const uint8_t* row) override {
        const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
        const uint8_t* first = data_.first.get();
        if (at(row) >= at(first) && at(row) <= at(first) + data_.firstSize) {
            ReleaseUpTo(first, firstReleased_, size_t(row - first));
            return;
        }
        ReleaseUpTo(first, firstReleased_, data_.firstSize);
        const uint8_t* second = data_.second.get();
        if (second && at(row) >= at(second) && at(row) <= at(second) + data_.secondSize)
            ReleaseUpTo(second, secondReleased_, size_t(row - second));
    }

private:
    static void ReleaseUpTo(const uint8_t* piece, size_t& released, size_t offset) {
        // Whole huge pages at a time: fewer calls, and no page split.
        const size_t end = offset / kHugePage * kHugePage;
        if (end <= released) return;
        ReleasePages(const_cast<uint8_t*>(piece) + released, end - released);
        released = end;
    }

    InflatedData data_;
    size_t position_ = 0;
    size_t firstReleased_ = 0;
    size_t secondReleased_ = 0;
    std::vector<uint8_t> joined_;
};

// Larger images are inflated row by row, so memory beyond the bitmap stays
// within a fixed bound however large the image, unless their rows are released
// as they are converted.
constexpr uint64_t kMaxWholeInflate = 64u << 20;

struct LibdeflateFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::unique_ptr<RowSource> MakeInflatingRowSource(std::span<const uint8_t> compressed) {
    return std::make_unique<InflatingRowSource>(compressed);
}

std::unique_ptr<RowSource> MakeBufferedRowSource(InflatedData data) {
    return std::make_unique<BufferedRowSource>(std::move(data));
}

std::optional<InflatedData> InflateWhole(std::span<const uint8_t> compressed, uint64_t rawSize,
                                         uint64_t mostInflatable, bool releasedBehind,
                                         const WorkWhileWaiting& whileWaiting) {
    if (rawSize == 0 || rawSize > mostInflatable) return std::nullopt;
    if (rawSize > kMaxWholeInflate && !releasedBehind) return std::nullopt;
    // Only the full 32 KiB window: zlib's row by row inflate refuses distances
    // beyond a smaller declared window, and so must this path.
    if (compressed.size() < 2 || (compressed[0] & 0xF0) != 0x70) return std::nullopt;
    if (auto halves = InflateInTwo(compressed, size_t(rawSize), whileWaiting)) return halves;
    std::unique_ptr<libdeflate_decompressor, LibdeflateFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    ByteBuffer raw = AllocateBytes(size_t(rawSize));
    size_t consumed = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor.get(), compressed.data(), compressed.size(),
                                      raw.get(), size_t(rawSize), &consumed, &produced);
    if (result != LIBDEFLATE_SUCCESS || produced != rawSize) return std::nullopt;
    return InflatedData::Whole(std::move(raw), size_t(rawSize));
}

}  // namespace velmora::detail
