#pragma once

namespace velmora {

// The program's version, "1.1.3.2", as the build stamps it.
const char* ProgramVersion();

}  // namespace velmora
