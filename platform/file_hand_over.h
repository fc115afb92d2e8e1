#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Explorer starts a program once for each selected file of a verb such as
// "Convert with Velmora". So that the files meet in one window, the first
// start collects: later starts of the same user in the same session hand their
// files to it and end. The channel is a named pipe that only this user may
// open. Elsewhere the file manager passes all files to one start, and nothing
// is collected: Start gives nullptr and HandFilesTo false.
class FileCollector {
public:
    // Becomes the collector of `channel`; nullptr when another process is it.
    static std::unique_ptr<FileCollector> Start(const std::string& channel);
    class Listener;
    explicit FileCollector(std::unique_ptr<Listener> listener);
    ~FileCollector();
    FileCollector(const FileCollector&) = delete;
    FileCollector& operator=(const FileCollector&) = delete;

    // The files handed over since the last call, in the order they came.
    std::vector<std::string> TakeFiles();

private:
    std::unique_ptr<Listener> listener_;
};

// Hands `files` to the collector of `channel`; true once it has taken them.
bool HandFilesTo(const std::string& channel, const std::vector<std::string>& files);

#ifdef _WIN32
// The pipe of `channel` for this user and session.
std::wstring HandOverPipeName(const std::string& channel);
#endif

// What a start sends: each name ended by a zero byte, and an empty name last.
std::string EncodeHandOver(const std::vector<std::string>& files);
// The names of a whole message; nothing while it is incomplete or when it is not one.
std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message);

}  // namespace velmora
