#include "codecs/png/split_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "codecs/png/deflate_decoder.h"
#include "platform/endian.h"
#include "platform/helper_thread.h"

namespace velmora::detail {

namespace {

using Status = DeflateDecoder::Status;

constexpr BitOffset kSearching = ~BitOffset(0);
constexpr BitOffset kNotFound = ~BitOffset(0) - 1;
// Output copied from the unknown half stays 16-bit until a whole window is free of
// marks; data that keeps copying from it that long is not split.
constexpr size_t kMostMarked = size_t(4) << 20;
// Where the helper starts looking for a block, in thousandths of the data: the middle.
// This thread unfilters its rows while the helper finishes, which about makes up for
// the helper's slower start with marked output (measured on the photo).
constexpr BitOffset kSecondHalfFrom = 500;
// How far a block start is looked for.
constexpr BitOffset kMostSearched = BitOffset(8) << 20;

bool IsPlainZlibHeader(std::span<const uint8_t> s) {
    // Deflate with the full window and no preset dictionary, as zlib checks it.
    return s.size() >= 2 && s[0] == 0x78 && (s[1] & 0x20) == 0 && (s[0] * 256 + s[1]) % 31 == 0;
}

bool WindowFreeOfMarks(const uint16_t* marks, size_t position) {
    uint16_t any = 0;
    for (size_t i = position - kDeflateWindow; i < position; ++i) any |= marks[i];
    return any < kWindowMark;
}

// The helper's half: from the first block it finds past its starting point to the end.
class SecondHalf {
public:
    SecondHalf(std::span<const uint8_t> deflate, size_t capacity)
        : deflate_(deflate), capacity_(capacity) {}

    // The block it starts at once its first block decoded, or kNotFound.
    std::atomic<BitOffset> start{kSearching};
    // Set by the first half when this one is of no more use.
    std::atomic<bool> stop{false};
    // Set at the end of Run.
    std::atomic<bool> finished{false};

    void Run() noexcept {
        try {
            Decode();
        } catch (const std::bad_alloc&) {
            // Not done: this thread goes on alone.
        }
        if (start.load(std::memory_order_relaxed) == kSearching)
            start.store(kNotFound, std::memory_order_release);
        finished.store(true, std::memory_order_release);
    }

    // After Run: whether it decoded through the final block, and the bit after it.
    bool Done() const { return done_; }
    BitOffset End() const { return end_; }
    size_t Size() const { return size_; }
    // After ResolveMarks: the checksum of its bytes, continuing `firstChecksum`.
    uint32_t Checksum(uint32_t firstChecksum) const {
        const uint32_t marked = libdeflate_adler32(firstChecksum, bytes_.get(), marked_);
        return uint32_t(adler32_combine(marked, restChecksum_, z_off_t(size_ - marked_)));
    }

    // Fills in the marked bytes from the end of the first half.
    bool ResolveMarks(std::span<const uint8_t> window) {
        const uint16_t* marked = Marks() + kDeflateWindow;
        for (size_t i = 0; i < marked_; ++i) {
            if (marked[i] < kWindowMark) continue;
            const size_t back = kDeflateWindow - (marked[i] - kWindowMark);
            if (back > window.size()) return false;  // before the stream began
            bytes_[i] = window[window.size() - back];
        }
        return true;
    }
    ByteBuffer TakeBytes() { return std::move(bytes_); }

private:
    uint16_t* Marks() { return reinterpret_cast<uint16_t*>(marks_.get()); }

    void Decode() {
        const BitOffset searchFrom = BitOffset(deflate_.size()) * 8 * kSecondHalfFrom / 1000;
        const size_t markCapacity = kDeflateWindow + kMostMarked;
        marks_ = AllocateBytes(markCapacity * sizeof(uint16_t));
        uint16_t* marks = Marks();
        for (size_t i = 0; i < kDeflateWindow; ++i) marks[i] = uint16_t(kWindowMark + i);
        auto decoder = std::make_unique<DeflateDecoder>(deflate_, 0);

        size_t position = kDeflateWindow;
        for (BitOffset from = searchFrom;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const auto candidate =
                DeflateDecoder::FindBlockCandidate(deflate_, from, searchFrom + kMostSearched);
            if (!candidate) return;
            decoder->Seek(*candidate);
            position = kDeflateWindow;
            if (decoder->DecodeBlock(marks, position, markCapacity) == Status::BlockDone) {
                start.store(*candidate, std::memory_order_release);
                break;
            }
            from = *candidate + 1;
        }

        Status status = Status::BlockDone;
        while (status == Status::BlockDone && !WindowFreeOfMarks(marks, position)) {
            if (stop.load(std::memory_order_relaxed)) return;
            status = decoder->DecodeBlock(marks, position, markCapacity);
        }
        marked_ = position - kDeflateWindow;
        if (status == Status::Error || marked_ > capacity_) return;
        bytes_ = AllocateBytes(capacity_);
        for (size_t i = 0; i < marked_; ++i) bytes_[i] = uint8_t(marks[kDeflateWindow + i]);

        position = marked_;
        while (status == Status::BlockDone) {
            if (stop.load(std::memory_order_relaxed)) return;
            status = decoder->DecodeBlock(bytes_.get(), position, capacity_);
        }
        size_ = position;
        done_ = status == Status::StreamDone;
        if (done_) {
            end_ = decoder->Position();
            restChecksum_ = libdeflate_adler32(1, bytes_.get() + marked_, size_ - marked_);
        }
    }

    std::span<const uint8_t> deflate_;
    size_t capacity_;
    ByteBuffer marks_;
    size_t marked_ = 0;
    ByteBuffer bytes_;
    size_t size_ = 0;
    bool done_ = false;
    BitOffset end_ = 0;
    uint32_t restChecksum_ = 1;
};

// zlib reads on past the last byte a reader asks for, to the end of the stream and
// its checksum, and fails on a wrong one; a checksum cut off it does not miss.
bool ChecksumAgrees(std::span<const uint8_t> zlibStream, BitOffset end, uint32_t checksum) {
    const size_t at = 2 + size_t((end + 7) / 8);
    if (zlibStream.size() < at || zlibStream.size() - at < 4) return true;
    return LoadBE32(zlibStream.data() + at) == checksum;
}

}  // namespace

std::optional<InflatedData> InflateInTwo(std::span<const uint8_t> zlibStream, size_t rawSize,
                                         const WorkWhileWaiting& whileWaiting, size_t leastSize) {
    if (rawSize < leastSize || !IsPlainZlibHeader(zlibStream) || !HelperThread::Available())
        return std::nullopt;
    const std::span<const uint8_t> deflate = zlibStream.subspan(2);
    ByteBuffer first = AllocateBytes(rawSize);
    auto decoder = std::make_unique<DeflateDecoder>(deflate, 0);
    SecondHalf second(deflate, rawSize);
    HelperThread::Task task = HelperThread::Start([&second] { second.Run(); });

    // Block by block until the block the helper started at, if it found one.
    size_t position = 0;
    bool met = false;
    Status status = Status::BlockDone;
    while (status == Status::BlockDone) {
        const BitOffset here = decoder->Position();
        const BitOffset start = second.start.load(std::memory_order_acquire);
        met = start == here;
        if (met) break;
        if (start != kSearching && start < here) second.stop.store(true);  // a false start
        status = decoder->DecodeBlock(first.get(), position, rawSize);
    }
    if (!met) second.stop.store(true);
    // The first piece's checksum and window before the work below may change its bytes.
    const uint32_t firstChecksum = met ? libdeflate_adler32(1, first.get(), position) : 1;
    const size_t windowSize = met ? std::min(position, kDeflateWindow) : 0;
    const std::vector<uint8_t> window(first.get() + position - windowSize, first.get() + position);
    size_t doneAhead = 0;
    if (met && whileWaiting) doneAhead = whileWaiting({first.get(), position}, second.finished);
    task.Wait();

    if (met && second.Done()) {
        if (position + second.Size() != rawSize || !second.ResolveMarks(window) ||
            !ChecksumAgrees(zlibStream, second.End(), second.Checksum(firstChecksum)))
            return std::nullopt;
        return InflatedData{std::move(first), position, second.TakeBytes(), second.Size(),
                            doneAhead};
    }
    // The work while waiting may have changed the window this thread would go on from.
    if (doneAhead != 0) return std::nullopt;
    // Alone to the end: the helper found no block, or failed after it.
    while (status == Status::BlockDone)
        status = decoder->DecodeBlock(first.get(), position, rawSize);
    if (status != Status::StreamDone || position != rawSize ||
        !ChecksumAgrees(zlibStream, decoder->Position(),
                        libdeflate_adler32(1, first.get(), rawSize)))
        return std::nullopt;
    return InflatedData::Whole(std::move(first), rawSize);
}

}  // namespace velmora::detail
