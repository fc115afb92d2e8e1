#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

// Whether two names reach one file: the same device and file number when both
// exist (links, hard links and different spellings included), otherwise the
// same path once ".", ".." and linked folders are resolved.
bool SameFile(const std::string& first, const std::string& second);

// What SameFile compares, looked up once: equal for two names that SameFile
// finds the same, and ordered, so that many names are matched in a map
// without a look-up per pair.
class FileIdentity {
public:
    explicit FileIdentity(const std::string& name);
    auto operator<=>(const FileIdentity&) const = default;

private:
    std::optional<std::pair<unsigned long long, unsigned long long>> key_;  // device, file
    std::string resolvedPath_;  // only for a name that reaches no file
};

}  // namespace velmora
