#include "app/batch_outputs.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "convert/commands.h"
#include "platform/file_identity.h"

namespace velmora {

namespace {

bool Exists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(std::u8string(name.begin(), name.end())),
                                   error);
}

// Each name looked up once: a check per pair grows with the square of the list.
std::set<FileIdentity> IdentitiesOf(const std::vector<std::string>& names) {
    std::set<FileIdentity> identities;
    for (const std::string& name : names) identities.emplace(name);
    return identities;
}

std::string LastComponent(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// "name (1).ico", "name (2).ico", ...: the first that `free` accepts.
std::string FirstFreeNumbered(const std::string& name,
                              const std::function<bool(const std::string&)>& free) {
    const std::string extension = ImageNameExtension(name);
    const std::string stem = name.substr(0, name.size() - extension.size());
    for (int number = 1;; ++number) {
        std::string numbered = stem + " (" + std::to_string(number) + ")" + extension;
        if (free(numbered)) return numbered;
    }
}

}  // namespace

std::string OutputBesideSource(const std::string& source, const std::string& extension) {
    const std::string plain = ProposedOutputName(source, extension);
    if (!SameFile(plain, source)) return plain;
    return FirstFreeNumbered(plain,
                             [&](const std::string& name) { return !SameFile(name, source); });
}

std::vector<std::string> PlainOutputs(const std::vector<std::string>& sources,
                                      const std::string& extension, const std::string& folder) {
    std::vector<std::string> outputs;
    for (const std::string& source : sources) {
        const std::string beside = ProposedOutputName(source, extension);
        if (folder.empty())
            outputs.push_back(beside);
        else if (folder.ends_with('/') || folder.ends_with('\\'))
            outputs.push_back(folder + LastComponent(beside));
        else
            outputs.push_back(folder + "/" + LastComponent(beside));
    }
    return outputs;
}

size_t CountExisting(const std::vector<std::string>& outputs,
                     const std::vector<std::string>& sources) {
    const std::set<FileIdentity> sourceFiles = IdentitiesOf(sources);
    return size_t(std::count_if(outputs.begin(), outputs.end(), [&](const std::string& output) {
        return Exists(output) && !sourceFiles.contains(FileIdentity(output));
    }));
}

std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& sources,
                                                       const std::vector<std::string>& outputs,
                                                       ExistingOutputs policy) {
    std::vector<std::optional<std::string>> resolved;
    std::set<FileIdentity> taken = IdentitiesOf(sources);  // and the outputs given so far
    const auto isTaken = [&](const std::string& name) {
        return taken.contains(FileIdentity(name));
    };
    for (const std::string& output : outputs) {
        const bool exists = !isTaken(output) && Exists(output);
        if (exists && policy == ExistingOutputs::Skip) {
            resolved.push_back(std::nullopt);
            continue;
        }
        std::string chosen = output;
        if (isTaken(output) || (exists && policy == ExistingOutputs::KeepBoth))
            chosen = FirstFreeNumbered(
                output, [&](const std::string& name) { return !isTaken(name) && !Exists(name); });
        taken.emplace(chosen);
        resolved.push_back(chosen);
    }
    return resolved;
}

}  // namespace velmora
