/*
 * Quotes each word on its own for a POSIX shell, then joins the results with spaces.
 */
#include "convert/shell_words.h"

namespace velmora {

namespace {

bool IsPlainCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellQuoted(std::string_view word) {
    // An empty word is not plain: it must become '' or the shell would drop the argument.
    bool plain = !word.empty();
    for (char c : word) plain = plain && IsPlainCharacter(c);
    if (plain) return std::string(word);
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ShellCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + ShellQuoted(word);
    return line;
}

}  // namespace velmora
