#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/cancel_flag.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "platform/temporary_file.h"
#include "platform/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {

std::string SystemText(int code) {
    return std::strerror(code);
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";  // a backslash is an ordinary character here
#endif

// The folder part of a name and its last component.
std::pair<std::string, std::string> SplitName(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// Checks the flag before every write, and a large write (a whole bitmap's rows
// at once) between slices that take a millisecond or so.
class CancelCheckedStream final : public Stream {
public:
    CancelCheckedStream(Stream& inner, const CancelFlag& cancel) : inner_(inner), cancel_(cancel) {}

    size_t Read(std::span<uint8_t> buffer) override { return inner_.Read(buffer); }
    void Write(std::span<const uint8_t> data) override {
        do {
            cancel_.ThrowIfRequested();
            const std::span<const uint8_t> slice = data.first(std::min(data.size(), kSlice));
            inner_.Write(slice);
            data = data.subspan(slice.size());
        } while (!data.empty());
    }
    int64_t Position() const override { return inner_.Position(); }
    void Seek(int64_t position) override { inner_.Seek(position); }
    int64_t Size() const override { return inner_.Size(); }
    void Truncate(int64_t size) override { inner_.Truncate(size); }

private:
    static constexpr size_t kSlice = size_t(1) << 20;
    Stream& inner_;
    const CancelFlag& cancel_;
};

}  // namespace

#ifdef _WIN32

struct AtomicFileOutput::Plan {
    std::string target;  // the file to create or replace, links followed
    bool replacing = false;
};

namespace {

// The file a link or junction finally names; the name itself for anything else.
std::string FinalName(const std::string& destination) {
    HANDLE handle = CreateFileW(Widen(destination).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return destination;
    std::wstring buffer(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                             FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) return destination;
    return Narrow(buffer.substr(0, length));
}

bool IsDevice(const std::string& destination) {
    HANDLE handle = CreateFileW(Widen(destination).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

}  // namespace

AtomicFileOutput::AtomicFileOutput(const std::string& destination, const CancelFlag* cancel)
    : destination_(destination), cancel_(cancel), plan_(std::make_unique<Plan>()) {
    const DWORD attributes = GetFileAttributesW(Widen(destination).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileCreateError(destination, SystemText(EISDIR));
    if (IsDevice(destination)) {
        std::FILE* file = _wfopen(Widen(destination).c_str(), L"wbN");
        if (!file) throw FileCreateError(destination, SystemText(errno));
        direct_.reset(new FileStream(file, true, destination));
        return;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw FileCreateError(destination, SystemText(EACCES));
    plan_->replacing = attributes != INVALID_FILE_ATTRIBUTES;
    plan_->target = FinalName(destination);
    temporary_ = std::make_unique<TemporaryFile>(SplitName(plan_->target).first, destination,
                                                 plan_->replacing);
}

void AtomicFileOutput::Commit() {
    if (cancel_) cancel_->ThrowIfRequested();
    if (direct_) return WriteGathered();
    if (plan_->replacing) temporary_->stream_->Sync();
    temporary_->Close();
    const std::wstring target = Widen(plan_->target);
    // ReplaceFileW keeps the replaced file's attributes, owner and access list.
    const BOOL moved = plan_->replacing
                           ? ReplaceFileW(target.c_str(), temporary_->widePath_.c_str(), nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                           : MoveFileExW(temporary_->widePath_.c_str(), target.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) throw FileCreateError(destination_, FileErrorText(destination_, GetLastError()));
    temporary_->moved_ = true;
}

#else

struct AtomicFileOutput::Plan {
    std::string folder;  // where the file to create or replace is, links followed
    std::string name;
    bool replacing = false;
    struct stat replaced {};
};

namespace {

constexpr int kMaxLinks = 40;

// The file a dangling link chain would create; the name itself when it is no link.
std::string FollowDanglingLinks(std::string path) {
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return path;
        target.resize(size_t(length));
        const std::string folder = SplitName(path).first;
        path = target.starts_with('/') || folder.empty() ? target : folder + "/" + target;
    }
    throw FileCreateError(path, SystemText(ELOOP));
}

// The canonical name of an existing file, or "" when the name reaches it only
// through something that is no path (an open descriptor of a deleted file).
std::string ExistingFileName(const std::string& destination, const struct stat& info) {
    char* resolved = realpath(destination.c_str(), nullptr);
    if (!resolved) return {};
    std::string name(resolved);
    std::free(resolved);
    struct stat check {};
    if (stat(name.c_str(), &check) != 0 || check.st_dev != info.st_dev ||
        check.st_ino != info.st_ino)
        return {};
    return name;
}

// Gives the new file the replaced one's owner, group and permission bits, as
// far as the process may; the owner first, as changing it clears set-id bits.
void KeepAttributes(int descriptor, const struct stat& replaced) {
    if (fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0 &&
        fchown(descriptor, uid_t(-1), replaced.st_gid) != 0) {
        // Neither may be given away: the new file stays the process's own.
    }
    fchmod(descriptor, replaced.st_mode & 07777);
}

}  // namespace

AtomicFileOutput::AtomicFileOutput(const std::string& destination, const CancelFlag* cancel)
    : destination_(destination), cancel_(cancel), plan_(std::make_unique<Plan>()) {
    struct stat info {};
    std::string target;
    if (stat(destination.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw FileCreateError(destination, SystemText(EISDIR));
        if (S_ISREG(info.st_mode)) {
            // As cp: a file the user may not write is not replaced either.
            if (faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)
                throw FileCreateError(destination, SystemText(errno));
            target = ExistingFileName(destination, info);
            plan_->replacing = true;
            plan_->replaced = info;
        }
    } else if (errno == ENOENT) {
        target = FollowDanglingLinks(destination);
    } else {
        throw FileCreateError(destination, SystemText(errno));
    }
    if (target.empty()) {
        // A device, a pipe, a terminal: no file to replace, the data go into it as cp does.
        const int descriptor = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
        if (!file) {
            const int code = errno;
            if (descriptor >= 0) ::close(descriptor);
            throw FileCreateError(destination, SystemText(code));
        }
        direct_.reset(new FileStream(file, true, destination));
        return;
    }
    std::tie(plan_->folder, plan_->name) = SplitName(target);
    temporary_ = std::make_unique<TemporaryFile>(plan_->folder, destination, plan_->replacing);
}

void AtomicFileOutput::Commit() {
    if (cancel_) cancel_->ThrowIfRequested();
    if (direct_) return WriteGathered();
    FileStream& stream = *temporary_->stream_;
    stream.Flush();
    if (plan_->replacing) {
        KeepAttributes(fileno(stream.file_), plan_->replaced);
        // The old file's data must not be lost to a crash right after the rename.
        stream.Sync();
    }
    stream.Close();
    if (renameat(temporary_->folder_, temporary_->name_.c_str(), temporary_->folder_,
                 plan_->name.c_str()) != 0)
        throw FileCreateError(destination_, SystemText(errno));
    temporary_->moved_ = true;
}

#endif

AtomicFileOutput::~AtomicFileOutput() = default;

void AtomicFileOutput::WriteGathered() {
    direct_->Write(gathered_.Bytes());
    direct_->Close();
}

Stream& AtomicFileOutput::GetStream() {
    Stream& stream = direct_ ? static_cast<Stream&>(gathered_) : temporary_->GetStream();
    if (!cancel_) return stream;
    if (!checked_) checked_ = std::make_unique<CancelCheckedStream>(stream, *cancel_);
    return *checked_;
}

std::string AtomicFileOutput::TemporaryPath() const {
    return temporary_ ? temporary_->Path() : std::string();
}

}  // namespace velmora
