#pragma once

#include <string>
#include <string_view>

#include "platform/stream.h"

namespace velmora {

// Ordinals matter: detection breaks ties towards the lower one.
enum ImageFormat {
    ifUnknown,
    ifJpeg,
    ifPng,
    ifGif,
    ifBmp,
    ifBmpMioMap,
    ifIco,
    ifCur,
    ifPcx,
    ifPaintDotNet,
    ifLzp,
    ifOpenRaster,
    ifPhoxo,
    ifPsd,
    ifTarga,
    ifTiff,
    ifXwd,
    ifXPixMap,
    ifPortableAnyMap,
    ifSvg,
    ifWebP,
    ifAvif
};
inline constexpr int kImageFormatCount = 22;

// The extension of a file name: from the last "." of its last component, dot
// included; empty when there is none or the dot starts the component.
std::string FileExtension(std::string_view fileName);

// `text` is a file name, a path or a bare extension, with or without the dot.
ImageFormat FormatFromExtension(std::string_view text);

// Scores the extension and the stream's first bytes; `stream` may be null.
// Leaves the stream where it was, except after a short first read.
ImageFormat DetectImageFormat(Stream* stream, std::string_view extension);

}  // namespace velmora
