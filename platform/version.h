#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmora {

// The program's version, "1.1.3.2", as the build stamps it.
const char* ProgramVersion();

// What Windows keeps in an executable's version resource; other systems carry
// the same record inside the executable.
struct VersionStore {
    std::array<uint16_t, 4> fileVersion;  // major, minor, release, build
    std::array<uint16_t, 4> productVersion;
    const char* fileDescription;
    const char* fileVersionText;
    const char* productName;
    const char* companyName;
    const char* legalCopyright;
};

// The record built into this executable (never null on systems without
// version resources).
const VersionStore* ExecutableVersionStore();

// "major.minor.release.build" in decimal, or "" when there is no store.
std::string FormatFileVersion(const VersionStore* store);

// The running executable's file version, or "" when it cannot be read.
std::string GetFileVersionText();

}  // namespace velmora
