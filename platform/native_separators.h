#pragma once

#include <algorithm>
#include <string>

namespace velmora {

// Windows takes "/" and "\" alike in a file name, but its users read "\": a
// name the program reports is spelled with it there. Elsewhere it is unchanged.
inline std::string WithNativeSeparators(std::string name) {
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '/', '\\');
#endif
    return name;
}

}  // namespace velmora
