#pragma once

namespace velmora {

// A Windows program built for the window has no console of its own, so what
// it prints for --help or --version would vanish when it is started from one.
// This points standard output and error that lead nowhere at the console of
// the process that started it, if any. Elsewhere, and where the handles are
// already a file, pipe or console, it does nothing.
void UseParentConsoleForOutput();

}  // namespace velmora
