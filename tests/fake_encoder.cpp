// A stand-in for cwebp that runs alike on every system: it records its
// arguments one per line in args.txt beside itself and writes the smallest
// whole WebP file to the name after "-o". With a file named "hang" beside it,
// it first sleeps half a minute, as a long encode does, for cancel tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/process_runner.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = velmora::CommandLineArguments(argc, argv);
    std::ofstream log(PathOf(velmora::ExecutableFolder()) / "args.txt", std::ios::binary);
    for (const std::string& argument : arguments) log << argument << '\n';
    log.flush();
    if (fs::exists(PathOf(velmora::ExecutableFolder()) / "hang"))
        std::this_thread::sleep_for(std::chrono::seconds(30));
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-o")
            std::ofstream(PathOf(arguments[i + 1]), std::ios::binary)
                << std::string("RIFF\4\0\0\0WEBP", 12);
    return 0;
}
