#pragma once

#include <string>

namespace velmora {

// Whether two names reach one file: the same device and file number when both
// exist (links, hard links and different spellings included), otherwise the
// same path once ".", ".." and linked folders are resolved.
bool SameFile(const std::string& first, const std::string& second);

}  // namespace velmora
