#pragma once

#include <memory>
#include <string>

#include "platform/interrupt_cleanup.h"
#include "platform/stream.h"

namespace velmora {

// A new file with a short hidden name of fixed length (".velmora-" and eight
// letters or digits) in a given folder, so that it fits beside any legal name.
// It is removed when it goes out of scope unless it was moved to its final
// name, and also when the process is interrupted.
class TemporaryFile {
public:
    // `reportedName` is the name errors speak of (the user's destination).
    // `ownerOnly` creates the file readable by its owner alone; otherwise it
    // gets the usual permissions of a new file.
    TemporaryFile(const std::string& folder, const std::string& reportedName, bool ownerOnly);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    FileStream& GetStream() { return *stream_; }
    const std::string& Path() const { return path_; }

    // Flushes and closes the file; write errors surface here.
    void Close() { stream_->Close(); }

private:
    friend class AtomicFileOutput;

    std::string reportedName_;
    std::string path_;
    std::unique_ptr<FileStream> stream_;
    std::unique_ptr<RemoveOnInterrupt> removeOnInterrupt_;
    bool moved_ = false;
#ifdef _WIN32
    std::wstring widePath_;
#else
    int folder_ = -1;
    std::string name_;
#endif
};

}  // namespace velmora
