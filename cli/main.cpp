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
#include "platform/errors.h"
#include "platform/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmora-cli COMMAND SRC [DST]\n"
    "       velmora-cli COMMAND SRC SRC SRC...\n"
    "\n"
    "Converts an image (PNG, BMP, JPEG, GIF, ICO, CUR, SVG, WebP).\n"
    "\n"
    "Commands:\n"
    "  bmp   load SRC and save it as DST; the writer follows DST's extension\n"
    "        (.bmp: 32 bits with alpha, 24 when opaque; .png: PNG)\n"
    "  ico   write an icon, by default with 256, 128, 64 and 32 pixel images\n"
    "        (an SVG is drawn afresh at each size)\n"
    "  webp  encode with the cwebp program beside velmora-cli\n"
    "\n"
    "Two names are SRC and DST. DST defaults to SRC with its extension\n"
    "replaced by the command's; with three or more names, each is a source\n"
    "saved under its own default name.\n"
    "\n"
    "Options:\n"
    "  --sizes LIST   ico: the image sizes, 1 to 256, e.g. 16,24,32,48,64,256\n"
    "                 for a Windows application or 16,32,48 for a favicon\n"
    "  --fit MODE     ico: stretch (default) resamples to the square; pad centres\n"
    "                 a source that is not square on a transparent square\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n";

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

velmora::IconExportOptions& IconOptions() {
    static velmora::IconExportOptions options;
    return options;
}

// Takes "--sizes LIST" and "--fit MODE" (or "--name=VALUE") out of the arguments;
// the text of a usage error, or "" when they are fine.
std::string TakeIconOptions(std::vector<std::string>& args, bool isIco) {
    for (size_t i = 1; i < args.size();) {
        std::string name = args[i], value;
        if (name.rfind("--sizes", 0) != 0 && name.rfind("--fit", 0) != 0) {
            ++i;
            continue;
        }
        const size_t equals = name.find('=');
        size_t taken = 1;
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < args.size()) {
            value = args[i + 1];
            taken = 2;
        } else {
            return "option " + name + " needs a value";
        }
        if (name != "--sizes" && name != "--fit") return "unknown option '" + name + "'";
        if (!isIco) return "option " + name + " applies to the ico command only";
        try {
            if (name == "--sizes")
                IconOptions().sizes = velmora::ParseIconSizes(value);
            else
                IconOptions().fit = velmora::ParseIconFit(value);
        } catch (const velmora::Error& error) {
            return error.what();
        }
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + taken));
    }
    return "";
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"bmp", ".bmp", velmora::ConvertToBmp},
        {"ico", ".ico",
         [](const std::string& source, const std::string& destination) {
             velmora::ExportIcoWithOptions(source, destination, IconOptions());
         }},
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
    if (const std::string fault = TakeIconOptions(args, command->name == "ico"); !fault.empty())
        return UsageError(fault);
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
