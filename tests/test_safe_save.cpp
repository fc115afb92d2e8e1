// A save that fails part-way must leave an existing destination exactly as it
// was and no temporary file beside it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "codecs/bmp/bmp_writer.h"
#include "codecs/png/png_writer.h"
#include "image/bitmap.h"
#include "image/codec_registry.h"
#include "platform/errors.h"
#include "platform/interrupt_cleanup.h"
#include "platform/stream.h"
#include "tests/test_support.h"

#if __has_include("codecs/icon/icon_cursor.h")
#include "codecs/icon/icon_cursor.h"
// Enables TwoSizeIcon and the two icon tests below. Without the header the rest of the tests still
// build.
#define VELMORA_HAVE_ICON_CURSOR 1
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Forwards to another stream until `limit` bytes have been written, then fails
// like a full disk: the bytes that still fit are written, the rest is refused.
class FailingStream final : public Stream {
public:
    // Both stream and limit belong to the caller: the target is kept by reference and must outlive
    // this object.
    FailingStream(Stream& target, int64_t limit) : target_(target), limit_(limit) {}

    size_t Read(std::span<uint8_t> buffer) override { return target_.Read(buffer); }
    void Write(std::span<const uint8_t> data) override {
        // With a limit of 14 and 10 bytes written, a write of 8 has room for 4: those are passed
        // on and the call throws. From then on the room is 0 and any further write that is not
        // empty throws again.
        const int64_t room = std::max<int64_t>(limit_ - written_, 0);
        const size_t fits = std::min<size_t>(data.size(), size_t(room));
        target_.Write(data.first(fits));
        // Counted before the throw, so that a writer which catches the error and tries again finds
        // no new room.
        written_ += int64_t(fits);
        if (fits < data.size()) throw StreamWriteError();
    }
    int64_t Position() const override { return target_.Position(); }
    // Seeking does not give bytes back. A writer that returns to fill in a header uses up the
    // limit a second time for the same place.
    void Seek(int64_t position) override { target_.Seek(position); }
    int64_t Size() const override { return target_.Size(); }
    void Truncate(int64_t size) override { target_.Truncate(size); }

private:
    Stream& target_;
    int64_t limit_;
    // Bytes accepted so far over all writes, not the position in the target. It does not exceed
    // limit_.
    int64_t written_ = 0;
};

// Runs a real writer on a stream that fails after `limit` bytes.
class FailAfterWriter final : public ImageWriter {
public:
    // The inner writer is kept by reference, so it must be declared before this object and live
    // longer.
    FailAfterWriter(ImageWriter& inner, int64_t limit) : inner_(inner), limit_(limit) {}

protected:
    // Puts the failing stream between the stream the save opened and the real writer. The limit
    // starts afresh with each call, and the error passes through to the save code, whose clean-up
    // is what the tests look at.
    void WriteImage(Stream& stream, Image& image) override {
        FailingStream failing(stream, limit_);
        inner_.Write(&failing, &image);
    }

private:
    ImageWriter& inner_;
    int64_t limit_;
};

// The odd width makes a 24-bit row 111 bytes long, so it needs a padding byte. Columns 0 to 17 are
// fully transparent but still carry colour, the others have alpha 200. The largest products, 36 *
// 7 = 252 and 18 * 13 = 234, fit a byte without wrapping.
std::unique_ptr<Bitmap> HalfTransparentImage() {
    auto bitmap = std::make_unique<Bitmap>(37, 19);
    for (int32_t y = 0; y < bitmap->Height(); ++y)
        for (int32_t x = 0; x < bitmap->Width(); ++x)
            bitmap->SetPixel(x, y,
                             {uint8_t(x * 7), uint8_t(y * 13), 90, uint8_t(x < 18 ? 0 : 200)});
    return bitmap;
}

struct WriterCase {
    const char* name;
    // A factory rather than a writer, so that each save starts with a fresh object and a failed
    // save cannot influence the next one.
    std::function<std::unique_ptr<ImageWriter>()> make;
};

std::vector<WriterCase> Writers() {
    return {
        {"bmp32",
         [] {
             auto writer = std::make_unique<BmpWriter>();
             writer->SetBitsPerPixel(32);
             return std::unique_ptr<ImageWriter>(std::move(writer));
         }},
        {"bmp24",
         [] {
             auto writer = std::make_unique<BmpWriter>();
             writer->SetBitsPerPixel(24);
             return std::unique_ptr<ImageWriter>(std::move(writer));
         }},
        {"png",
         [] {
             auto writer = std::make_unique<PngWriter>();
             writer->SetKeepAlpha(true);
             return std::unique_ptr<ImageWriter>(std::move(writer));
         }},
    };
}

// Cut points across the headers, the first row and the end of the data.
std::set<int64_t> CutPoints(int64_t fullSize) {
    // The set merges points that coincide, such as 54 and half of a 108-byte file.
    std::set<int64_t> cuts = {0, 1, 8, 13, 14, 33, 53, 54, 100, fullSize / 2, fullSize - 1};
    // A limit equal to the full size would let the save succeed, so only smaller cuts stay. With a
    // size of 100 the fixed point 100 is dropped, while 50 and 99 stay.
    std::erase_if(cuts, [&](int64_t cut) { return cut < 0 || cut >= fullSize; });
    return cuts;
}

// Hidden files are listed too, so a temporary file whose name starts with a dot cannot escape the
// comparisons.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes straight to a failing stream, without a file. It shows that the writers themselves pass
// the error on, which the file test below depends on.
TEST(SafeSave, EveryWriterReportsAFailingStream) {
    auto image = HalfTransparentImage();
    for (const auto& writerCase : Writers()) {
        SCOPED_TRACE(writerCase.name);
        // An undisturbed save first, to learn the full size from which the cuts are made.
        MemoryStream complete;
        writerCase.make()->Write(&complete, image.get());
        // Makes sure that the fixed cuts up to 54 all lie inside the output and are not filtered
        // out.
        ASSERT_GT(complete.Size(), 54);
        for (int64_t cut : CutPoints(complete.Size())) {
            SCOPED_TRACE(cut);
            MemoryStream target;
            FailingStream failing(target, cut);
            EXPECT_THROW(writerCase.make()->Write(&failing, image.get()), StreamWriteError);
        }
    }
}

TEST(SafeSave, FailedFileSaveLeavesTheDestinationUntouched) {
    auto image = HalfTransparentImage();
    test::TempDir dir;
    const fs::path destination = dir / "out.img";
    const std::vector<uint8_t> previous = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    for (const auto& writerCase : Writers()) {
        SCOPED_TRACE(writerCase.name);
        // Used twice: its size gives the cuts, and its bytes are what the successful save at the
        // end must produce.
        MemoryStream complete;
        writerCase.make()->Write(&complete, image.get());
        for (int64_t cut : CutPoints(complete.Size())) {
            SCOPED_TRACE(cut);
            // Written anew for each cut, so a destination damaged by one failure does not make the
            // following ones fail as well.
            test::WriteFileBytes(destination, previous);
            auto inner = writerCase.make();
            // Refers to the writer declared just above, which is therefore destroyed after it.
            FailAfterWriter failing(*inner, cut);
            EXPECT_THROW(WriteBitmapToFile(*image, destination.string(), failing),
                         StreamWriteError);
            EXPECT_EQ(test::ReadFileBytes(destination), previous);
            EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.img"});
        }
        // The same writer without a failure replaces the file completely.
        auto inner = writerCase.make();
        WriteBitmapToFile(*image, destination.string(), *inner);
        // Comparing all bytes also shows that nothing of the former content remains and that
        // saving to a file gives the same result as saving to memory.
        EXPECT_EQ(test::ReadFileBytes(destination), complete.Bytes());
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.img"});
    }
}

#ifdef VELMORA_HAVE_ICON_CURSOR
// Builds an icon that can be saved: it has images and a file type.
// RefusedIconSaveLeavesTheDestinationUntouched takes away one of the two at a time and expects a
// refusal.
std::unique_ptr<IconCursor> TwoSizeIcon() {
    auto icon = std::make_unique<IconCursor>();
    auto image = HalfTransparentImage();
    icon->Add(*image->Resample(32, 32), 32, false);
    icon->Add(*image->Resample(256, 256), 32, false);
    icon->SetFileType(ifIco);
    return icon;
}

TEST(SafeSave, IconSaveReportsAFailingStream) {
    auto icon = TwoSizeIcon();
    MemoryStream complete;
    icon->SaveToStream(complete);
    for (int64_t cut : CutPoints(complete.Size())) {
        SCOPED_TRACE(cut);
        MemoryStream target;
        FailingStream failing(target, cut);
        // Any Error will do here, whereas the bitmap writers must throw StreamWriteError itself.
        EXPECT_THROW(icon->SaveToStream(failing), Error);
    }
}

// These saves are refused because of what the icon holds, not because a write fails: the first has
// no images, the second no known file type.
TEST(SafeSave, RefusedIconSaveLeavesTheDestinationUntouched) {
    test::TempDir dir;
    const fs::path destination = dir / "out.ico";
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    test::WriteFileBytes(destination, previous);
    IconCursor empty;
    empty.SetFileType(ifIco);
    EXPECT_THROW(empty.SaveToFile(destination.string()), Error);
    auto untyped = TwoSizeIcon();
    untyped->SetFileType(ifUnknown);
    EXPECT_THROW(untyped->SaveToFile(destination.string()), Error);
    // Checked once after both attempts, so neither of them may have touched the file.
    EXPECT_EQ(test::ReadFileBytes(destination), previous);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.ico"});
}
#endif

#ifdef _WIN32

// Replacing goes through ReplaceFileW or MoveFileExW here: the result must be
// the same as on POSIX systems, and a read-only file must stay as it was.
TEST(SafeSave, WindowsDestinationKinds) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string source = test::TestData("png/pngsuite/basn6a08.png");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    test::TempDir dir;
    test::WriteFileBytes(dir / "old.bmp", old);
    test::WriteFileBytes(dir / "ro.bmp", old);
    // All three write bits have to go: on Windows this sets the read-only attribute of the file.
    fs::permissions(dir / "ro.bmp",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Covers a destination that does not exist, one that is replaced and one that may not be
    // written.
    for (const char* name : {"new.bmp", "old.bmp", "ro.bmp"}) {
        SCOPED_TRACE(name);
        const auto result = test::RunCli({"bmp", source, "-o", (dir / name).string()});
        const auto bytes = test::ReadFileBytes(dir / name);
        if (std::string(name) == "ro.bmp") {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(bytes, old);
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            ASSERT_GT(bytes.size(), 54u);
            EXPECT_EQ(bytes[0], 'B');
        }
    }
    // Windows does not delete a read-only file, which would keep the temporary folder from being
    // removed.
    fs::permissions(dir / "ro.bmp", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"new.bmp", "old.bmp", "ro.bmp"}));
}

#else

// A real full disk: the command runs with a file size limit far below the
// output's size, so the operating system refuses the writes.
test::CliResult RunCliWithFileSizeLimit(const std::vector<std::string>& args) {
    // Going over the limit normally ends a process with SIGXFSZ. The shell ignores that signal,
    // and exec passes this on, so the write returns an error instead. The shell counts the limit
    // in blocks of 512 bytes, and exec also makes the exit status that of the command itself.
    std::string command = "trap '' XFSZ; ulimit -f 2; exec '" + std::string(VELMORA_CLI) + "'";
    // Single quotes keep spaces and other special characters intact, but an argument must not
    // contain a single quote itself.
    for (const auto& arg : args) command += " '" + arg + "'";
    // popen reads standard output only, so the error line has to be redirected into it.
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run velmora-cli");
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    // A process ended by a signal has no exit code. It is reported as -1, which no real exit
    // status can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SafeSave, FullDiskLeavesTheDestinationUntouched) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    // 127 x 64: the output is well over the 1 KiB the limit allows.
    const std::string source = test::TestData("bmp/bmpsuite/g/rgb32.bmp");
    const std::vector<uint8_t> previous = {'k', 'e', 'e', 'p'};
    for (const std::string command : {"bmp", "ico"}) {
        SCOPED_TRACE(command);
        // A folder for each command, so the final listing has exactly one expected name.
        test::TempDir dir;
        const fs::path destination = dir / ("out." + command);
        test::WriteFileBytes(destination, previous);
        auto result = RunCliWithFileSizeLimit({command, source, "-o", destination.string()});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        // The system's text for the size limit proves that the write was refused and that the
        // signal did not end the process.
        EXPECT_EQ(result.output, "velmora-cli: " + source + ": Unable to write \"" +
                                     destination.string() + "\": File too large\n");
        EXPECT_EQ(test::ReadFileBytes(destination), previous);
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out." + command});
    }
}

// The properties of a destination that a save should carry over, as plain values for comparison.
struct FileState {
    fs::file_type type;
    mode_t mode;
    uid_t owner;
    gid_t group;
};

FileState StateOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link would be described and not its target. On
    // failure the test is marked as failed and the zeroed fields are returned.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    // The mask removes the file type from the mode: 0100604 becomes 0604. The type is asked for
    // separately, again without following links.
    return {fs::symlink_status(path).type(), mode_t(info.st_mode & 07777), info.st_uid,
            info.st_gid};
}

// Runs the command line as an unprivileged user when the tests run as root,
// for whom no file is read-only.
test::CliResult RunCliAsUser(const std::vector<std::string>& args) {
    // An ordinary user already meets the permission checks, so the usual helper is enough.
    if (geteuid() != 0) return test::RunCli(args);
    // The supplementary groups are cleared as well, as one of them might still grant access to the
    // file.
    std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(VELMORA_CLI) + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// What a save does to the destination it is given, through the real command
// line: `prepare` makes the destination, `check` looks at the result.
TEST(SafeSave, DestinationKinds) {
    // Each case runs in its own folder: prepare, start a reader if the destination is a pipe, run
    // the command, wait for the reader, then check. The lambdas refer to the locals of this test,
    // so they are usable only inside it.
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string source = test::TestData("png/pngsuite/basn6a08.png");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    struct Case {
        const char* name;
        std::string destination;  // in the case's folder
        // May be empty when the destination needs no preparation. The loop tests for that, but
        // calls check without testing.
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&, const test::CliResult&)> check;
        // Last and with a default, so that only the case that depends on permissions has to name
        // it.
        bool asUser = false;
    };
    const auto expectBmp = [](const fs::path& file) {
        const auto bytes = test::ReadFileBytes(file);
        ASSERT_GT(bytes.size(), 54u);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
    };
    const auto succeeded = [](const test::CliResult& r) {
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, "");
    };
    const std::vector<Case> cases = {
        {"link: its target is replaced, the link stays", "link.bmp",
         [&](const fs::path& d) {
             test::WriteFileBytes(d / "target.bmp", old);
             // A relative target is resolved from the folder of the link, not from the working
             // directory of the command.
             fs::create_symlink("target.bmp", d / "link.bmp");
         },
         [&](const fs::path& d, const test::CliResult& r) {
             succeeded(r);
             // read_symlink throws if the link has been replaced by a regular file, so this line
             // covers both the kind and the target.
             EXPECT_EQ(fs::read_symlink(d / "link.bmp"), "target.bmp");
             expectBmp(d / "target.bmp");
         }},
        {"dangling link: its target is created", "link.bmp",
         [&](const fs::path& d) {
             // The missing file lies in another folder than its link, so the save has to follow
             // the link to find where to create it.
             fs::create_directory(d / "sub");
             fs::create_symlink("sub/new.bmp", d / "link.bmp");
         },
         [&](const fs::path& d, const test::CliResult& r) {
             succeeded(r);
             EXPECT_EQ(fs::read_symlink(d / "link.bmp"), "sub/new.bmp");
             expectBmp(d / "sub" / "new.bmp");
         }},
        {"read-only file is refused", "ro.bmp",
         [&](const fs::path& d) {
             test::WriteFileBytes(d / "ro.bmp", old);
             fs::permissions(d / "ro.bmp", fs::perms(0444));
             // Anyone may create and rename files in this folder, so a refusal can only come from
             // the mode of the file itself. Without this the unprivileged user might fail on the
             // folder, and the case would prove nothing.
             fs::permissions(d, fs::perms(0777));
         },
         [&](const fs::path& d, const test::CliResult& r) {
             EXPECT_EQ(r.exitCode, 1);
             EXPECT_EQ(r.output, "velmora-cli: " + source + ": Unable to create file \"" +
                                     (d / "ro.bmp").string() + "\": Permission denied\n");
             EXPECT_EQ(test::ReadFileBytes(d / "ro.bmp"), old);
         },
         true},
        {"permission bits are kept", "private.bmp",
         [&](const fs::path& d) {
             test::WriteFileBytes(d / "private.bmp", old);
             // An unusual mode on purpose: the common masks 022, 002 and 077 give a new file 0644,
             // 0664 or 0600, so 0604 can only come from the old file.
             fs::permissions(d / "private.bmp", fs::perms(0604));
         },
         [&](const fs::path& d, const test::CliResult& r) {
             succeeded(r);
             EXPECT_EQ(StateOf(d / "private.bmp").mode, mode_t(0604));
             expectBmp(d / "private.bmp");
         }},
        {"a 250-byte name", std::string(246, 'n') + ".bmp", nullptr,
         [&](const fs::path& d, const test::CliResult& r) {
             // Common file systems allow 255 bytes for a name. With 250 in use, a temporary name
             // made by adding a longer suffix to the destination would be refused.
             succeeded(r);
             expectBmp(d / (std::string(246, 'n') + ".bmp"));
         }},
        {"a pipe is written into", "fifo.bmp",
         [&](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo.bmp").c_str(), 0644), 0); },
         [&](const fs::path& d, const test::CliResult& r) {
             succeeded(r);
             // A save that renames a finished file over the destination would leave a regular file
             // here.
             EXPECT_EQ(StateOf(d / "fifo.bmp").type, fs::file_type::fifo);
             // This file holds what the reader thread took out of the pipe, so the output went
             // through it completely.
             expectBmp(d / "from-fifo.bmp");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.prepare) c.prepare(dir.Path());
        const fs::path destination = dir / c.destination;
        // Opening a pipe for writing blocks until someone opens it for reading, so the reader has
        // to run before the command starts.
        std::thread reader;
        if (c.destination == "fifo.bmp")
            reader = std::thread([&] {
                // Reading ends when the command closes its side of the pipe. Only then is the copy
                // written under a second name.
                test::WriteFileBytes(dir / "from-fifo.bmp", test::ReadFileBytes(destination));
            });
        const std::vector<std::string> args = {"bmp", source, "-o", destination.string()};
        const auto result = c.asUser ? RunCliAsUser(args) : test::RunCli(args);
        // The check reads the copy, so the thread must have finished it. Destroying a thread that
        // has not been joined would also end the whole program.
        if (reader.joinable()) reader.join();
        c.check(dir.Path(), result);
        // Looks into subfolders too, because the temporary file may lie beside the target of a
        // link.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".velmora-"));
    }
}

// Owner and group can only be given away by root.
TEST(SafeSave, ReplacedFileKeepsItsOwnerAndADeviceStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string source = test::TestData("png/pngsuite/basn6a08.png");
    test::TempDir dir;
    const fs::path owned = dir / "owned.bmp";
    test::WriteFileBytes(owned, {'o'});
    // Two different numbers, so that an exchange of owner and group would be noticed.
    ASSERT_EQ(chown(owned.c_str(), 1234, 4321), 0);
    ASSERT_EQ(chmod(owned.c_str(), 0600), 0);
    const fs::path device = dir / "null.bmp";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null

    // The command reports failures as text, so an empty output stands for success on both
    // destinations.
    for (const fs::path& destination : {owned, device})
        EXPECT_EQ(test::RunCli({"bmp", source, "-o", destination.string()}).output, "");
    const FileState state = StateOf(owned);
    EXPECT_EQ(state.owner, uid_t(1234));
    EXPECT_EQ(state.group, gid_t(4321));
    EXPECT_EQ(state.mode, mode_t(0600));
    // The old file had a single byte, so this size shows that new content arrived and that the
    // owner and mode were not kept merely because nothing was saved.
    EXPECT_GT(fs::file_size(owned), 54u);
    // Replacing the device by a rename would turn it into a regular file.
    EXPECT_EQ(StateOf(device).type, fs::file_type::character);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"null.bmp", "owned.bmp"}));
}

// Standard output cannot be replaced by a finished file, so the icon must be written into it, with
// no message mixed in.
TEST(SafeSave, StandardOutputIsWrittenInto) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string source = test::TestData("png/pngsuite/basn6a08.png");
    const auto result = test::RunCli({"ico", source, "-o", "/dev/stdout"});
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_GT(result.output.size(), 6u);
    // The length is given because the text contains zero bytes, at the first of which a plain
    // literal would end. The bytes are a reserved 0 and the type 1, both 16 bits with the low byte
    // first.
    EXPECT_EQ(result.output.substr(0, 4), std::string("\0\0\1\0", 4));
}

// A save interrupted part-way removes its temporary file, then the signal
// ends the process as usual.
TEST(SafeSave, InterruptedSaveRemovesItsTemporaryFile) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        test::TempDir dir;
        const fs::path destination = dir / "out.bmp";
        test::WriteFileBytes(destination, {'o', 'l', 'd'});
        // The signal has to end a whole process, so the save runs in a child and the parent
        // examines what it leaves.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFileOutput output(destination.string());
            // Nothing finishes this output, so its data is still in the temporary file when the
            // signal comes.
            output.GetStream().Write(std::vector<uint8_t>(100000, 7));
            raise(signalNumber);
            // Reached only if the signal did not end the process, which the parent then sees as a
            // normal exit. _exit runs no destructors, so output cannot remove its file on this way
            // out and hide a failed cleanup.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The process must die from the signal itself, so that its parent can tell an interrupt
        // from an ordinary exit code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.bmp"});
        EXPECT_EQ(test::ReadFileBytes(destination), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

// Starts the script and returns at once without waiting for it. The caller hands the process id to
// EndChildOnInterrupt.
pid_t StartShell(const std::string& script) {
    const char* arguments[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    // The cast is needed because the C interface takes pointers to non-constant text. The new
    // process gets the environment of this one.
    posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(arguments), environ);
    return pid;
}

// While an interrupt waits for a stubborn child, another thread goes on and
// starts its next child and temporary file: those end with the process too,
// instead of writing after it has cleaned up.
TEST(SafeSave, InterruptEndsWhatOtherThreadsStartMeanwhile) {
    // The signal comes after about 100 ms and meets a child that ignores SIGTERM. At about 300 ms,
    // while the cleanup still waits, the second thread starts a shell and a temporary file.
    // Neither may outlive the process.
    test::TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignores the polite end: the cleanup waits for it before killing it.
        EndChildOnInterrupt stubborn(StartShell("trap '' TERM; sleep 5"));
        // Detached because nobody will join it: the process is meant to end while it sleeps. It
        // can use dir by reference, as neither the signal nor _exit destroys the locals of the
        // child.
        std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string late = (dir / "late").string();
            // If it survived, this shell would create "late" one second after its start, by which
            // time the process should be gone.
            EndChildOnInterrupt writer(StartShell("sleep 1; echo > '" + late + "'"));
            AtomicFileOutput output((dir / "out.bmp").string());
            output.GetStream().Write(std::vector<uint8_t>(1000, 7));
            // Keeps both objects alive well beyond the 5 seconds of the stubborn child, so their
            // destructors cannot do the work that is expected of the interrupt.
            std::this_thread::sleep_for(std::chrono::seconds(10));
        }).detach();
        // Sent too early, the signal would end the shell at once, and there would be no wait for
        // the other thread to fall into.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its trap is set
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The late shell sleeps for 1 second, so after 1.5 seconds a survivor would have written its
    // file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Empty means no "late" from the second shell, no temporary file and no finished out.bmp.
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

#endif

}  // namespace
}  // namespace velmora
