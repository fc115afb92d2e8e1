#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel_flag.h"

namespace velmora {

// Receives the lines the WebP command logs; a text may hold several lines.
using LogSink = std::function<void(const std::string& line)>;

// Receives the encoder's progress, 0 to 100, from the thread that waits for it.
using ProgressSink = std::function<void(int percent)>;

// Receives the encoder's path and its arguments, just before it starts.
using CommandSink =
    std::function<void(const std::string& program, const std::vector<std::string>& arguments)>;

// What the windows encode with: lossy at quality 100, the encoder's slowest and
// most thorough method.
inline constexpr int kWebpQuality = 100;
inline constexpr int kWebpMethod = 6;

// The percentage of one of the encoder's progress lines ("[name]:  42 %").
std::optional<int> ParseEncoderProgress(std::string_view line);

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
// its arguments one per line.
//
// The encoder writes a temporary file beside the destination, which replaces
// the destination (as every save does) only when the encoder exited with 0 and
// the file is a whole RIFF/WEBP file; otherwise the destination is left as it
// was. A source the encoder cannot read (anything but PNG or JPEG) is handed
// over as a temporary PNG. Raises when the encoder cannot start or fails (with
// its last error line), when the source is empty, and CancelledError when
// `cancel` was requested while the encoder ran.
//
// With `progress`, the encoder is also asked for "-progress", which it reports
// on its standard error without changing a byte of the file it writes.
void ExportWebp(const std::string& source, const std::string& destination, int quality, int method,
                const LogSink& log, const CancelFlag* cancel = nullptr,
                const ProgressSink* progress = nullptr);

// ExportWebp with the encoder given by path.
void RunWebpEncoder(const std::string& encoder, const std::string& source,
                    const std::string& destination, int quality, int method, const LogSink& log,
                    const CancelFlag* cancel = nullptr, const ProgressSink* progress = nullptr);

// ExportWebp that logs nothing and hands the command, as words, to `command`
// just before the encoder starts.
void ExportWebpShowingCommand(const std::string& source, const std::string& destination,
                              int quality, int method, const CommandSink& command,
                              const CancelFlag* cancel = nullptr);

}  // namespace velmora
