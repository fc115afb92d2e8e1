#pragma once

#include <string>
#include <vector>

namespace velmora {

// What `velmora [OPTIONS] [FILE]` asks for.
struct WindowArguments {
    enum class Action { OpenWindow, ShowHelp, ShowVersion, UsageError };
    Action action = Action::OpenWindow;
    std::string fileName;                // the image to open, may be empty
    int filesLeftOut = 0;                // named after it: the window takes one at a time
    std::string error;                   // for UsageError
    std::vector<std::string> fileNames;  // every file named, the first included
    // --convert: the files go to the batch window, with those of other starts
    // at the same moment (Explorer starts one per selected file).
    bool convert = false;
};

// Parses the arguments after the program name. --help and --version win
// wherever they stand before "--"; "--" ends the options.
WindowArguments ParseWindowArguments(const std::vector<std::string>& arguments);

// The text of --help.
std::string WindowUsageText();

}  // namespace velmora
