#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"
#include "platform/helper_thread.h"
#include "platform/memory.h"
#include "platform/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora {

void Stream::ReadExact(std::span<uint8_t> buffer) {
    if (Read(buffer) != buffer.size()) throw StreamReadError();
}

int64_t Stream::CopyTo(Stream& target) {
    std::vector<uint8_t> chunk(64 * 1024);
    int64_t total = 0;
    while (size_t got = Read(chunk)) {
        target.Write(std::span(chunk.data(), got));
        total += int64_t(got);
    }
    return total;
}

size_t MemoryStream::Read(std::span<uint8_t> buffer) {
    // An empty span may have a null data pointer, which memcpy must not get.
    if (buffer.empty() || position_ >= Size()) return 0;
    size_t count = std::min(buffer.size(), size_t(Size() - position_));
    std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += int64_t(count);
    return count;
}

void MemoryStream::Write(std::span<const uint8_t> data) {
    if (data.empty()) return;
    size_t end = size_t(position_) + data.size();
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, data.data(), data.size());
    position_ = int64_t(end);
}

void MemoryStream::Seek(int64_t position) {
    if (position < 0) throw Error("Invalid stream position");
    position_ = position;
}

void MemoryStream::Truncate(int64_t size) {
    bytes_.resize(size_t(std::max<int64_t>(size, 0)));
    position_ = std::min(position_, Size());
}

namespace {

constexpr size_t kReadBufferSize = 1 << 20;
constexpr size_t kMinReadBufferSize = 4096;
constexpr size_t kHelperWorthFrom = size_t(4) << 20;

std::string SystemText(int code) { return std::strerror(code); }

// Modes carry "N" (Windows) or "e": an encoder another thread starts meanwhile
// must not inherit the file and hold it open.
#ifdef _WIN32
std::FILE* OpenFile(const std::string& name, const wchar_t* mode) {
    return _wfsopen(Widen(name).c_str(), mode, _SH_DENYWR);
}
#else
std::FILE* OpenFile(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}
#endif

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsDirectory(const std::string& name) {
    std::error_code ignored;
    return std::filesystem::is_directory(PathOf(name), ignored);
}

int OpenErrorCode([[maybe_unused]] const std::string& name, int code) {
#ifdef _WIN32
    return PathErrorCode(name, code);
#else
    return code;
#endif
}

}  // namespace

std::unique_ptr<FileStream> FileStream::OpenRead(const std::string& fileName) {
    if (IsDirectory(fileName)) throw FileOpenError(fileName, SystemText(EISDIR));
#ifdef _WIN32
    std::FILE* file = OpenFile(fileName, L"rbN");
#else
    std::FILE* file = OpenFile(fileName, "rbe");
#endif
    if (!file) throw FileOpenError(fileName, SystemText(OpenErrorCode(fileName, errno)));
    std::unique_ptr<FileStream> stream(new FileStream(file, false, fileName));
    // Readers ask for a row at a time: a large buffer turns thousands of reads
    // of a big image into a few dozen. No larger than the file, and not cleared:
    // each fresh page of it costs a page fault, more than reading a small file.
    // It outlives the FILE, closed first.
    const int64_t size = stream->Size();
    const size_t bufferSize =
        std::clamp<size_t>(size_t(std::max<int64_t>(size, 0)), kMinReadBufferSize, kReadBufferSize);
    // A file this large has its reading or decoding split with the helper thread,
    // which starts while the header is read rather than at the first split.
    if (size >= int64_t(kHelperWorthFrom)) HelperThread::Prepare();
    stream->readBuffer_ = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::setvbuf(file, stream->readBuffer_.get(), _IOFBF, bufferSize);
    return stream;
}

std::unique_ptr<FileStream> FileStream::Create(const std::string& fileName) {
    if (IsDirectory(fileName)) throw FileCreateError(fileName, SystemText(EISDIR));
#ifdef _WIN32
    std::FILE* file = OpenFile(fileName, L"w+bN");
#else
    std::FILE* file = OpenFile(fileName, "w+be");
#endif
    if (!file) throw FileCreateError(fileName, SystemText(OpenErrorCode(fileName, errno)));
    return std::unique_ptr<FileStream>(new FileStream(file, true, fileName));
}

FileStream::~FileStream() {
    if (file_) std::fclose(file_);
}

#ifndef _WIN32
namespace {

// Reads up to `buffer.size()` bytes at `offset`; fewer only at the end or an error.
size_t ReadAt(int descriptor, std::span<uint8_t> buffer, int64_t offset) {
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = pread(descriptor, buffer.data() + done, buffer.size() - done,
                                  off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

// A read this large goes half on the helper thread: copying from the system's
// cache and the first touch of the pages take longer than the hand-over.
constexpr size_t kReadInTwoFrom = size_t(8) << 20;

}  // namespace
#endif

size_t FileStream::Read(std::span<uint8_t> buffer) {
    if (buffer.empty()) return 0;
#ifndef _WIN32
    if (!writable_ && buffer.size() >= kReadInTwoFrom && HelperThread::Available())
        return ReadInTwo(buffer);
#endif
    return std::fread(buffer.data(), 1, buffer.size(), file_);
}

#ifndef _WIN32
size_t FileStream::ReadInTwo(std::span<uint8_t> buffer) {
    const int64_t start = Position();
    if (start < 0) return std::fread(buffer.data(), 1, buffer.size(), file_);
    const int descriptor = fileno(file_);
    // Split on a huge page, so that the two threads never fault the same one in.
    const auto address = reinterpret_cast<uintptr_t>(buffer.data());
    const size_t half = size_t((address + buffer.size() / 2) / kHugePage * kHugePage - address);
    size_t secondGot = 0;
    HelperThread::Task second = HelperThread::Start(
        [&] { secondGot = ReadAt(descriptor, buffer.subspan(half), start + int64_t(half)); });
    const size_t firstGot = ReadAt(descriptor, buffer.first(half), start);
    second.Wait();
    const size_t got = firstGot < half ? firstGot : half + secondGot;
    // The buffered stream goes on after what was read, as if it had read it.
    Seek(start + int64_t(got));
    return got;
}
#endif

void FileStream::Write(std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) ThrowWriteError(errno);
}

int64_t FileStream::Position() const {
#ifdef _WIN32
    return _ftelli64(file_);
#else
    return ftello(file_);
#endif
}

void FileStream::Seek(int64_t position) {
#ifdef _WIN32
    int rc = _fseeki64(file_, position, SEEK_SET);
#else
    int rc = fseeko(file_, off_t(position), SEEK_SET);
#endif
    if (rc != 0) throw Error("Invalid stream position");
}

int64_t FileStream::Size() const {
    // Flushing a stream that only reads would throw away its read-ahead.
    if (writable_) std::fflush(file_);
#ifdef _WIN32
    return _filelengthi64(_fileno(file_));
#else
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0) return 0;
    return int64_t(info.st_size);
#endif
}

void FileStream::Truncate(int64_t size) {
    std::fflush(file_);
    // Nothing to cut: no call, as some file systems take a truncation to zero as a
    // sign of a file rewritten in place and write it all out when it is closed.
    if (Size() == size) {
        if (Position() > size) Seek(size);
        return;
    }
#ifdef _WIN32
    int rc = _chsize_s(_fileno(file_), size);
#else
    int rc = ftruncate(fileno(file_), off_t(size));
#endif
    if (rc != 0) ThrowWriteError(errno);
    if (Position() > size) Seek(size);
}

void FileStream::Flush() {
    if (std::fflush(file_) != 0) ThrowWriteError(errno);
}

void FileStream::Sync() {
    Flush();
#ifdef _WIN32
    if (!FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(file_))))) ThrowWriteError(EIO);
#else
    if (fsync(fileno(file_)) != 0) ThrowWriteError(errno);
#endif
}

void FileStream::Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (file && std::fclose(file) != 0) ThrowWriteError(errno);
}

void FileStream::ThrowWriteError(int code) const {
    // Some C libraries leave errno unset when the buffer could not be written.
    throw FileWriteError(name_, SystemText(code != 0 ? code : EIO));
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
    auto stream = FileStream::OpenRead(fileName);
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(stream->Size(), 0)));
    bytes.resize(stream->Read(bytes));
    return bytes;
}

}  // namespace velmora
