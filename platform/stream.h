#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// A seekable byte stream. Read returns what arrived; ReadExact raises
// "Stream read error" when the stream ends early.
class Stream {
public:
    virtual ~Stream() = default;

    virtual size_t Read(std::span<uint8_t> buffer) = 0;
    virtual void Write(std::span<const uint8_t> data) = 0;
    virtual int64_t Position() const = 0;
    virtual void Seek(int64_t position) = 0;
    virtual int64_t Size() const = 0;
    virtual void Truncate(int64_t size) = 0;

    void ReadExact(std::span<uint8_t> buffer);
    void Skip(int64_t count) { Seek(Position() + count); }
    int64_t Remaining() const { return Size() - Position(); }
    void WriteByte(uint8_t value) { Write(std::span<const uint8_t>(&value, 1)); }
    // Copies everything from this stream's position to its end into `target`.
    int64_t CopyTo(Stream& target);
};

class MemoryStream final : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    size_t Read(std::span<uint8_t> buffer) override;
    void Write(std::span<const uint8_t> data) override;
    int64_t Position() const override { return position_; }
    void Seek(int64_t position) override;
    int64_t Size() const override { return int64_t(bytes_.size()); }
    void Truncate(int64_t size) override;

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

class FileStream final : public Stream {
public:
    // Opens an existing file for reading; raises "Unable to open file ...".
    static std::unique_ptr<FileStream> OpenRead(const std::string& fileName);
    // Creates or replaces a file for writing; raises "Unable to create file ...".
    static std::unique_ptr<FileStream> Create(const std::string& fileName);

    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    size_t Read(std::span<uint8_t> buffer) override;
    void Write(std::span<const uint8_t> data) override;
    int64_t Position() const override;
    void Seek(int64_t position) override;
    int64_t Size() const override;
    void Truncate(int64_t size) override;

    // Hands buffered data to the operating system; write errors surface here.
    void Flush();
    // Flush, then wait until the data are on the disk.
    void Sync();
    void Close();

private:
    FileStream(std::FILE* file, bool writable, std::string name)
        : file_(file), writable_(writable), name_(std::move(name)) {}
    friend class TemporaryFile;
    friend class AtomicFileOutput;
    [[noreturn]] void ThrowWriteError(int code) const;
    // A large read in two halves at once, straight from the file.
    size_t ReadInTwo(std::span<uint8_t> buffer);

    std::FILE* file_;
    bool writable_;
    std::string name_;  // the name write errors report
    std::unique_ptr<char[]> readBuffer_;
};

class CancelFlag;
class TemporaryFile;

// Writes a file so that a failure never leaves a partial file in place of the
// destination. A regular file (links followed) is written to a temporary file
// beside it, which replaces it on Commit keeping its permissions and owner; a
// read-only one is refused. A device or pipe is written straight into. Without
// Commit the temporary file is removed, also when the process is interrupted.
//
// With `cancel`, the stream's writes (a large one in slices) and Commit raise
// CancelledError once it is requested, so a cancelled save ends within a slice
// and leaves the destination as it was.
class AtomicFileOutput {
public:
    explicit AtomicFileOutput(const std::string& destination, const CancelFlag* cancel = nullptr);
    ~AtomicFileOutput();
    AtomicFileOutput(const AtomicFileOutput&) = delete;
    AtomicFileOutput& operator=(const AtomicFileOutput&) = delete;

    Stream& GetStream();
    // The temporary file being written, for a program that writes it by name;
    // empty when the destination is written straight into.
    std::string TemporaryPath() const;
    void Commit();

private:
    void WriteGathered();

    struct Plan;
    std::string destination_;
    const CancelFlag* cancel_;
    std::unique_ptr<Stream> checked_;  // the stream handed out when there is a flag
    std::unique_ptr<Plan> plan_;
    std::unique_ptr<TemporaryFile> temporary_;
    // A device or pipe cannot seek: the data are gathered, then written at once.
    std::unique_ptr<FileStream> direct_;
    MemoryStream gathered_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

}  // namespace velmora
