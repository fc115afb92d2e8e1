#include "tests/test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace velmora::test {

std::string TestData(const std::string& relative) {
    return std::string(VELMORA_SOURCE_DIR) + "/../shared/testdata/" + relative;
}

bool HaveTestData() {
    return std::filesystem::exists(TestData("MANIFEST.md"));
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    std::string command = folder.empty() ? "" : "cd " + ShellQuote(folder.string()) + " && ";
    command += ShellQuote(VELMORA_CLI);
    for (const auto& arg : args) command += " " + ShellQuote(arg);
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run velmora-cli");
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string TestNameOf(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
    return text;
}

std::vector<uint8_t> TopDownBgra(const Bitmap& bitmap) {
    std::vector<uint8_t> bytes;
    bytes.reserve(bitmap.ByteCount());
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        auto* row = reinterpret_cast<const uint8_t*>(bitmap.ScanLine(y));
        bytes.insert(bytes.end(), row, row + bitmap.RowSize());
    }
    return bytes;
}

}  // namespace velmora::test
