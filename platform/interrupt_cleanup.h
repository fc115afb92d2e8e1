#pragma once

#include <string>

namespace velmora {

// While a value of this type lives, the named file is removed when the process
// is interrupted (SIGINT, SIGTERM, SIGHUP; Ctrl+C or console close on Windows),
// after which the signal takes its normal effect.
class RemoveOnInterrupt {
public:
#ifdef _WIN32
    explicit RemoveOnInterrupt(const std::wstring& path);
#else
    // `folder` is an open descriptor of the file's folder, kept open by the caller.
    RemoveOnInterrupt(int folder, const std::string& name);
#endif
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

private:
    int slot_;
};

// While a value of this type lives, the child process (and its process group)
// is ended when the process is interrupted, before any file is removed, so it
// cannot write a file again after its removal.
class EndChildOnInterrupt {
public:
    explicit EndChildOnInterrupt(long processId);
    ~EndChildOnInterrupt();
    EndChildOnInterrupt(const EndChildOnInterrupt&) = delete;
    EndChildOnInterrupt& operator=(const EndChildOnInterrupt&) = delete;

private:
    int slot_;
};

// True once an interrupt is ending the process (POSIX: a signal whose action is
// the default): what fails from then on failed because its children were ended,
// and is not worth a message.
bool InterruptIsEndingProcess();

}  // namespace velmora
