/*
 * Works out the output names for a list of sources in three steps whose results line up by index.
 * PlainOutputs swaps the extension and places the name, IntendedOutputs renames what clashes
 * within the list, and ResolveOutputs applies the chosen policy to names that already exist on
 * disk. OutputBesideSource is the shorter route for a single source. Clashes are judged by file
 * identity rather than by comparing text, and no state is kept between calls.
 */
#include "app/batch_outputs.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "convert/commands.h"
#include "platform/file_identity.h"

namespace velmora {

namespace {

// The bytes are passed on as UTF-8. With the error_code overload a name that cannot be checked
// counts as absent instead of throwing.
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

// "name (1).ico", "name (2).ico", ... the first that is not taken.
std::string FirstNumberedName(const std::string& name,
                              const std::function<bool(const std::string&)>& isTaken) {
    // The extension has to be the tail of the name: "a/icon.ico" with ".ico" leaves "a/icon",
    // which gives "a/icon (1).ico".
    const std::string extension = ImageNameExtension(name);
    const std::string stem = name.substr(0, name.size() - extension.size());
    // The loop has no upper limit, so isTaken must turn false for some number.
    for (int number = 1;; ++number) {
        std::string numbered = stem + " (" + std::to_string(number) + ")" + extension;
        if (!isTaken(numbered)) return numbered;
    }
}

}  // namespace

std::string OutputBesideSource(const std::string& source, const std::string& extension) {
    const std::string plain = ProposedOutputName(source, extension);
    if (!SameFile(plain, source)) return plain;
    // Only the source is avoided here; a numbered name that holds another file is still returned.
    return FirstNumberedName(plain,
                             [&](const std::string& name) { return SameFile(name, source); });
}

std::vector<std::string> PlainOutputs(const std::vector<std::string>& sources,
                                      const std::string& extension, const std::string& folder) {
    std::vector<std::string> outputs;
    for (const std::string& source : sources) {
        const std::string beside = ProposedOutputName(source, extension);
        // A folder that ends in a separator gets no second one. Sources of the same name from
        // different folders come out equal here, and IntendedOutputs tells them apart.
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
    std::set<FileIdentity> taken = IdentitiesOf(sources);  // and the outputs given so far
    const auto isTaken = [&](const std::string& name) {
        return taken.contains(FileIdentity(name));
    };
    std::vector<std::string> intended;
    for (const std::string& output : plainOutputs) {
        // For the sources a.png and a.jpg, both with the plain output a.ico, the first keeps a.ico
        // and the second gets "a (1).ico", because each name given joins the taken set before the
        // next is looked at.
        intended.push_back(isTaken(output) ? FirstNumberedName(output, isTaken) : output);
        taken.emplace(intended.back());
    }
    return intended;
}

size_t CountExisting(const std::vector<std::string>& outputs) {
    return size_t(std::count_if(outputs.begin(), outputs.end(), Exists));
}

std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& outputs,
                                                       const std::vector<std::string>& plainOutputs,
                                                       const std::vector<std::string>& reserved,
                                                       ExistingOutputs policy) {
    std::set<FileIdentity> taken = IdentitiesOf(reserved);
    const auto isTaken = [&](const std::string& name) {
        return Exists(name) || taken.contains(FileIdentity(name));
    };
    std::vector<std::optional<std::string>> resolved;
    for (size_t index = 0; index < outputs.size(); ++index) {
        const std::string& output = outputs[index];
        if (!Exists(output) || policy == ExistingOutputs::Replace) {
            resolved.push_back(output);
        } else if (policy == ExistingOutputs::Skip) {
            // An empty entry instead of none, so that the result keeps the indexes of `outputs`.
            resolved.push_back(std::nullopt);
        } else {
            // Numbered from the plain name: an existing "icon (1).ico" becomes "icon (2).ico", not
            // "icon (1) (1).ico".
            resolved.push_back(FirstNumberedName(plainOutputs[index], isTaken));
            // Nothing has been written yet, so a later entry would not find this name on disk.
            taken.emplace(*resolved.back());
        }
    }
    return resolved;
}

}  // namespace velmora
