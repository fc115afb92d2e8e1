#include "convert/commands.h"

#include "image/bitmap.h"
#include "image/codec_registry.h"
#include "platform/cancel_flag.h"
#include "platform/errors.h"

namespace velmora {

namespace {

size_t LastComponentStart(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Names the fix; the save alone would say "The image format is unknown", which
// reads as if the source were to blame.
void RequireBmpCommandWriter(const std::string& destination) {
    if (!HasWriterFor(FormatFromExtension(destination)))
        throw Error("The output name needs the extension .bmp or .png");
}

}  // namespace

std::string ImageNameExtension(std::string_view fileName) {
    std::string_view component = fileName.substr(LastComponentStart(fileName));
    size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(component.substr(dot));
}

std::string ProposedOutputName(std::string_view source, std::string_view extension) {
    const std::string current = ImageNameExtension(source);
    std::string_view stem = source.substr(0, source.size() - current.size());
    return std::string(stem) + std::string(extension);
}

std::string FolderOf(std::string_view fileName) {
    size_t slash = fileName.find_last_of("/\\");
    if (slash == std::string_view::npos) return {};
    // A root keeps its separator: "/" and "C:\".
    if (slash == 0 || (slash == 2 && fileName[1] == ':'))
        return std::string(fileName.substr(0, slash + 1));
    return std::string(fileName.substr(0, slash));
}

void RequireImage(const Bitmap& bitmap) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) throw Error("The image is empty");
}

void ConvertToBmp(const std::string& source, const std::string& destination) {
    ConvertToBmp(source, destination, CancelFlag());
}

void ConvertToBmp(const std::string& source, const std::string& destination,
                  const CancelFlag& cancel) {
    Bitmap bitmap;
    // An output that can never hold the image fails from the source's header.
    bitmap.SetHeaderSizeCheck([&destination](int32_t width, int32_t height) {
        CheckOutputSize(destination, width, height);
        RequireBmpCommandWriter(destination);
    });
    bitmap.LoadFromFile(source);
    RequireImage(bitmap);
    RequireBmpCommandWriter(destination);
    cancel.ThrowIfRequested();
    SaveBitmapToFile(bitmap, destination, &cancel);
}

}  // namespace velmora
