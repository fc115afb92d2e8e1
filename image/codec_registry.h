#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/image_format.h"
#include "platform/codec.h"

namespace velmora {

class Bitmap;
class CancelFlag;

using ReaderFactory = std::function<std::unique_ptr<ImageReader>()>;
// Builds a writer already configured for an image with or without transparency.
using WriterFactory = std::function<std::unique_ptr<ImageWriter>(bool hasTransparency)>;

struct FormatInfo {
    std::string extensions;  // without dots, separated by ";"
    std::string description;
};

void RegisterReaderClass(ImageFormat format, ReaderFactory factory, const std::string& extensions,
                         const std::string& description);
void RegisterWriterClass(ImageFormat format, WriterFactory factory, const std::string& extensions,
                         const std::string& description);

// Fills the tables; defined by the codecs and run once before the first lookup.
void RegisterCodecs();

const FormatInfo& GetFormatInfo(ImageFormat format);
bool HasReaderFor(ImageFormat format);
bool HasWriterFor(ImageFormat format);
// The first of the format's registered extensions, e.g. "jpg".
std::string SuggestedExtension(ImageFormat format);

std::unique_ptr<ImageReader> CreateReaderFor(ImageFormat format);
std::unique_ptr<ImageWriter> CreateWriterFor(ImageFormat format, bool hasTransparency);

struct WriterChoice {
    std::unique_ptr<ImageWriter> writer;
    ImageFormat format;
};
WriterChoice CreateWriterForFile(const Bitmap& bitmap, const std::string& fileName);
// Fails as saving an image of this size under `fileName` surely would; a
// command calls it from the source's header, before anything is decoded.
void CheckOutputSize(const std::string& fileName, int32_t width, int32_t height);

// The bodies of Bitmap's LoadFromFile, LoadFromStream and SaveToFile.
void LoadBitmapFromFile(Bitmap& bitmap, const std::string& fileName, const LoadOptions& options);
void LoadBitmapFromStream(Bitmap& bitmap, Stream& stream, ImageReader& reader,
                          const LoadOptions& options);
// With `cancel`, a save stops soon after it is requested, leaving the destination as it was.
void SaveBitmapToFile(Bitmap& bitmap, const std::string& fileName,
                      const CancelFlag* cancel = nullptr);
// Writes through a temporary beside the destination so that a failed save
// leaves any existing file untouched.
void WriteBitmapToFile(Bitmap& bitmap, const std::string& fileName, ImageWriter& writer,
                       const CancelFlag* cancel = nullptr);

}  // namespace velmora
