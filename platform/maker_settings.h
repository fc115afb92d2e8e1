#pragma once

// The maker's settings: shown in the About window and the Help menu, and
// stamped into the version record.
namespace velmora {

inline constexpr const char* kMakerName = "Velmora Labs";
inline constexpr const char* kMakerHost = "velmora.example";
inline constexpr const char* kMakerUrl = "https://velmora.example";
inline constexpr const char* kMakerNotice =
    "Made by Velmora Labs\nFree to use and share\nvelmora.example";

}  // namespace velmora
