/*
 * Turns a file on disk into a short bracketed text. DescribeSavedFile opens it, detects its format
 * and hands the open stream to the bitmap or icon helper, each of which seeks back to the start
 * before it reads. A helper that cannot make sense of the header returns an empty string, the same
 * result as an exception.
 */
#include "convert/saved_file_summary.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>

#include "convert/commands.h"
#include "image/bitmap_reader.h"
#include "image/codec_registry.h"
#include "platform/endian.h"
#include "platform/stream.h"

namespace velmora {

namespace {

std::string DescribeBitmapFile(Stream& stream, ImageFormat format) {
    std::unique_ptr<ImageReader> reader = CreateReaderFor(format);
    auto* bitmapReader = dynamic_cast<BitmapReader*>(reader.get());
    // No reader, or one that is not a BitmapReader, ends in an empty description, not an error.
    if (!bitmapReader) return {};
    stream.Seek(0);
    const ImageHeaderInfo info = bitmapReader->ReadHeaderInfo(stream);
    if (info.Width <= 0 || info.Height <= 0) return {};
    // Colour and alpha bits are added, so 24 and 8 read as 32-bit.
    return "(" + std::to_string(info.ColorDepth + info.AlphaDepth) + "-bit, " +
           std::to_string(info.Width) + " x " + std::to_string(std::abs(info.Height)) + ")";
}

std::string DescribeIconFile(Stream& stream) {
    std::array<uint8_t, 6> header{};
    stream.Seek(0);
    if (stream.Read(header) != header.size()) return {};
    // The count is the little-endian 16-bit value at offset 4: bytes 04 00 mean 4 images.
    const unsigned count = LoadLE16(header.data() + 4);
    return "(" + std::to_string(count) + (count == 1 ? " image, " : " images, ") +
           FormatFileSize(uint64_t(stream.Size())) + ")";
}

}  // namespace

std::string FormatFileSize(uint64_t bytes) {
    constexpr uint64_t kKilo = 1024;
    char text[32];
    // Adding 512 before the division rounds to the nearest KB: 1535 bytes give 1 KB, 1536 give 2
    // KB.
    if (bytes < kKilo)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < kKilo * kKilo)
        std::snprintf(text, sizeof text, "%llu KB",
                      static_cast<unsigned long long>((bytes + kKilo / 2) / kKilo));
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(kKilo * kKilo));
    return text;
}

std::string DescribeSavedFile(const std::string& fileName) {
    try {
        std::unique_ptr<FileStream> stream = FileStream::OpenRead(fileName);
        const ImageFormat format = DetectImageFormat(stream.get(), ImageNameExtension(fileName));
        switch (format) {
            case ifBmp:
            case ifPng:
                return DescribeBitmapFile(*stream, format);
            case ifIco:
            case ifCur:
                return DescribeIconFile(*stream);
            default:
                return "(" + FormatFileSize(uint64_t(stream->Size())) + ")";
        }
    } catch (const std::exception&) {
        return {};  // the save succeeded; only its description is missing
    }
}

}  // namespace velmora
