/*
 * Converts an image to WebP by running an external encoder as a child process. RunWebpEncoder
 * works in a fixed order: open the destination's output, turn the source into a PNG if the encoder
 * cannot take it, build the arguments, run, check the result, commit. Standard error serves twice:
 * ProgressLines picks percentages out of it as it arrives, and its last non-empty line explains a
 * failed run. Failures leave as exceptions before the commit, while local objects hold the
 * temporaries.
 */
#include "convert/webp_export.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "codecs/png/png_writer.h"
#include "convert/commands.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "platform/process_runner.h"
#include "platform/stream.h"
#include "platform/temporary_file.h"

namespace velmora {

namespace {

std::filesystem::path PathOf(const std::string& utf8Name) {
    // Going through u8string makes the path take the bytes as UTF-8; a plain string would be read
    // in the native narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool FileExists(const std::string& utf8Name) {
    std::error_code ignored;
    // The error_code overload does not throw on a failed query; such a name, like a folder, counts
    // as no file.
    return !utf8Name.empty() && std::filesystem::is_regular_file(PathOf(utf8Name), ignored);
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

// Each option and its value are separate words, and names go in unquoted, since this list is
// handed to the process runner and not to a shell.
std::vector<std::string> EncoderArguments(const std::string& source, const std::string& destination,
                                          int quality, int method, bool reportProgress) {
    std::vector<std::string> arguments = {"-q",
                                          std::to_string(quality),
                                          "-m",
                                          std::to_string(method),
                                          "-alpha_filter",
                                          "best",
                                          "-sharp_yuv",
                                          "-mt"};
    if (reportProgress) arguments.push_back("-progress");
    arguments.insert(arguments.end(), {AsOperand(source), "-o", AsOperand(destination)});
    return arguments;
}

// The encoder rewrites its progress line with a carriage return; the pieces of
// standard error arrive cut anywhere.
class ProgressLines {
public:
    // Keeps a reference, so the sink must outlive this object.
    explicit ProgressLines(const ProgressSink& sink) : sink_(sink) {}

    void Feed(std::string_view piece) {
        for (char c : piece) {
            if (c != '\r' && c != '\n') {
                // The cap bounds memory when no line end comes; further characters are dropped
                // until the next one.
                if (pending_.size() < kLongestLine) pending_ += c;
                continue;
            }
            const std::optional<int> percent = ParseEncoderProgress(pending_);
            pending_.clear();
            // A repeated percentage is passed on once; last_ starts at -1 so that a first 0 still
            // gets through.
            if (percent && *percent != last_) sink_(last_ = *percent);
        }
    }

private:
    static constexpr size_t kLongestLine = 64 * 1024;
    const ProgressSink& sink_;
    std::string pending_;
    int last_ = -1;
};

std::string OneItemPerLine(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "\n") + item;
    return text;
}

// The encoder reads PNG and JPEG; judged by content, as the extension may lie.
bool EncoderReadsDirectly(const std::string& source) {
    std::array<uint8_t, 8> head{};
    // A file shorter than 8 bytes leaves zeros in the rest of head, so an empty one matches
    // neither signature and goes on to Velmora's own readers.
    FileStream::OpenRead(source)->Read(head);
    constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    return head == kPng || jpeg;
}

std::string TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string() : Utf8Of(folder);
}

// The source decoded by Velmora's own readers and written by its PNG writer,
// alpha kept, for the encoder to read.
std::unique_ptr<TemporaryFile> SaveAsTemporaryPng(const std::string& source) {
    Bitmap bitmap(source);
    RequireImage(bitmap);
    auto png = std::make_unique<TemporaryFile>(TemporaryFolder(), source, true);
    PngWriter writer;
    writer.SetKeepAlpha(true);
    writer.SetCompressionLevel(clfastest);  // read once, then removed
    writer.Write(&png->GetStream(), &bitmap);
    // The encoder opens this file by its path, so writing must be finished before the path is
    // handed over.
    png->Close();
    return png;
}

// A whole RIFF/WEBP file: the header's length must match the file's.
bool IsWholeWebpFile(Stream& file) {
    const int64_t size = file.Size();
    if (size < 12) return false;
    std::array<uint8_t, 12> header{};
    file.Seek(0);
    if (file.Read(header) != header.size()) return false;
    const bool tags = std::equal(header.begin(), header.begin() + 4, "RIFF") &&
                      std::equal(header.begin() + 8, header.end(), "WEBP");
    // The RIFF length leaves out the first 8 bytes: a 1000-byte file must say 992. Widening to 64
    // bits before the addition keeps a length near 4 GB from wrapping.
    return tags && int64_t(LoadLE32(header.data() + 4)) + 8 == size;
}

std::string LastNonEmptyLine(const std::string& text) {
    size_t end = text.size();
    // Walks backwards one line at a time, with end just past the current line. For "a\nb\n\n" it
    // meets two empty lines, then returns "b".
    while (end > 0) {
        const size_t start = text.find_last_of("\r\n", end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = text.substr(from, end - from);
        if (line.find_first_not_of(" \t") != std::string::npos) return line;
        if (start == std::string::npos) break;
        end = start;
    }
    return {};
}

void CheckEncoderRun(int exitCode, const ProcessRunner& runner, Stream& written) {
    // Cancellation is tested first, so that a cancelled run is not reported as an encoder failure,
    // whatever its exit code.
    if (runner.WasCancelled()) throw CancelledError();
    if (exitCode != 0) {
        const std::string reason = LastNonEmptyLine(runner.ErrorOutput());
        throw Error("The WebP encoder failed (exit code " + std::to_string(exitCode) + ")" +
                    (reason.empty() ? "" : ": " + reason));
    }
    if (written.Size() == 0) throw Error("The WebP encoder wrote no output file (exit code 0)");
    if (!IsWholeWebpFile(written))
        throw Error("The WebP encoder wrote no complete WebP file (exit code 0)");
}

}  // namespace

std::optional<int> ParseEncoderProgress(std::string_view line) {
    // The source name comes first in brackets and may hold anything, so the last "]:" counts.
    const size_t colon = line.rfind("]:");
    if (colon == std::string_view::npos) return std::nullopt;
    // For "[a]:  42 %" the rest is "  42 %"; blanks go, 42 is parsed, blanks go again and "%" must
    // follow.
    std::string_view rest = line.substr(colon + 2);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    int percent = -1;
    // from_chars skips no blanks itself. Without digits it returns the start pointer, so the
    // removal below takes nothing and the error test rejects the line. It does accept a minus
    // sign, hence the lower bound.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), percent);
    rest.remove_prefix(size_t(end - rest.data()));
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (error != std::errc() || !rest.starts_with('%') || percent < 0 || percent > 100)
        return std::nullopt;
    return percent;
}

std::string WebpEncoderPath() {
    std::string folder = ExecutableFolder();
    if (!folder.ends_with(kSeparator)) folder += kSeparator;
    return folder + kWebpEncoderName;
}

void ExportWebp(const std::string& source, const std::string& destination, int quality, int method,
                const LogSink& log, const CancelFlag* cancel, const ProgressSink* progress,
                const CommandSink* command) {
    RunWebpEncoder(WebpEncoderPath(), source, destination, quality, method, log, cancel, progress,
                   command);
}

void RunWebpEncoder(const std::string& encoder, const std::string& source,
                    const std::string& destination, int quality, int method, const LogSink& log,
                    const CancelFlag* cancel, const ProgressSink* progress,
                    const CommandSink* command) {
    // Returns before the destination is opened or anything is logged.
    if (!FileExists(source)) return;
    // The destination is checked (and its temporary made) before any work.
    AtomicFileOutput output(destination);
    std::unique_ptr<TemporaryFile> scratch;
    std::string encoderOutput = output.TemporaryPath();
    if (encoderOutput.empty()) {
        // A device or pipe: the encoder writes a file of its own, copied in afterwards.
        scratch = std::make_unique<TemporaryFile>(TemporaryFolder(), destination, true);
        encoderOutput = scratch->Path();
    }
    // Declared at this level so that the temporary PNG lives until the encoder has finished with
    // it.
    std::unique_ptr<TemporaryFile> png;
    if (!EncoderReadsDirectly(source)) png = SaveAsTemporaryPng(source);

    ProcessRunner runner;
    log(encoder);
    runner.SetProgram(encoder);
    // A null pointer and an empty function both mean that nobody wants progress; the argument list
    // and the listener must agree on this.
    const bool reportProgress = progress && *progress;
    std::vector<std::string> arguments = EncoderArguments(png ? png->Path() : source, encoderOutput,
                                                          quality, method, reportProgress);
    log(OneItemPerLine(arguments));
    // The sink has to see the arguments before they are moved into the runner on the next step.
    if (command && *command) (*command)(encoder, arguments);
    runner.SetArguments(std::move(arguments));
    runner.SetOptions(poWaitOnExit | poNoConsole);
    runner.SetCancelFlag(cancel);
    // The listener owns its ProgressLines, whose partial line must survive from one piece to the
    // next; mutable lets Feed change it. The caller's sink is only referenced and must stay alive
    // during Start.
    if (reportProgress)
        runner.SetErrorOutputListener([lines = ProgressLines(*progress)](
                                          std::string_view piece) mutable { lines.Feed(piece); });
    const int exitCode = runner.Start();

    // The encoder wrote by path; the result is checked through the stream of that same temporary.
    Stream& written = scratch ? scratch->GetStream() : output.GetStream();
    CheckEncoderRun(exitCode, runner, written);
    if (scratch) {
        // The check leaves the position after the 12 header bytes; without this rewind the copy
        // would lack them.
        written.Seek(0);
        written.CopyTo(output.GetStream());
    }
    // Reached only when CheckEncoderRun did not throw and any scratch copy is done, so a failed or
    // cancelled run is not committed.
    output.Commit();
}

}  // namespace velmora
