#pragma once

#include <string>
#include <string_view>

namespace velmora {

// One format the program reads, as the browse dialog and the usage text name it.
struct ImageFileKind {
    std::string_view label;
    std::string_view extensions;  // blank-separated, with dots, the usual one first
};

// Every format the program's own readers take; SVG and WebP only in builds that read them.
inline constexpr ImageFileKind kImageFileKinds[] = {
    {"PNG", ".png"},   {"BMP", ".bmp"}, {"JPEG", ".jpg .jpeg"},
    {"GIF", ".gif"},   {"ICO", ".ico"}, {"CUR", ".cur"},
#ifdef VELMORA_WITH_SVG
    {"SVG", ".svg"},
#endif
#ifdef VELMORA_WITH_WEBP
    {"WebP", ".webp"},
#endif
};

// The extensions a drop accepts, tried in this order: those of kImageFileKinds.
inline constexpr std::string_view kImageExtensions[] = {
    ".bmp",  ".jpg", ".jpeg", ".png", ".gif", ".ico", ".cur",
#ifdef VELMORA_WITH_SVG
    ".svg",
#endif
#ifdef VELMORA_WITH_WEBP
    ".webp",
#endif
};

// Shown when a dropped file's extension is not accepted; it lists the accepted ones.
std::string DropRejectedMessage();

// Decides which dropped files the main window takes.
class ImageFileFilter {
public:
    // True when the name's extension, with A-Z folded to lower case, is one of
    // kImageExtensions.
    bool HasImageExtension(std::string_view fileName) const;
};

// The program's one filter.
inline constexpr ImageFileFilter imageFileFilter{};

}  // namespace velmora
