#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class CancelFlag;

// How a source that is not square becomes a square entry.
enum class IconFit {
    Stretch,  // resampled to the square, aspect ratio not kept
    Pad,      // centred on a transparent square of its longer side first
};

struct IconExportOptions {
    // Sides of the square entries, each 1 to 256, no repeats; any order.
    std::vector<int32_t> sizes{256, 128, 64, 32};
    IconFit fit = IconFit::Stretch;
};

// "16,24,32" to its sizes; an Error naming the fault for an empty list, a size
// outside 1 to 256, a repeat or anything that is not a number.
std::vector<int32_t> ParseIconSizes(std::string_view list);
// "stretch" or "pad"; an Error otherwise.
IconFit ParseIconFit(std::string_view text);

// Writes `source` as an icon of 256, 128, 64 and 32 pixel images to `destination`.
void ExportIco(const std::string& source, const std::string& destination);
// Writes an icon with one image per size; an SVG source is drawn afresh at each size.
void ExportIcoWithOptions(const std::string& source, const std::string& destination,
                          const IconExportOptions& options);
// As above; raises CancelledError soon after `cancel` is requested (between the
// entries, and between the slices of the save), with the destination as it was.
void ExportIcoWithOptions(const std::string& source, const std::string& destination,
                          const IconExportOptions& options, const CancelFlag& cancel);

}  // namespace velmora
