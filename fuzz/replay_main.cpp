// Runs saved inputs through a fuzz target without libFuzzer: each argument is
// a file or a folder of files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns 1 only when the file cannot be opened. The target's own result is ignored, since a
// finding shows as the process dying inside the call.
int RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    // Printed before the call, so that after a crash the last line names the input that caused it.
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

// The exit code reflects unreadable files alone. With no arguments it reports 0 inputs and
// succeeds.
int main(int argc, char** argv) {
    int failures = 0;
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        if (std::filesystem::is_directory(argument)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(argument)) {
                // Folders met on the way are skipped here; the recursive iterator still descends
                // into them.
                if (!entry.is_regular_file()) continue;
                failures += RunFile(entry.path());
                ++count;
            }
        } else {
            failures += RunFile(argument);
            ++count;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", count);
    return failures == 0 ? 0 : 1;
}
