// velmora-cli: the window's three conversions without a window.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/icon_export.h"
#include "app/webp_export.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "platform/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmora-cli COMMAND SRC [DST]\n"
    "       velmora-cli COMMAND SRC SRC SRC...\n"
    "\n"
    "Converts an image (PNG, BMP, JPEG, GIF, ICO, CUR).\n"
    "\n"
    "Commands:\n"
    "  bmp   load SRC and save it as DST; the writer follows DST's extension\n"
    "        (.bmp: 32 bits with alpha, 24 when opaque; .png: PNG)\n"
    "  ico   write an icon with 256, 128, 64 and 32 pixel images\n"
    "  webp  encode with the cwebp program beside velmora-cli\n"
    "\n"
    "Two names are SRC and DST. DST defaults to SRC with its extension\n"
    "replaced by the command's; with three or more names, each is a source\n"
    "saved under its own default name.\n"
    "\n"
    "Options:\n"
    "  --max-pixels N  refuse, from its header, an image of more than N pixels\n"
    "                  (default 268435456, a 1 GiB bitmap; 0: only the\n"
    "                  2147483647 pixels a bitmap can hold)\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the version\n";

struct Command {
    std::string_view name;
    std::string_view extension;
    std::function<void(const std::string&, const std::string&)> run;
};

// The WebP export skips a missing source silently, as the window has checked
// it first; here that would report success for a file never written.
void RequireSourceFile(const std::string& source) {
    std::error_code error;
    const auto status =
        std::filesystem::status(std::filesystem::path(std::u8string(source.begin(), source.end())), error);
    if (!std::filesystem::exists(status))
        throw velmora::FileOpenError(source, "No such file or directory");
    if (!std::filesystem::is_regular_file(status))
        throw velmora::FileOpenError(source, "Not a regular file");
}

// Flushed, so the lines come before the encoder's own output.
void LogToStdout(const std::string& line) { std::cout << line << std::endl; }

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"bmp", ".bmp", velmora::ConvertToBmp},
        {"ico", ".ico", velmora::ExportIco},
        {"webp", ".webp",
         [](const std::string& source, const std::string& destination) {
             RequireSourceFile(source);
             velmora::ExportWebp(source, destination, 100, 6, LogToStdout);
         }},
    };
    return commands;
}

int UsageError(const std::string& message) {
    std::cerr << "velmora-cli: " << message << "\n" << "Try 'velmora-cli --help'.\n";
    return 2;
}

bool RunOne(const Command& command, const std::string& source, const std::string& destination) {
    try {
        command.run(source, destination);
        return true;
    } catch (const std::exception& error) {
        std::cerr << "velmora-cli: " << source << ": " << error.what() << '\n';
        return false;
    }
}

// Takes "--max-pixels N" or "--max-pixels=N" out of the arguments and applies it;
// false for a missing or malformed number.
bool TakeMaxPixels(std::vector<std::string>& args) {
    const std::string option = "--max-pixels";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        size_t used = 1;
        if (args[i] == option) {
            if (i + 1 >= args.size()) return false;
            value = args[i + 1];
            used = 2;
        } else if (args[i].starts_with(option + "=")) {
            value = args[i].substr(option.size() + 1);
        } else {
            continue;
        }
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        velmora::SetMaxLoadPixels(std::stoll(value));
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + used));
        --i;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!TakeMaxPixels(args)) return UsageError("--max-pixels needs a number of pixels");
    if (args.empty()) return UsageError("missing command");
    if (args[0] == "-h" || args[0] == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "-V" || args[0] == "--version") {
        std::cout << "velmora-cli " << velmora::ProgramVersion() << '\n';
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& candidate : Commands())
        if (candidate.name == args[0]) command = &candidate;
    if (!command) return UsageError("unknown command '" + args[0] + "'");
    if (args.size() < 2) return UsageError("missing source file");

    bool allGood = true;
    if (args.size() == 3) {
        allGood = RunOne(*command, args[1], args[2]);
    } else {
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string destination =
                velmora::ProposedOutputName(args[i], command->extension);
            allGood = RunOne(*command, args[i], destination) && allGood;
        }
    }
    return allGood ? 0 : 1;
}
