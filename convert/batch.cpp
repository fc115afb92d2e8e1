/*
 * Estimates the bitmap memory each source needs and runs jobs on worker threads within a budget of
 * those estimates. Each worker takes the next index, estimates it, waits in Admit for its turn and
 * for room, runs the command, then releases the bytes and reports the outcome. admissionLock_
 * guards the counters of that queue, eventLock_ the outcomes and callbacks. A callback may call
 * Cancel, which takes admissionLock_ while eventLock_ is held, so code holding admissionLock_ must
 * not take eventLock_.
 */
#include "convert/batch.h"

#include <algorithm>
#include <array>
#include <exception>

#include "image/bitmap.h"
#include "image/bitmap_reader.h"
#include "image/codec_registry.h"
#include "image/image_format.h"
#include "platform/endian.h"
#include "platform/helper_thread.h"
#include "platform/stream.h"


namespace velmora {

namespace {

constexpr uint64_t kBytesPerPixel = 4;
// A JPEG's frame header comes after its tables; past this the file is not worth scanning.
constexpr int64_t kLongestJpegScan = int64_t(1) << 20;

std::optional<uint64_t> BitmapBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    return uint64_t(width) * uint64_t(height) * kBytesPerPixel;
}

template <size_t N>
bool ReadAt(Stream& stream, int64_t position, std::array<uint8_t, N>& bytes) {
    stream.Seek(position);
    return stream.Read(bytes) == N;
}

std::optional<uint64_t> HeaderInfoBytes(Stream& stream, ImageFormat format) {
    const std::unique_ptr<ImageReader> reader = CreateReaderFor(format);
    auto* bitmapReader = dynamic_cast<BitmapReader*>(reader.get());
    if (!bitmapReader) return std::nullopt;
    stream.Seek(0);
    const ImageHeaderInfo info = bitmapReader->ReadHeaderInfo(stream);
    // Widened before std::abs, as the lowest 32-bit value has no positive counterpart in 32 bits;
    // a top-down BMP has a negative height.
    return BitmapBytes(info.Width, std::abs(int64_t(info.Height)));
}

bool IsFrameMarker(uint8_t marker) {
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the frame header, which holds the size.
std::optional<uint64_t> JpegBytes(Stream& stream) {
    int64_t position = 2;
    while (position < kLongestJpegScan) {
        // Nine bytes reach from the marker to the end of a frame header's width.
        std::array<uint8_t, 9> segment{};
        if (!ReadAt(stream, position, segment) || segment[0] != 0xFF) return std::nullopt;
        const uint8_t marker = segment[1];
        if (marker == 0xFF) {  // fill byte
            ++position;
            continue;
        }
        if (IsFrameMarker(marker))
            return BitmapBytes(LoadBE16(segment.data() + 7), LoadBE16(segment.data() + 5));
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // no frame before the scan
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // leads to 20. Even length 0 moves on by 2, so the loop ends.
        position += 2 + LoadBE16(segment.data() + 2);
    }
    return std::nullopt;
}

// The logical screen, which the reader's bitmap takes.
std::optional<uint64_t> GifBytes(Stream& stream) {
    std::array<uint8_t, 4> screen{};
    if (!ReadAt(stream, 6, screen)) return std::nullopt;
    return BitmapBytes(LoadLE16(screen.data()), LoadLE16(screen.data() + 2));
}

// The canvas of VP8X, or the frame of a simple lossy (VP8) or lossless (VP8L) file.
std::optional<uint64_t> WebpBytes(Stream& stream) {
    // Thirty bytes cover the size fields of all three layouts; a shorter file gets no estimate.
    std::array<uint8_t, 30> head{};
    if (!ReadAt(stream, 0, head)) return std::nullopt;
    const auto chunk = [&](const char* tag) { return std::equal(tag, tag + 4, head.begin() + 12); };
    const auto le24 = [&](size_t at) {
        return int64_t(head[at]) | int64_t(head[at + 1]) << 8 | int64_t(head[at + 2]) << 16;
    };
    // VP8X and VP8L store each side less one, so 1023 means 1024; VP8 stores the side itself,
    // below two scaling bits.
    if (chunk("VP8X")) return BitmapBytes(le24(24) + 1, le24(27) + 1);
    if (chunk("VP8 "))
        return BitmapBytes(LoadLE16(head.data() + 26) & 0x3FFF,
                           LoadLE16(head.data() + 28) & 0x3FFF);
    if (chunk("VP8L")) {
        const uint32_t bits = LoadLE32(head.data() + 21);
        return BitmapBytes(int64_t(bits & 0x3FFF) + 1, int64_t((bits >> 14) & 0x3FFF) + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> SourceBitmapBytes(const std::string& source) {
    try {
        const std::unique_ptr<FileStream> stream = FileStream::OpenRead(source);
        const ImageFormat format = DetectImageFormat(stream.get(), FileExtension(source));
        switch (format) {
            case ifPng:
            case ifBmp:
                return HeaderInfoBytes(*stream, format);
            case ifJpeg:
                return JpegBytes(*stream);
            case ifGif:
                return GifBytes(*stream);
            case ifWebP:
                return WebpBytes(*stream);
            default:
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;  // the job itself will say what is wrong
    }
}

uint64_t DefaultBitmapBudget() {
    const int64_t limit = MaxLoadPixels();
    // Without a pixel limit the budget is INT32_MAX pixels, 8,589,934,588 bytes.
    return uint64_t(limit > 0 ? limit : INT32_MAX) * kBytesPerPixel;
}

unsigned DefaultWorkerCount() {
    return std::max(UsableCores(), 1u);
}

Batch::Batch(std::vector<BatchJob> jobs, BatchCommand command, BatchSettings settings,
             BatchEvents events)
    : jobs_(std::move(jobs)),
      command_(std::move(command)),
      settings_(std::move(settings)),
      events_(std::move(events)),
      outcomes_(jobs_.size()) {
    // Eight workers for three jobs become three, and zero becomes one. The inner max keeps the
    // upper bound from falling below the lower for an empty list, which std::clamp does not allow.
    const size_t count =
        std::clamp<size_t>(settings_.workers, 1, std::max<size_t>(jobs_.size(), 1));
    // Callbacks can arrive before the constructor returns.
    for (size_t i = 0; i < count && !jobs_.empty(); ++i) workers_.emplace_back([this] { Work(); });
}

Batch::~Batch() {
    Cancel();
    workers_.clear();  // joins
}

void Batch::Cancel() {
    cancel_.Request();
    // Taking the lock keeps the notification from falling between a waiter's check of the flag and
    // its sleep, where it would be lost.
    const std::lock_guard lock(admissionLock_);
    admissionChanged_.notify_all();
}

std::vector<BatchOutcome> Batch::Wait() {
    for (std::jthread& worker : workers_)
        if (worker.joinable()) worker.join();
    std::vector<BatchOutcome> ordered;
    ordered.reserve(outcomes_.size());
    // Work reports every index it takes, cancelled ones too, so after the joins each outcome is
    // set and can be read without eventLock_.
    for (const std::optional<BatchOutcome>& outcome : outcomes_) ordered.push_back(*outcome);
    return ordered;
}

uint64_t Batch::EstimateOf(const BatchJob& job) const {
    const std::optional<uint64_t> bytes =
        settings_.estimate ? settings_.estimate(job) : SourceBitmapBytes(job.source);
    // An unknown size counts as the largest, so under any smaller budget Admit holds the job until
    // nothing else is in flight.
    return bytes.value_or(UINT64_MAX);
}

void Batch::Work() {
    while (true) {
        size_t index = 0;
        {
            const std::lock_guard lock(admissionLock_);
            if (nextToTake_ == jobs_.size()) return;
            index = nextToTake_++;
        }
        // Estimated outside the lock, so that workers read headers in parallel. After a cancel the
        // source is not opened at all.
        const uint64_t bytes = cancel_.Requested() ? 0 : EstimateOf(jobs_[index]);
        if (!Admit(index, bytes)) {
            Report({index, BatchStatus::Cancelled, {}});
            continue;
        }
        BatchOutcome outcome = RunJob(index);
        // Released before reporting, so the next job need not wait for the callbacks.
        Release(bytes);
        Report(std::move(outcome));
    }
}

// Jobs are admitted in their order, so a large one waiting for room is never
// overtaken by smaller ones behind it; one job always runs, however large.
bool Batch::Admit(size_t index, uint64_t bytes) {
    std::unique_lock lock(admissionLock_);
    admissionChanged_.wait(lock, [&] {
        // A cancel lets waiters through out of turn. Otherwise the job needs its turn and room:
        // with a budget of 100 and 70 in flight, 30 enters and 31 waits. The inner min makes the
        // room 0, not a wrapped huge number, while an oversized job runs.
        if (cancel_.Requested()) return true;
        if (nextToAdmit_ != index) return false;
        return jobsInFlight_ == 0 ||
               bytes <= settings_.bitmapBudget - std::min(bytesInFlight_, settings_.bitmapBudget);
    });
    if (nextToAdmit_ == index) ++nextToAdmit_;
    // Every waiter is woken because only the one holding the next index can go on, and a single
    // wake-up might reach another.
    admissionChanged_.notify_all();
    if (cancel_.Requested()) return false;
    bytesInFlight_ += std::min(bytes, UINT64_MAX - bytesInFlight_);
    ++jobsInFlight_;
    return true;
}

void Batch::Release(uint64_t bytes) {
    const std::lock_guard lock(admissionLock_);
    // Must be given the same bytes as Admit, or the count drifts from what is really in flight.
    bytesInFlight_ -= std::min(bytes, bytesInFlight_);
    --jobsInFlight_;
    admissionChanged_.notify_all();
}

BatchOutcome Batch::RunJob(size_t index) {
    if (events_.started) {
        const std::lock_guard lock(eventLock_);
        events_.started(index);
    }
    const ProgressSink progress = [this, index](int percent) {
        if (!events_.progress) return;
        const std::lock_guard lock(eventLock_);
        events_.progress(index, percent);
    };
    try {
        // A command that returns normally counts as saved, even if a cancel came meanwhile.
        command_(jobs_[index], index, cancel_, progress);
        return {index, BatchStatus::Saved, {}};
    } catch (const CancelledError&) {
        return {index, BatchStatus::Cancelled, {}};
    } catch (const std::exception& error) {
        return {index, BatchStatus::Failed, error.what()};
    } catch (...) {
        return {index, BatchStatus::Failed, "Unknown error"};
    }
}

void Batch::Report(BatchOutcome outcome) {
    const std::lock_guard lock(eventLock_);
    const size_t index = outcome.index;
    outcomes_[index] = std::move(outcome);
    if (events_.finished) events_.finished(*outcomes_[index]);
    // If jobs end in the order 2, 0, 1, the first report passes on nothing here, the second job 0,
    // and the third jobs 1 and 2.
    while (nextInOrder_ < outcomes_.size() && outcomes_[nextInOrder_]) {
        if (events_.finishedInOrder) events_.finishedInOrder(*outcomes_[nextInOrder_]);
        ++nextInOrder_;
    }
}

}  // namespace velmora
