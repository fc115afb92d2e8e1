#pragma once

#include <string>

namespace velmora {

// Writes `source` as an icon of 256, 128, 64 and 32 pixel images to `destination`.
void ExportIco(const std::string& source, const std::string& destination);

}  // namespace velmora
