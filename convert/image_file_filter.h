#pragma once

#include <array>
#include <string_view>

namespace velmora {

// The extensions a drop accepts, tried in this order.
inline constexpr std::array<std::string_view, 8> kImageExtensions = {
    ".bmp", ".jpg", ".jpeg", ".png", ".gif", ".ico", ".svg", ".webp"};

// Shown when a dropped file's extension is not accepted.
inline constexpr const char* kDropRejectedMessage = "Only image with [.jpg .png .bmp] file allow!";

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
