/*
 * Turns the command line into one WindowArguments value in a single pass, then settles which
 * request wins. Help returns at once, while version and errors are only noted, so the order of the
 * checks after the loop puts version above an unknown option. The file fields are filled in only
 * when a window is to open.
 */
#include "app/window_arguments.h"

#include <utility>

namespace velmora {

WindowArguments ParseWindowArguments(const std::vector<std::string>& arguments) {
    using Action = WindowArguments::Action;
    WindowArguments result;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // A lone "-" counts as a file name, and after "--" so does every argument, even "--help".
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // A fresh value drops whatever earlier arguments set, such as convert or an error.
            WindowArguments help;
            help.action = Action::ShowHelp;
            return help;
        } else if (argument == "--convert") {
            result.convert = true;
        } else if (argument == "-V" || argument == "--version") {
            result.action = Action::ShowVersion;
        } else if (result.error.empty()) {
            // Only the first unknown option is reported: the test above skips later ones.
            result.error = "unknown option '" + argument + "'";
        }
    }
    if (result.action == Action::ShowVersion) return result;
    if (!result.error.empty()) {
        result.action = Action::UsageError;
        return result;
    }
    if (!files.empty()) result.fileName = files.front();
    // Three files give 2; the test for an empty list keeps the count from becoming -1.
    result.filesLeftOut = files.empty() ? 0 : int(files.size()) - 1;
    result.fileNames = std::move(files);
    return result;
}

std::string WindowUsageText() {
    return "Usage: velmora [FILE...]\n"
           "\n"
           "Opens the Velmora window, with FILE as the image to convert when given\n"
           "(of several, the first, and all of them in the batch window).\n"
           "\n"
           "Options:\n"
           "  --convert      open the files in the batch window; several starts of\n"
           "                 --convert at one moment share one window (Explorer's\n"
           "                 \"Convert with Velmora\" starts one for each file)\n"
           "  -h, --help     show this text\n"
           "  -V, --version  show the version\n"
           "Qt's own options (such as -platform NAME) are accepted as well.\n"
           "\n"
           "Conversions without a window: velmora-cli --help\n";
}

}  // namespace velmora
