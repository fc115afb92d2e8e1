#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// What the window's status line says about a file a command wrote, read back
// from the file itself: "(32-bit, 256 x 256)" for a bitmap, "(4 images, 118 KB)"
// for an icon, "(12 KB)" for anything else. Empty when the file cannot be read.
std::string DescribeSavedFile(const std::string& fileName);

// "512 bytes", "118 KB", "3.4 MB" (1 KB = 1024 bytes).
std::string FormatFileSize(uint64_t bytes);

}  // namespace velmora
