/*
 * Runs the external WebP encoder as a child process and turns its failures into exceptions. The
 * command is built as a list of arguments, logged, then handed to the process runner, and the call
 * waits until the encoder ends. Success needs both exit code 0 and a regular file at the
 * destination.
 */
#include "app/webp_export.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/process_runner.h"

namespace velmora {

namespace {

bool FileExists(const std::string& utf8Name) {
    std::error_code ignored;
    // The bytes go through u8string so that the path reads them as UTF-8; a plain std::string
    // would be read in the system's own narrow encoding, which on Windows need not be UTF-8.
    const std::filesystem::path path(std::u8string(utf8Name.begin(), utf8Name.end()));
    // With the error code passed in, a failed lookup counts as no file instead of throwing; a
    // folder gives false too.
    return !utf8Name.empty() && std::filesystem::is_regular_file(path, ignored);
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// A relative name starting with "-" would be read as an option; "./" keeps the
// same file.
std::string AsOperand(const std::string& fileName) {
    return fileName.starts_with('-') ? "./" + fileName : fileName;
}

std::vector<std::string> EncoderArguments(const std::string& source, const std::string& destination,
                                          int quality, int method) {
    return {"-q",
            std::to_string(quality),
            "-m",
            std::to_string(method),
            "-alpha_filter",
            "best",
            "-sharp_yuv",
            "-mt",
            AsOperand(source),
            "-o",
            AsOperand(destination)};
}

std::string OneItemPerLine(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "\n") + item;
    return text;
}

}  // namespace

std::string WebpEncoderPath() {
    std::string folder = ExecutableFolder();
    // A folder that already ends in the separator, such as a drive root, must not get a second
    // one.
    if (!folder.ends_with(kSeparator)) folder += kSeparator;
    return folder + kWebpEncoderName;
}

void ExportWebp(const std::string& source, const std::string& destination, int quality, int method,
                const LogSink& log) {
    RunWebpEncoder(WebpEncoderPath(), source, destination, quality, method, log);
}

void RunWebpEncoder(const std::string& encoder, const std::string& source,
                    const std::string& destination, int quality, int method, const LogSink& log) {
    if (!FileExists(source)) return;
    ProcessRunner runner;
    log(encoder);
    runner.SetProgram(encoder);
    std::vector<std::string> arguments = EncoderArguments(source, destination, quality, method);
    // Logged before the move below, which leaves the vector without dependable contents.
    log(OneItemPerLine(arguments));
    runner.SetArguments(std::move(arguments));
    runner.SetOptions(poWaitOnExit | poNoConsole);
    const int exitCode = runner.Start();
    if (exitCode != 0)
        throw Error("The WebP encoder failed with exit code " + std::to_string(exitCode));
    if (!FileExists(destination))
        throw Error("The WebP encoder wrote no output file (exit code 0)");
}

}  // namespace velmora
