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

// The output each source gets: its plain output, or where that would be one of
// the sources or an earlier source's output, the first numbered name
// "name (1).ico" that is neither. Files on disk play no part, so a source keeps
// its output from run to run and that output is what a policy is asked about.
std::vector<std::string> IntendedOutputs(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& plainOutputs);

// How many of `outputs` name a file that exists.
size_t CountExisting(const std::vector<std::string>& outputs);

// The name each of `outputs` is saved under, nothing for a skipped one. Keeping
// both gives an existing output the first name numbered from its plain output
// ("icon.ico" to "icon (2).ico" when "icon (1).ico" is taken) that holds no file
// and is none of `reserved` (the sources and every intended output), so no
// source is ever written over and no output written twice.
std::vector<std::optional<std::string>> ResolveOutputs(const std::vector<std::string>& outputs,
                                                       const std::vector<std::string>& plainOutputs,
                                                       const std::vector<std::string>& reserved,
                                                       ExistingOutputs policy);

}  // namespace velmora
