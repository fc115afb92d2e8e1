#include "app/batch_outputs.h"

#include <algorithm>
#include <filesystem>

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

size_t CountExisting(const std::vector<std::string>& outputs,
                     const std::vector<std::string>& sources) {
    return size_t(std::count_if(outputs.begin(), outputs.end(), [&](const std::string& output) {
        return Exists(output) && !IsAnyOf(output, sources);
    }));
}

std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& sources,
                                                       const std::vector<std::string>& outputs,
                                                       ExistingOutputs policy) {
    std::vector<std::optional<std::string>> resolved;
    std::vector<std::string> taken;  // the sources and the outputs given so far
    taken.reserve(sources.size() + outputs.size());
    taken.insert(taken.end(), sources.begin(), sources.end());
    const auto isTaken = [&](const std::string& name) { return IsAnyOf(name, taken); };
    for (const std::string& output : outputs) {
        const bool exists = !isTaken(output) && Exists(output);
        if (exists && policy == ExistingOutputs::Skip) {
            resolved.push_back(std::nullopt);
            continue;
        }
        std::string chosen = output;
        if (isTaken(output) || (exists && policy == ExistingOutputs::KeepBoth)) {
            const std::string extension = ImageNameExtension(output);
            const std::string stem = output.substr(0, output.size() - extension.size());
            for (int number = 1;; ++number) {
                chosen = stem + " (" + std::to_string(number) + ")" + extension;
                if (!isTaken(chosen) && !Exists(chosen)) break;
            }
        }
        taken.push_back(chosen);
        resolved.push_back(chosen);
    }
    return resolved;
}

}  // namespace velmora
