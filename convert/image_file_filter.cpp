/*
 * Tests a dropped file's name against kImageExtensions and builds the refusal text from the same
 * table, so both follow the build's SVG and WebP switches.
 */
#include "convert/image_file_filter.h"

#include <string>

#include "convert/commands.h"

namespace velmora {

namespace {

// Only ASCII letters fold; other bytes (UTF-8 included) stay as they are.
std::string FoldAsciiToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string DropRejectedMessage() {
    std::string list;
    for (std::string_view extension : kImageExtensions)
        list += (list.empty() ? "" : " ") + std::string(extension);
    return "Only image with [" + list + "] file allow!";
}

bool ImageFileFilter::HasImageExtension(std::string_view fileName) const {
    // Only the name is folded, so an entry of kImageExtensions written with a capital would never
    // match.
    const std::string extension = FoldAsciiToLower(ImageNameExtension(fileName));
    for (std::string_view accepted : kImageExtensions)
        if (extension == accepted) return true;
    return false;
}

}  // namespace velmora
