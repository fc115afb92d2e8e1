#pragma once

#include <string>

namespace velmora {

// Ends this process when its parent ends, however it ends, and ends it at once
// when the parent is already gone (its id differs from the one the parent left in
// the environment).
void DieWithParent();

// Closes the renderer in, once its libraries and the text engine's configuration
// are loaded: from then on it may read only the font and library folders (fonts
// are opened lazily while text is laid out) and its open descriptors; it may not
// write a file, create or connect a socket, start or trace a program, or signal
// another process. Each layer the system lacks is skipped; the renderer still runs.
// Returns one line naming the layers in force.
std::string CloseSandbox();

}  // namespace velmora
