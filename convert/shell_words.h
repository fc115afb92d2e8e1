#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// `word` as a POSIX shell reads it back whole: bare when it holds only
// characters no shell treats specially, otherwise in single quotes, each quote
// inside written '\''.
std::string ShellQuoted(std::string_view word);

// The words quoted and joined by spaces: one line to paste into a shell (a
// newline inside a name stays a newline, inside its quotes).
std::string ShellCommandLine(const std::vector<std::string>& words);

}  // namespace velmora
