#pragma once

#include <string>
#include <string_view>

// The conversions as plain functions: the window, the command line and the
// tests all run exactly this code.
namespace velmora {

// The extension as the drop filter takes it: from the last "." of the last
// path component ("/" or "\"), dot included; empty for ".png" or "name".
std::string ImageNameExtension(std::string_view fileName);

// The source name with its final extension replaced by `extension` (".bmp",
// ".ico", ".webp"); a name without extension gets it appended. Only the final
// extension changes: the same text in a folder name or an inner extension
// stays, so the proposal is always beside the source and never the source
// itself. The save dialog's default extension is the same `extension`.
std::string ProposedOutputName(std::string_view source, std::string_view extension);

// The folder part of a name, without a trailing separator except for a root.
std::string FolderOf(std::string_view fileName);

class Bitmap;
class CancelFlag;

// Raises "The image is empty" for a bitmap without pixels (a GIF without an
// image loads so): no command writes a file from it.
void RequireImage(const Bitmap& bitmap);

// Loads `source` and saves it under `destination`; the writer follows the
// destination's extension. A destination that chooses no writer (no extension,
// a device such as /dev/stdout, a folder) is refused from the source's header,
// before its pixels are decoded.
void ConvertToBmp(const std::string& source, const std::string& destination);
// As above; raises CancelledError soon after `cancel` is requested (between the
// steps, and between the slices of the save), with the destination as it was.
void ConvertToBmp(const std::string& source, const std::string& destination,
                  const CancelFlag& cancel);

}  // namespace velmora
