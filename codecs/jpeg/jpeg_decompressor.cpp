/*
 * Wraps libjpeg decompression so that its fatal errors come back as false instead of ending the
 * process. Open picks a memory or stream source and reads the header; Start, ReadRows and Finish
 * follow in that order, with the size and scan queries possible between Open and Start. These
 * steps set their own jump target, because JumpOut must land in a call that is still active.
 */
#include "codecs/jpeg/jpeg_decompressor.h"

#include <cstring>

// clang-format off
#include <jerror.h>
// clang-format on

namespace velmora::detail {

namespace {

// Progressive files can hold any number of scans, each costing a pass over the
// whole coefficient buffer; real encoders write a few dozen at most.
constexpr int kMaxScans = 500;

// libjpeg requires that error_exit does not return. The cast relies on pub, which info->err points
// at, being the first member of JpegErrorManager.
[[noreturn]] void JumpOut(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(errors->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// At the end of the data libjpeg gets an end-of-image marker, so truncated
// files end as far as they go instead of waiting for more input.
boolean FillInputBuffer(j_decompress_ptr info) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& source = *info->src;
    // Skipping everything left ends the data: with 100 bytes in the buffer, a skip of 100 or 250
    // brings the end marker.
    if (static_cast<unsigned long>(count) >= source.bytes_in_buffer) {
        FillInputBuffer(info);
        return;
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= size_t(count);
}

constexpr size_t kStreamBufferSize = 64 * 1024;

// A read error of the stream ends the data like its end does; no exception may
// cross libjpeg's frames.
boolean FillFromStream(j_decompress_ptr info) {
    auto& source = *reinterpret_cast<JpegStreamSource*>(info->src);
    size_t got = 0;
    try {
        got = source.stream->Read(std::span(source.buffer.get(), kStreamBufferSize));
    } catch (...) {
        got = 0;
    }
    if (got == 0) return FillInputBuffer(info);
    source.pub.next_input_byte = source.buffer.get();
    source.pub.bytes_in_buffer = got;
    return TRUE;
}

void SkipInStream(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto& source = *reinterpret_cast<JpegStreamSource*>(info->src);
    if (static_cast<unsigned long>(count) <= source.pub.bytes_in_buffer) {
        source.pub.next_input_byte += count;
        source.pub.bytes_in_buffer -= size_t(count);
        return;
    }
    // With 100 bytes buffered, a skip of 250 leaves 150 for the stream; the emptied buffer then
    // makes libjpeg call FillFromStream.
    const int64_t beyond = int64_t(count) - int64_t(source.pub.bytes_in_buffer);
    source.pub.bytes_in_buffer = 0;
    try {
        source.stream->Skip(beyond);
    } catch (...) {
        FillInputBuffer(info);
    }
}

}  // namespace

JpegDecompressor::JpegDecompressor() {
    // Zeroed so that the destructor finds nothing to free if Open is never called.
    std::memset(&info_, 0, sizeof info_);
    std::memset(&source_.pub, 0, sizeof source_.pub);
    jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = JumpOut;
    errors_.pub.emit_message = IgnoreMessage;
    errors_.pub.output_message = IgnoreOutput;
    // Set before creation, which may itself report an error through it.
    info_.err = &errors_.pub;
}

// Safe before, during and after creation: libjpeg frees only what it allocated.
JpegDecompressor::~JpegDecompressor() {
    jpeg_destroy_decompress(&info_);
}

bool JpegDecompressor::Open(std::span<const uint8_t> data, bool requireImage) {
    source_.pub.init_source = InitSource;
    source_.pub.fill_input_buffer = FillInputBuffer;
    source_.pub.skip_input_data = SkipInputData;
    source_.pub.resync_to_restart = jpeg_resync_to_restart;
    source_.pub.term_source = TermSource;
    // The bytes are not copied, so data must stay valid until decoding is over.
    source_.pub.next_input_byte = data.data();
    source_.pub.bytes_in_buffer = data.size();
    return ReadHeader(requireImage);
}

bool JpegDecompressor::Open(Stream& stream, bool requireImage) {
    source_.stream = &stream;
    source_.buffer = std::make_unique_for_overwrite<JOCTET[]>(kStreamBufferSize);
    source_.pub.init_source = InitSource;
    source_.pub.fill_input_buffer = FillFromStream;
    source_.pub.skip_input_data = SkipInStream;
    source_.pub.resync_to_restart = jpeg_resync_to_restart;
    source_.pub.term_source = TermSource;
    // An empty buffer makes the first read go to FillFromStream.
    source_.pub.next_input_byte = nullptr;
    source_.pub.bytes_in_buffer = 0;
    return ReadHeader(requireImage);
}

bool JpegDecompressor::ReadHeader(bool requireImage) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&info_);
    // Creation clears the structure, so src can only be set after it.
    info_.src = &source_.pub;
    jpeg_read_header(&info_, requireImage ? TRUE : FALSE);
    return true;
}

bool JpegDecompressor::OutOfMemory() const {
    // Looks at the last message libjpeg recorded, so it is meaningful right after a step returned
    // false.
    return errors_.pub.msg_code == JERR_OUT_OF_MEMORY;
}

bool JpegDecompressor::HasMultipleScans(bool& multiple) {
    if (setjmp(errors_.jump)) return false;
    multiple = jpeg_has_multiple_scans(&info_);
    return true;
}

JpegDensity JpegDecompressor::Density() const {
    return {info_.density_unit, info_.X_density, info_.Y_density};
}

bool JpegDecompressor::CalculateOutputSize() {
    if (setjmp(errors_.jump)) return false;
    jpeg_calc_output_dimensions(&info_);
    return true;
}

bool JpegDecompressor::Start() {
    if (setjmp(errors_.jump)) return false;
    jpeg_start_decompress(&info_);
    // In buffered mode all scans are read first and only the last is output, so a progressive
    // image is rendered once from its full coefficients.
    if (!info_.buffered_image) return true;
    if (!AbsorbAllScans()) return false;
    jpeg_start_output(&info_, info_.input_scan_number);
    return true;
}

// Runs inside Start's setjmp frame.
bool JpegDecompressor::AbsorbAllScans() {
    for (;;) {
        const int status = jpeg_consume_input(&info_);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) return true;
        // Reaching scan number 501 stops the decoding.
        if (status == JPEG_REACHED_SOS && info_.input_scan_number > kMaxScans) return false;
    }
}

bool JpegDecompressor::ReadRows(std::span<JSAMPROW> rows, size_t& got) {
    got = 0;
    if (setjmp(errors_.jump)) return false;
    // This may be fewer rows than asked for, so callers must go by got.
    got = jpeg_read_scanlines(&info_, rows.data(), JDIMENSION(rows.size()));
    return true;
}

bool JpegDecompressor::Finish() {
    if (setjmp(errors_.jump)) return false;
    // Buffered output must be closed before libjpeg lets the decompression finish.
    if (info_.buffered_image) jpeg_finish_output(&info_);
    jpeg_finish_decompress(&info_);
    return true;
}

}  // namespace velmora::detail
