#pragma once

#include <functional>
#include <string>

namespace velmora {

// Receives the lines the WebP command logs; a text may hold several lines.
using LogSink = std::function<void(const std::string& line)>;

// The encoder's file name; it is looked up only beside the executable.
#ifdef _WIN32
inline constexpr const char* kWebpEncoderName = "cwebp.exe";
#else
inline constexpr const char* kWebpEncoderName = "cwebp";
#endif

// The encoder beside the running executable.
std::string WebpEncoderPath();

// Runs the encoder beside the executable on `source`, writing `destination`,
// and waits for it. A missing source does nothing. Logs the encoder path, then
// its arguments one per line. Raises when the encoder cannot start, fails, or
// writes no file.
void ExportWebp(const std::string& source, const std::string& destination, int quality, int method,
                const LogSink& log);

// ExportWebp with the encoder given by path.
void RunWebpEncoder(const std::string& encoder, const std::string& source,
                    const std::string& destination, int quality, int method, const LogSink& log);

}  // namespace velmora
