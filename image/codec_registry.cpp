/*
 * Keeps the table of readers and writers per image format and runs loading and saving on top of
 * it. Lookups go through FilledTables, which has RegisterCodecs fill the table once; registration
 * writes to RawTables directly. A file load detects the format, creates the reader and calls back
 * into Bitmap::LoadFromStream, which in turn reaches LoadBitmapFromStream here. A save picks the
 * writer from the file name and commits the output only after the writer has finished.
 */
#include "image/codec_registry.h"

#include <array>
#include <mutex>

#include "image/bitmap.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// Indexed by ImageFormat. A format nobody registered has empty factories, which test as false, and
// empty strings.
struct Tables {
    std::array<ReaderFactory, kImageFormatCount> readers;
    std::array<WriterFactory, kImageFormatCount> writers;
    std::array<FormatInfo, kImageFormatCount> info;
};

// A function-local static is built on first use, so registration works even from another file's
// static initialiser.
Tables& RawTables() {
    static Tables tables;
    return tables;
}

const Tables& FilledTables() {
    static std::once_flag once;
    // Concurrent first lookups wait here until the tables are full. RegisterCodecs must not call a
    // lookup itself, as that would enter the same call_once again; this is why the Register
    // functions use RawTables.
    std::call_once(once, RegisterCodecs);
    return RawTables();
}

// Restores the reader settings a load option switched, on every path.
class LoadOptionScope {
public:
    LoadOptionScope(ImageReader& reader, const LoadOptions& options) : reader_(reader) {
        reader_.ApplyLoadOptions(options);
    }
    ~LoadOptionScope() { reader_.RestoreLoadOptions(); }
    LoadOptionScope(const LoadOptionScope&) = delete;
    LoadOptionScope& operator=(const LoadOptionScope&) = delete;

private:
    // Held by reference: the reader has to outlive the scope.
    ImageReader& reader_;
};

// Only a build without the SVG renderer gets here with a drawing.
#ifdef _WIN32
constexpr const char* kNoSvgMessage = "SVG drawings are not supported on Windows";
#else
constexpr const char* kNoSvgMessage = "SVG drawings are not supported in this build";
#endif

}  // namespace

void RegisterReaderClass(ImageFormat format, ReaderFactory factory, const std::string& extensions,
                         const std::string& description) {
    // Reader and writer registration share one info entry per format, so the later call decides
    // the extensions and description. No lock is taken, so registration must not run alongside
    // lookups.
    RawTables().info[format] = {extensions, description};
    RawTables().readers[format] = std::move(factory);
}

void RegisterWriterClass(ImageFormat format, WriterFactory factory, const std::string& extensions,
                         const std::string& description) {
    RawTables().info[format] = {extensions, description};
    RawTables().writers[format] = std::move(factory);
}

const FormatInfo& GetFormatInfo(ImageFormat format) {
    return FilledTables().info[format];
}
bool HasReaderFor(ImageFormat format) {
    return bool(FilledTables().readers[format]);
}
bool HasWriterFor(ImageFormat format) {
    return bool(FilledTables().writers[format]);
}

std::string SuggestedExtension(ImageFormat format) {
    const std::string& list = GetFormatInfo(format).extensions;
    // Without a ";" find returns npos and substr gives the whole list, so "jpg;jpeg" and "jpg"
    // both give "jpg". An unregistered format gives an empty string.
    return list.substr(0, list.find(';'));
}

std::unique_ptr<ImageReader> CreateReaderFor(ImageFormat format) {
    // A registered factory wins for each format; the switch only chooses the error text when there
    // is none.
    if (const auto& factory = FilledTables().readers[format]) return factory();
    switch (format) {
        case ifUnknown:
            throw Error("The image format is unknown.");
        case ifPaintDotNet:
            throw Error("You need to register the Paint.NET format to read this image.");
        case ifOpenRaster:
            throw Error("You need to register the OpenRaster format to read this image.");
        case ifSvg:
            throw Error(kNoSvgMessage);
        default:
            throw Error("The image reader is not registered for this image format.");
    }
}

std::unique_ptr<ImageWriter> CreateWriterFor(ImageFormat format, bool hasTransparency) {
    if (const auto& factory = FilledTables().writers[format]) return factory(hasTransparency);
    switch (format) {
        case ifUnknown:
            throw Error("The image format is unknown");
        case ifOpenRaster:
            throw Error(
                "You need to register the OpenRaster format to write with this image format.");
        case ifPhoxo:
            throw Error("You need to register the Phoxo format to write with this image format.");
        default:
            throw Error("The image writer is not registered for this image format.");
    }
}

namespace {

void CheckXpmSize(ImageFormat format, int64_t pixelCount) {
    // 256 x 128 is exactly 32,768 pixels and passes; 256 x 129 is 33,024 and fails.
    if (format == ifXPixMap && pixelCount > 32768)
        throw Error("Image is too big to be saved as XPM");
}

}  // namespace

// The size check comes first, so an oversized XPM fails before the pixels are scanned for
// transparency. An extension that is not recognised ends in CreateWriterFor's error.
WriterChoice CreateWriterForFile(const Bitmap& bitmap, const std::string& fileName) {
    const ImageFormat format = FormatFromExtension(fileName);
    CheckXpmSize(format, bitmap.PixelCount());
    return {CreateWriterFor(format, bitmap.HasTransparency()), format};
}

// Reports a problem by throwing and returns normally otherwise. The product is taken in 64 bits
// because the sides come from a header and no bitmap has bounded them yet.
void CheckOutputSize(const std::string& fileName, int32_t width, int32_t height) {
    const ImageFormat format = FormatFromExtension(fileName);
    CheckXpmSize(format, int64_t(width) * height);
    // A missing writer is reported by the save itself, as before.
    if (!HasWriterFor(format)) return;
    // The opaque writer: the smallest file this image could give.
    CreateWriterFor(format, false)->CheckImageSize(width, height);
}

void LoadBitmapFromFile(Bitmap& bitmap, const std::string& fileName, const LoadOptions& options) {
    auto stream = FileStream::OpenRead(fileName);
    // Content and extension are scored together, so a PNG named photo.jpg still gets the PNG
    // reader.
    const ImageFormat format = DetectImageFormat(stream.get(), FileExtension(fileName));
    auto reader = CreateReaderFor(format);
    // Goes through the Bitmap method rather than straight to LoadBitmapFromStream, because that
    // method sets the draw mode, the loading flag and the out-of-memory messages.
    bitmap.LoadFromStream(*stream, *reader, options);
}

void LoadBitmapFromStream(Bitmap& bitmap, Stream& stream, ImageReader& reader,
                          const LoadOptions& options) {
    {
        // The inner block restores the reader's settings as soon as Read ends, before the reader
        // is asked about invisible pixels.
        LoadOptionScope scope(reader, options);
        reader.Read(&stream, bitmap);
    }
    // The extra pass over the image is skipped when the reader reports that its invisible pixels
    // are already clear.
    if (!options.KeepInvisibleColors && !reader.LeftInvisiblePixelsClear())
        bitmap.ZeroInvisiblePixels();
}

void SaveBitmapToFile(Bitmap& bitmap, const std::string& fileName, const CancelFlag* cancel) {
    // The choice owns the writer, so it has to live until WriteBitmapToFile returns.
    auto choice = CreateWriterForFile(bitmap, fileName);
    WriteBitmapToFile(bitmap, fileName, *choice.writer, cancel);
}

void WriteBitmapToFile(Bitmap& bitmap, const std::string& fileName, ImageWriter& writer,
                       const CancelFlag* cancel) {
    AtomicFileOutput output(fileName, cancel);
    writer.Write(&output.GetStream(), &bitmap);
    // Reached only if Write returns normally; an exception skips the commit, which is what keeps
    // an existing file untouched.
    output.Commit();
}

}  // namespace velmora
