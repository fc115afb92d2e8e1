#pragma once

#include <string>
#include <vector>

namespace velmora {

// Windows shells pass "*.png" on as it is: each program expands it itself. This
// does so as Windows programs do: a name with "*" or "?" in it becomes the names
// in its folder that match it (as the system matches them, files and folders
// alike), sorted and spelled with the folder part as given. A name that matches
// nothing stays as it is, to be reported as missing. Elsewhere the shell has
// expanded them already and the names come back unchanged.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& names);

}  // namespace velmora
