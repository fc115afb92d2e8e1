/*
 * Checks how output names and folders are derived from a source path, and what the conversion
 * commands leave on disk when they fail or are cancelled. Each test that runs a command works in
 * its own temporary folder and afterwards counts what is in it, so a stray file shows up as well
 * as a wrong one. The cancellation tests first put known bytes at the destination, because an
 * untouched old output is part of what they check. The last test cancels from a second thread
 * during the save and therefore accepts two outcomes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "convert/commands.h"
#include "convert/icon_export.h"
#include "image/bitmap.h"
#include "platform/cancel_flag.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// A dot counts as the start of an extension only inside the last path component and not as its
// first character. So "dir.d/file" gains ".ico" with the folder left alone, and "/home/a/.png"
// becomes "/home/a/.png.bmp".
TEST(ProposedOutputName, ReplacesOnlyTheFinalExtension) {
    struct Case {
        const char* source;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"C:\\img.png\\pic.png", ".bmp", "C:\\img.png\\pic.bmp"},
        {"/home/a/photo.PNG", ".ico", "/home/a/photo.ico"},
        {"a.png.png", ".webp", "a.png.webp"},
        {"/home/a/noext", ".bmp", "/home/a/noext.bmp"},
        {"/home/a/.png", ".bmp", "/home/a/.png.bmp"},
        {"dir.d/file", ".ico", "dir.d/file.ico"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposedOutputName(c.source, c.extension), c.expected) << c.source;
}

// The separator before the file name is dropped unless it belongs to the root: "C:\x\b.png" gives
// "C:\x", but "C:\b.png" keeps its backslash, since a bare "C:" means the current folder of that
// drive. A name without a folder gives an empty string.
TEST(FolderOf, KeepsRootsSeparator) {
    EXPECT_EQ(FolderOf("/home/a/b.png"), "/home/a");
    EXPECT_EQ(FolderOf("/b.png"), "/");
    EXPECT_EQ(FolderOf("C:\\b.png"), "C:\\");
    EXPECT_EQ(FolderOf("C:\\x\\b.png"), "C:\\x");
    EXPECT_EQ(FolderOf("b.png"), "");
}

TEST(ConvertToBmp, MissingSourceWritesNothing) {
    test::TempDir dir;
    const std::string source = (dir / "missing.png").string();
    try {
        ConvertToBmp(source, (dir / "out.bmp").string());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open file \"" + source + "\": No such file or directory");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(ConvertToBmp, OutputWithoutWriterIsRefusedBeforeThePixelsAreDecoded) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    // The signature and the header chunk: the pixels would fail to decode.
    std::vector<uint8_t> png = test::ReadFileBytes(test::TestData("png/pngsuite/basn6a08.png"));
    // 8 bytes of signature plus 25 of header chunk (length, type, 13 bytes of data, checksum) make
    // 33.
    png.resize(33);
    const std::string source = (dir / "cut.png").string();
    test::WriteFileBytes(source, png);
    // If decoding came first, its own error would replace the expected message.
    for (const std::string& name : {(dir / "out").string(), (dir / "out.gif").string(),
                                    dir.Path().string(), std::string("/dev/stdout")})
        EXPECT_EQ(test::MessageOf([&] { ConvertToBmp(source, name); }),
                  "The output name needs the extension .bmp or .png")
            << name;
    // The one entry is cut.png itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

size_t FilesIn(const std::filesystem::path& folder) {
    return size_t(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()));
}

using CancellableCommand =
    std::function<void(const std::string&, const std::string&, const CancelFlag&)>;

// Both commands are held as the same std::function type so that one loop can run them; two lambdas
// would have different types.
const CancellableCommand kBmpCommand = [](const std::string& source, const std::string& destination,
                                          const CancelFlag& cancel) {
    ConvertToBmp(source, destination, cancel);
};
const CancellableCommand kIcoCommand = [](const std::string& source, const std::string& destination,
                                          const CancelFlag& cancel) {
    ExportIcoWithOptions(source, destination, IconExportOptions{}, cancel);
};

// A command cancelled before its save keeps the old output and leaves nothing beside it.
TEST(CancelledCommand, KeepsTheOldOutputAndLeavesNoTemporary) {
    test::TempDir dir;
    const std::string source = (dir / "a.bmp").string();
    Bitmap::CreateBlank(300, 200)->SaveToFile(source);
    for (const auto& [command, output] :
         {std::pair{kBmpCommand, "a.out.bmp"}, std::pair{kIcoCommand, "a.ico"}}) {
        test::WriteFileBytes(dir / output, {'o', 'l', 'd'});
        CancelFlag cancel;
        // Requested before the call, so the result does not depend on timing.
        cancel.Request();
        EXPECT_THROW(command(source, (dir / output).string(), cancel), CancelledError) << output;
        EXPECT_EQ(test::ReadFileBytes(dir / output), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // With the output removed only the source may remain; a leftover temporary would make the
        // count 2.
        std::filesystem::remove(dir / output);
        EXPECT_EQ(FilesIn(dir.Path()), 1u) << output;
    }
}

// A cancel from another thread while a large bitmap is written: the command
// either stops, keeping the old file, or had finished; never a partial file or
// a temporary left behind.
TEST(CancelledCommand, DuringTheSaveEndsWithTheOldOrTheWholeFile) {
    test::TempDir dir;
    const std::string source = (dir / "big.bmp").string();
    Bitmap::CreateBlank(3000, 3000)->SaveToFile(source);
    // Converting this bitmap to BMP again must give the same bytes, so the source doubles as the
    // expected complete output.
    const std::vector<uint8_t> whole = test::ReadFileBytes(source);
    const auto output = dir / "out.bmp";
    test::WriteFileBytes(output, {'o', 'l', 'd'});
    CancelFlag cancel;
    // Lets the canceller leave its loop when the save finishes before a temporary was seen;
    // otherwise the join would wait forever.
    std::atomic<bool> ended = false;
    std::thread canceller([&] {
        // As soon as the temporary beside the output has data.
        while (!ended) {
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                // The temporary may vanish between the listing and the size query; the throwing
                // overload would then end the whole program from this thread.
                std::error_code ignored;
                if (entry.path().filename().string().starts_with(".velmora-") &&
                    std::filesystem::file_size(entry.path(), ignored) > 0)
                    cancel.Request();
            }
            if (cancel.Requested()) return;
            std::this_thread::yield();
        }
    });
    bool cancelled = false;
    try {
        ConvertToBmp(source, output.string(), cancel);
    } catch (const CancelledError&) {
        cancelled = true;
    }
    ended = true;
    canceller.join();
    const std::vector<uint8_t> written = test::ReadFileBytes(output);
    if (cancelled)
        EXPECT_EQ(written, (std::vector<uint8_t>{'o', 'l', 'd'}));
    else
        EXPECT_EQ(written, whole);
    // The source and the output; a temporary would be a third.
    EXPECT_EQ(FilesIn(dir.Path()), 2u);
}

}  // namespace
}  // namespace velmora
