#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace velmora::test {

// A path below the shared test images folder, e.g. "png/pngsuite/basn0g01.png".
std::string TestData(const std::string& relative);
bool HaveTestData();

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs velmora-cli with the arguments; returns its exit code and output.
struct CliResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};
// With `folder`, it runs there (for relative names).
CliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& folder = {});
// The same for any program, started without a shell on Windows.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder = {});

// Runs a POSIX shell command (reference tools such as djpeg or Pillow, shell
// limits) and returns its exit code and standard output, or nothing where no
// POSIX shell runs them (Windows).
std::optional<CliResult> RunShell(const std::string& command);
bool HaveShell();

// Runs `action` and returns the message it raised, or "" when it raised nothing.
template <class Action>
std::string MessageOf(Action&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The names of the program's temporary files (".velmora-...") in `folder`.
std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder);

// `text` as a test name: every character but letters and digits becomes '_'.
std::string TestNameOf(std::string text);

// The bitmap's pixels top row first, as B, G, R, A bytes.
std::vector<uint8_t> TopDownBgra(const Bitmap& bitmap);

}  // namespace velmora::test
