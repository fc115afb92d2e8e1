#pragma once

#include <functional>
#include <string>

namespace velmora {

// Receives the lines the WebP command logs.
using LogSink = std::function<void(const std::string& line)>;

// Runs the cwebp encoder found beside the executable and waits for it.
void ExportWebp(const std::string& source, const std::string& destination, int quality,
                int method, const LogSink& log);

}  // namespace velmora
