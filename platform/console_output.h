#pragma once

#include <string_view>

namespace velmora {

// A Windows program built for the window has no console of its own, so what
// it prints for --help or --version would vanish when it is started from one.
// This points standard output and error that lead nowhere at the console of
// the process that started it, if any. Elsewhere, and where the handles are
// already a file, pipe or console, it does nothing.
void UseParentConsoleForOutput();

// A Windows console shows UTF-8 bytes in its own code page, which garbles every
// name outside ASCII. From this call on, std::cout and std::cerr write UTF-16
// through the console's own API where they are a console; redirected to a file
// or pipe they stay UTF-8. Elsewhere it does nothing.
void WriteUnicodeToConsoles();

// How much of `text` ends on a whole UTF-8 character: the rest waits for the
// bytes that complete it. Bytes that can never become a character count as
// whole, to be shown as replacement characters.
size_t CompleteUtf8Length(std::string_view text);

}  // namespace velmora
