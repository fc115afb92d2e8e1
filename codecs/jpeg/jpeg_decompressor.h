#pragma once

// The only code that calls libjpeg. libjpeg reports errors by longjmp, so every
// call sits in a member function whose frame holds no object with a destructor;
// such a function returns false when libjpeg failed, and the C++ layer above
// turns that into an exception after the frame is gone.

#include <csetjmp>
#include <cstdint>
#include <span>

// jpeglib.h uses size_t and FILE without declaring them.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <memory>

#include "platform/stream.h"

namespace velmora::detail {

// Feeds libjpeg from a stream as it asks, so data after the image is never read.
struct JpegStreamSource {
    jpeg_source_mgr pub;
    Stream* stream = nullptr;
    std::unique_ptr<JOCTET[]> buffer;
};

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct JpegDensity {
    int unit = 0;  // 0 none, 1 per inch, 2 per centimetre (JFIF)
    int x = 1;
    int y = 1;
};

class JpegDecompressor {
public:
    // Errors leave by longjmp; warnings and trace messages are dropped.
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Creates the decompressor over `data`, which must outlive it, and reads the
    // header; with `requireImage` false a tables-only stream is accepted too.
    bool Open(std::span<const uint8_t> data, bool requireImage);
    // The same over a stream from its position on, read as libjpeg asks.
    bool Open(Stream& stream, bool requireImage);
    // After a failed call: whether libjpeg ran out of memory.
    bool OutOfMemory() const;

    // After Open: the header's fields, and the output parameters to set.
    jpeg_decompress_struct& Info() { return info_; }
    bool HasMultipleScans(bool& multiple);
    JpegDensity Density() const;

    bool CalculateOutputSize();
    // Starts decompression. In buffered-image mode every scan is absorbed first
    // and one output pass over the complete coefficients follows.
    bool Start();
    // Reads up to rows.size() scanlines; `got` is 0 only when none can be read.
    bool ReadRows(std::span<JSAMPROW> rows, size_t& got);
    bool Finish();

private:
    bool AbsorbAllScans();
    bool ReadHeader(bool requireImage);

    jpeg_decompress_struct info_;
    JpegErrorManager errors_;
    JpegStreamSource source_;
};

}  // namespace velmora::detail
