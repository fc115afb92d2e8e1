/*
 * Creates a file under a random name, registers it for removal on interrupt and opens a stream on
 * it; the destructor deletes it unless moved_ is set. Both constructors let the system create only
 * a name that does not exist yet, and draw another on a collision, up to 16 times. Windows works
 * by full path, the POSIX side through a folder descriptor kept open as long as the object. A
 * constructor that throws gets no destructor call, so its failure paths close and delete by hand.
 */
#include "platform/temporary_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/errors.h"
#include "platform/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {

constexpr int kAttempts = 16;

std::string RandomName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name = ".velmora-";
    // The minus one leaves out the closing NUL, so the index runs from 0 to 35; a whole name is 9
    // + 8 = 17 characters.
    for (int i = 0; i < 8; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    return name;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/' || folder.back() == '\\') return folder + name;
#ifdef _WIN32
    return folder + "\\" + name;  // the only separator in a \\?\ name
#else
    return folder + "/" + name;
#endif
}

}  // namespace

#ifdef _WIN32

TemporaryFile::TemporaryFile(const std::string& folder, const std::string& reportedName,
                             bool ownerOnly)
    : reportedName_(reportedName) {
    (void)ownerOnly;  // a new file takes its folder's access list either way
    for (int attempt = 0; attempt < kAttempts && !stream_; ++attempt) {
        path_ = Joined(folder, RandomName());
        widePath_ = Widen(path_);
        // Others may write it by name (the WebP encoder) while it is open here.
        HANDLE handle = CreateFileW(widePath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS) continue;
            throw FileCreateError(reportedName, FileErrorText(reportedName, code));
        }
        // Registered only once the file is ours, so an interrupt during a collision cannot remove
        // someone else's file.
        removeOnInterrupt_ = std::make_unique<RemoveOnInterrupt>(widePath_);
        const int descriptor = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
        std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "w+b") : nullptr;
        if (!file) {
            // _open_osfhandle hands the handle over to the descriptor, so closing the descriptor
            // closes both; CloseHandle is for the case where no descriptor was made.
            descriptor >= 0 ? _close(descriptor) : CloseHandle(handle);
            DeleteFileW(widePath_.c_str());
            throw FileCreateError(reportedName, std::strerror(errno));
        }
        stream_.reset(new FileStream(file, true, reportedName));
    }
    if (!stream_) throw FileCreateError(reportedName, std::strerror(EEXIST));
}

TemporaryFile::~TemporaryFile() {
    stream_.reset();
    if (!moved_) DeleteFileW(widePath_.c_str());
}

#else

TemporaryFile::TemporaryFile(const std::string& folder, const std::string& reportedName,
                             bool ownerOnly)
    : reportedName_(reportedName) {
    // O_PATH needs no read permission on the folder, only search.
    folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) throw FileCreateError(reportedName, std::strerror(errno));
    int descriptor = -1;
    for (int attempt = 0; attempt < kAttempts && descriptor < 0; ++attempt) {
        name_ = RandomName();
        // O_EXCL: a name someone placed there first is never written through.
        descriptor = ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              ownerOnly ? 0600 : 0666);
        // Only a taken name is worth another draw; after 16 of them errno is still EEXIST for the
        // error below.
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(folder_);
        throw FileCreateError(reportedName, std::strerror(code));
    }
    removeOnInterrupt_ = std::make_unique<RemoveOnInterrupt>(folder_, name_);
    path_ = Joined(folder, name_);
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        const int code = errno;
        ::close(descriptor);
        ::unlinkat(folder_, name_.c_str(), 0);
        removeOnInterrupt_.reset();
        ::close(folder_);
        throw FileCreateError(reportedName, std::strerror(code));
    }
    stream_.reset(new FileStream(file, true, reportedName));
}

TemporaryFile::~TemporaryFile() {
    stream_.reset();
    // Relative to the open folder, so this still finds the file if the folder was renamed
    // meanwhile.
    if (!moved_) ::unlinkat(folder_, name_.c_str(), 0);
    // The registration was given folder_, so it goes before that descriptor is closed and its
    // number can be reused.
    removeOnInterrupt_.reset();
    ::close(folder_);
}

#endif

}  // namespace velmora
