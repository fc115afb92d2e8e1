#include "codecs/png/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "codecs/png/png_chunks.h"
#include "codecs/png/png_common.h"
#include "codecs/png/png_inflate.h"
#include "codecs/png/png_rows.h"
#include "codecs/png/png_unfilter.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "platform/helper_thread.h"

namespace velmora {

namespace {

using detail::ChunkKind;
using detail::FetchChunk;
using detail::FilterDistance;
using detail::HandleChunk;
using detail::InflateWhole;
using detail::kAdam7;
using detail::kRowsAtOnce;
using detail::kWholeImage;
using detail::PassExtent;
using detail::PassGeometry;
using detail::PngHeader;
using detail::PngReaderState;
using detail::RequireSupportedFormat;
using detail::RowByteCount;
using detail::RowConverter;
using detail::RowSource;
using detail::UnfilterRows;

constexpr int64_t kMaxBitmapPixels = 2147483647;
// Deflate cannot expand data by more than about 1032 to 1; rows longer than the
// compressed data could ever fill are refused before their buffers exist.
constexpr uint64_t kMaxInflateRatio = 1032;

std::span<const PassGeometry> PassesOf(const PngHeader& h) {
    return h.interlaceMethod == 1 ? std::span<const PassGeometry>(kAdam7)
                                  : std::span<const PassGeometry>(&kWholeImage, 1);
}

// The inflated size of all passes: each row plus its filter-type byte.
uint64_t RawImageSize(const PngHeader& h) {
    uint64_t total = 0;
    for (const PassGeometry& pass : PassesOf(h)) {
        const uint32_t columns = PassExtent(h.width, pass.startColumn, pass.columnStep);
        const uint32_t rows = PassExtent(h.height, pass.startRow, pass.rowStep);
        if (columns == 0 || rows == 0) continue;
        total += detail::CheckedMul(RowByteCount(h, columns) + 1, rows);
    }
    return total;
}

// Converts unfiltered rows into the bitmap on a second thread, behind the thread that
// unfilters them: unfiltering is a chain from row to row, converting is not. Only for
// rows that stay in memory and colour types whose conversion reads nothing but the row.
class ConversionBehind {
public:
    // With `releaseFrom`, converted rows are released from it behind the conversion.
    ConversionBehind(RowConverter& converter, uint32_t rows, uint32_t columns,
                     RowSource* releaseFrom)
        : rowPointers_(rows),
          releaseFrom_(releaseFrom),
          worker_(HelperThread::Start(
              [this, &converter, columns] { ConvertAsReady(converter, columns); })) {}
    ~ConversionBehind() {
        // Also on an exception: the worker must not wait for rows that will not come.
        Publish(kStopped);
    }
    ConversionBehind(const ConversionBehind&) = delete;
    ConversionBehind& operator=(const ConversionBehind&) = delete;

    void RowDone(uint32_t r, const uint8_t* row) {
        rowPointers_[r] = row;
        if ((r + 1) % kRowsPerHandOver == 0 || r + 1 == rowPointers_.size()) Publish(r + 1);
    }
    // Waits until every row is in the bitmap.
    void Finish() { worker_.Wait(); }

    // Whether the image is of the kind converted behind, wherever its rows come from.
    static bool Suits(const PngHeader& h, unsigned rowShift) {
        return h.interlaceMethod == 0 && rowShift == 0 && h.colorType != 3 &&
               uint64_t(h.width) * h.height >= kPixelsWorthAThread;
    }
    static bool Worthwhile(const PngHeader& h, unsigned rowShift, const RowSource& source) {
        return Suits(h, rowShift) && source.KeepsRows() && HelperThread::Available();
    }

private:
    static constexpr uint32_t kStopped = UINT32_MAX;
    static constexpr uint32_t kRowsPerHandOver = 16;
    static constexpr uint64_t kPixelsWorthAThread = 1 << 20;

    // A mutex and a condition variable rather than std::atomic's wait: the MinGW
    // build's atomic wait once missed its wake-up under Wine and the read hung.
    void Publish(uint32_t rows) {
        {
            const std::lock_guard lock(mutex_);
            ready_ = rows;
        }
        readyChanged_.notify_one();
    }

    void ConvertAsReady(RowConverter& converter, uint32_t columns) {
        uint32_t done = 0;
        while (done < rowPointers_.size()) {
            uint32_t ready = 0;
            {
                std::unique_lock lock(mutex_);
                readyChanged_.wait(lock, [&] { return ready_ != done; });
                ready = ready_;
            }
            if (ready == kStopped) return;
            for (; done < ready; ++done) {
                converter.Convert(rowPointers_[done], columns, int32_t(done), kWholeImage);
                // The unfiltering may still read this row (it is at least one row further),
                // but nothing before it: that goes as the bitmap fills, not after.
                if (releaseFrom_) releaseFrom_->ReleaseBefore(rowPointers_[done] - 1);
            }
        }
    }

    std::vector<const uint8_t*> rowPointers_;
    RowSource* releaseFrom_;
    std::mutex mutex_;
    std::condition_variable readyChanged_;
    uint32_t ready_ = 0;         // rows handed over, or kStopped
    HelperThread::Task worker_;  // last: waited for first when destroyed
};

// The rows of one pass, unfiltered in order a group at a time: each group's previous row
// is the last row of the group before, the first group's a row of zeros.
class PassUnfilter {
public:
    PassUnfilter(const PngHeader& h, size_t rowBytes)
        : zeroRow_(rowBytes, 0),
          previous_(zeroRow_.data()),
          rowBytes_(rowBytes),
          distance_(FilterDistance(h)) {}
    PassUnfilter(const PassUnfilter&) = delete;
    PassUnfilter& operator=(const PassUnfilter&) = delete;

    // `rows` point at their filter-type bytes. Rows `alreadyDone` are only passed over.
    void Next(std::span<uint8_t* const> rows, bool alreadyDone = false) {
        if (!alreadyDone) UnfilterRows(rows, previous_, rowBytes_, distance_);
        previous_ = rows.back() + 1;
    }

private:
    std::vector<uint8_t> zeroRow_;
    const uint8_t* previous_;
    size_t rowBytes_;
    size_t distance_;
};

// Unfilters the whole rows at the front of the inflated data (one pass), while
// `stop` stays false; returns how many.
uint32_t UnfilterAhead(const PngHeader& h, std::span<uint8_t> data, const std::atomic<bool>& stop) {
    const size_t rowBytes = size_t(RowByteCount(h, h.width));
    PassUnfilter unfilter(h, rowBytes);
    const size_t wholeRows = std::min<size_t>(h.height, data.size() / (rowBytes + 1));
    size_t rows = 0;
    std::array<uint8_t*, kRowsAtOnce> group;
    while (rows < wholeRows && !stop.load(std::memory_order_acquire)) {
        const size_t count = std::min(kRowsAtOnce, wholeRows - rows);
        for (size_t k = 0; k < count; ++k) group[k] = data.data() + (rows + k) * (rowBytes + 1);
        unfilter.Next({group.data(), count});
        rows += count;
    }
    return uint32_t(rows);
}

// The whole image, one pass, rows kept in memory: unfiltered here, converted behind.
// The first `unfiltered` rows are already.
void UnfilterWithConversionBehind(const PngHeader& h, RowSource& source, RowConverter& converter,
                                  bool releasedBehind, uint32_t unfiltered) {
    const size_t rowBytes = size_t(RowByteCount(h, h.width));
    PassUnfilter unfilter(h, rowBytes);
    ConversionBehind conversion(converter, h.height, h.width, releasedBehind ? &source : nullptr);
    std::array<uint8_t*, kRowsAtOnce> group;
    for (uint32_t r = 0; r < h.height;) {
        // Rows already unfiltered go one at a time, the rest in groups.
        const uint32_t count =
            r < unfiltered ? 1 : uint32_t(std::min<size_t>(kRowsAtOnce, h.height - r));
        for (uint32_t k = 0; k < count; ++k) group[k] = source.Next(rowBytes + 1);
        unfilter.Next({group.data(), count}, r < unfiltered);
        for (uint32_t k = 0; k < count; ++k) conversion.RowDone(r + k, group[k] + 1);
        r += count;
    }
    conversion.Finish();
}

void DecodeImageData(PngReaderState& s, Bitmap& bitmap, unsigned rowShift) {
    const PngHeader& h = s.header;
    const uint64_t bitmapHeight = (uint64_t(h.height) + (uint64_t(1) << rowShift) - 1) >> rowShift;
    // Both sides below 2^32: the product fits in 64 bits.
    if (uint64_t(h.width) * bitmapHeight > uint64_t(kMaxBitmapPixels))
        throw OutOfMemoryError("Image too big");
    bitmap.SetSize(int32_t(h.width), int32_t(bitmapHeight));
    bitmap.SetResolutionUnit(s.resolutionUnit);
    bitmap.SetResolution(s.resolutionX, s.resolutionY);

    const std::span<const uint8_t> compressed = s.imageData.View();
    const uint64_t mostInflatable = detail::CheckedMul(compressed.size(), kMaxInflateRatio) + 1024;
    const uint64_t rawSize = RawImageSize(h);
    std::unique_ptr<RowSource> source;
    // One pass of rows no longer than the bitmap's: converted rows are released behind
    // the conversion, so the rows and the bitmap together stay about one image.
    const bool releasedBehind = h.interlaceMethod == 0 && rowShift == 0 &&
                                rawSize <= uint64_t(bitmap.ByteCount()) + h.height;
    // While the helper inflates the second half, this thread unfilters the first.
    detail::WorkWhileWaiting unfilterAhead;
    if (ConversionBehind::Suits(h, rowShift))
        unfilterAhead = [&h](std::span<uint8_t> data, const std::atomic<bool>& helperDone) {
            return size_t(UnfilterAhead(h, data, helperDone));
        };
    uint32_t unfiltered = 0;
    if (auto inflated =
            InflateWhole(compressed, rawSize, mostInflatable, releasedBehind, unfilterAhead)) {
        unfiltered = uint32_t(inflated->doneAhead);
        source = detail::MakeBufferedRowSource(std::move(*inflated));
        // Gone before the rows fill the bitmap: the peak holds two of the three.
        s.imageData.Release();
    } else {
        source = detail::MakeInflatingRowSource(compressed);
    }

    RowConverter converter(s, bitmap);
    if (ConversionBehind::Worthwhile(h, rowShift, *source))
        return UnfilterWithConversionBehind(h, *source, converter, releasedBehind, unfiltered);
    const uint32_t keepMask = (uint32_t(1) << rowShift) - 1;
    for (const PassGeometry& pass : PassesOf(h)) {
        const uint32_t columns = PassExtent(h.width, pass.startColumn, pass.columnStep);
        const uint32_t rows = PassExtent(h.height, pass.startRow, pass.rowStep);
        if (columns == 0 || rows == 0) continue;
        const uint64_t rowBytes = RowByteCount(h, columns);
        // Refused before any buffer exists: the data cannot fill even one row.
        if (rowBytes + 1 > mostInflatable) throw Error(zError(Z_BUF_ERROR));
        PassUnfilter unfilter(h, size_t(rowBytes));
        // Rows that stay valid go several at a time; the others one by one.
        const uint32_t groupSize = source->KeepsRows() ? uint32_t(kRowsAtOnce) : 1;
        std::array<uint8_t*, kRowsAtOnce> group;
        for (uint32_t r = 0; r < rows;) {
            const uint32_t count = std::min(groupSize, rows - r);
            for (uint32_t k = 0; k < count; ++k) group[k] = source->Next(size_t(rowBytes) + 1);
            unfilter.Next({group.data(), count});
            for (uint32_t k = 0; k < count; ++k, ++r) {
                const uint32_t y = pass.startRow + r * pass.rowStep;
                if ((y & keepMask) != 0) continue;
                converter.Convert(group[k] + 1, columns, int32_t(y >> rowShift), pass);
                // Only the last row unfiltered is still needed, as the next one's previous.
                if (releasedBehind) source->ReleaseBefore(group[k]);
            }
        }
    }
}

}  // namespace

// ---- PngReader ----------------------------------------------------------------

PngReader::PngReader() : state_(std::make_unique<PngReaderState>()) {}
PngReader::~PngReader() = default;

int PngReader::FrameCount() const {
    return int(state_->frames.size());
}
int PngReader::DefaultFrameIndex() const {
    return state_->defaultFrameIndex;
}

bool PngReader::Probe(Stream& stream) {
    PngReaderState& s = *state_;
    s.headerRead = false;
    try {
        std::array<uint8_t, 8> signature;
        if (stream.Read(signature) < signature.size() || signature != detail::kPngSignature)
            return false;
        FetchChunk(stream, s.chunk);
        if (s.chunk.skipped || s.chunk.kind != ChunkKind::IHDR) return false;
        std::array<uint8_t, 13> bytes{};
        std::copy_n(s.chunk.buffer.begin(), std::min<size_t>(s.chunk.length, bytes.size()),
                    bytes.begin());
        PngHeader& h = s.header;
        h.width = LoadBE32(bytes.data());
        h.height = LoadBE32(bytes.data() + 4);
        h.bitDepth = bytes[8];
        h.colorType = bytes[9];
        h.compressionMethod = bytes[10];
        h.filterMethod = bytes[11];
        h.interlaceMethod = bytes[12];
        s.headerRead = h.width > 0 && h.height > 0 && h.compressionMethod == 0 &&
                       h.filterMethod == 0 && h.interlaceMethod <= 1;
        return s.headerRead;
    } catch (const Error&) {
        return false;
    }
}

void PngReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    PngReaderState& s = *state_;
    invisibleCleared_ = false;
    if (!s.headerRead) throw ImageError("Wrong image format");
    RequireSupportedFormat(s.header);

    unsigned rowShift = 0;
    if (draftMinHeight_ > 0) {
        for (uint32_t h = s.header.height; h / 2 >= uint32_t(draftMinHeight_) && rowShift < 8;
             h /= 2)
            ++rowShift;
    }
    bitmap.CheckHeaderSize(s.header.width,
                           (int64_t(s.header.height) + (1 << rowShift) - 1) >> rowShift);

    s.hasPalette = false;
    s.palette.Clear();
    s.frames.clear();
    s.defaultFrameIndex = -1;
    s.resolutionUnit = ResolutionUnit::None;
    s.resolutionX = s.resolutionY = 1.0f;
    s.ended = false;
    s.imageData.Reset();
    s.imageDataStarted = false;

    // The compressed data go with this decode, whatever happens.
    struct ReleaseImageData {
        PngReaderState& s;
        ~ReleaseImageData() { s.imageData.Reset(); }
    } release{s};

    while (!s.ended) {
        FetchChunk(stream, s.chunk, &s.imageData);
        if (!s.chunk.skipped) HandleChunk(s);
    }
    if (!s.imageData.Present()) throw PngError("Missing image data");
    DecodeImageData(s, bitmap, rowShift);
    invisibleCleared_ = s.header.colorType != 3;
}

ImageHeaderInfo PngReader::ReadHeaderInfo(Stream& stream) {
    ImageHeaderInfo info;
    std::array<uint8_t, 8> signature;
    if (stream.Read(signature) < signature.size() || signature != detail::kPngSignature)
        return info;
    std::array<uint8_t, 8> head;
    if (stream.Read(head) < head.size()) return info;
    if (LoadBE32(head.data()) < 13 || std::memcmp(head.data() + 4, "IHDR", 4) != 0) return info;
    std::array<uint8_t, 13> bytes;
    if (stream.Read(bytes) < bytes.size()) return info;
    info.Width = int32_t(LoadBE32(bytes.data()));
    info.Height = int32_t(LoadBE32(bytes.data() + 4));
    const int32_t depth = bytes[8];
    const int32_t type = bytes[9];
    switch (type % 4) {
        case 0:
        case 3:
            info.ColorDepth = std::min(depth, 8);
            break;
        case 2:
            info.ColorDepth = 3 * depth;
            break;
        default:
            break;
    }
    if (type & 4) info.AlphaDepth = depth;
    return info;
}

PngReader::Draft PngReader::ReadDraft(Stream& stream, int32_t /*widthHint*/, int32_t heightHint) {
    PngReader reader;
    reader.SetDraftMinHeight(heightHint);
    Draft draft;
    draft.bitmap = std::make_unique<Bitmap>();
    draft.bitmap->LoadFromStream(stream, reader);
    draft.fullWidth = reader.state_->header.width;
    draft.fullHeight = reader.state_->header.height;
    return draft;
}

}  // namespace velmora
