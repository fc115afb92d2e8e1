#pragma once

#include <string>
#include <vector>

namespace velmora {

// The program's arguments after its own name, in UTF-8. On Windows they come
// from the wide command line: main's argv is in the ANSI code page, which loses
// every character outside it.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace velmora
