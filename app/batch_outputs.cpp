#include "app/batch_outputs.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "convert/commands.h"
#include "platform/file_identity.h"

namespace velmora {

namespace {

bool Exists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(std::u8string(name.begin(), name.end())),
                                   error);
}

bool IsAnyOf(const std::string& name, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& other) { return SameFile(name, other); });
}

std::string LastComponent(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// "name (1).ico", "name (2).ico", ... the first that is not taken.
std::string FirstNumberedName(const std::string& name,
                              const std::function<bool(const std::string&)>& isTaken) {
    const std::string extension = ImageNameExtension(name);
    const std::string stem = name.substr(0, name.size() - extension.size());
    for (int number = 1;; ++number) {
        std::string numbered = stem + " (" + std::to_string(number) + ")" + extension;
        if (!isTaken(numbered)) return numbered;
    }
}

}  // namespace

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

std::vector<std::string> IntendedOutputs(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& plainOutputs) {
    std::vector<std::string> taken = sources;  // and the outputs given so far
    std::vector<std::string> intended;
    for (const std::string& output : plainOutputs) {
        const auto isTaken = [&](const std::string& name) { return IsAnyOf(name, taken); };
        intended.push_back(isTaken(output) ? FirstNumberedName(output, isTaken) : output);
        taken.push_back(intended.back());
    }
    return intended;
}

size_t CountExisting(const std::vector<std::string>& outputs) {
    return size_t(std::count_if(outputs.begin(), outputs.end(), Exists));
}

std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& outputs,
                                                       const std::vector<std::string>& plainOutputs,
                                                       std::vector<std::string> reserved,
                                                       ExistingOutputs policy) {
    const auto isTaken = [&](const std::string& name) {
        return Exists(name) || IsAnyOf(name, reserved);
    };
    std::vector<std::optional<std::string>> resolved;
    for (size_t index = 0; index < outputs.size(); ++index) {
        const std::string& output = outputs[index];
        if (!Exists(output) || policy == ExistingOutputs::Replace) {
            resolved.push_back(output);
        } else if (policy == ExistingOutputs::Skip) {
            resolved.push_back(std::nullopt);
        } else {
            resolved.push_back(FirstNumberedName(plainOutputs[index], isTaken));
            reserved.push_back(*resolved.back());
        }
    }
    return resolved;
}

}  // namespace velmora
