#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where the windows' outputs go. Plain strings, so the rules are tested
// without a window.
namespace velmora {

// The main window's proposal: beside the source with `extension` (".webp"); when
// that is the source itself (a WebP source of the WebP command), the first
// numbered name beside it that is not.
std::string OutputBesideSource(const std::string& source, const std::string& extension);

// What happens to an output name that already holds a file.
enum class ExistingOutputs { Replace, Skip, KeepBoth };

// Each source's output with `extension` (".ico"): beside the source when
// `folder` is empty, else in that folder.
std::vector<std::string> PlainOutputs(const std::vector<std::string>& sources,
                                      const std::string& extension, const std::string& folder);

// How many of `outputs` name a file that exists and is none of the sources.
size_t CountExisting(const std::vector<std::string>& outputs,
                     const std::vector<std::string>& sources);

// The name each source is saved under, nothing for a skipped one. An output
// that would be one of the sources, or the output of an earlier source, gets the
// first free "name (1).ico" instead: no source is ever written over, and no
// output written twice. A numbered name never replaces an existing file.
std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& sources,
                                                       const std::vector<std::string>& outputs,
                                                       ExistingOutputs policy);

}  // namespace velmora
