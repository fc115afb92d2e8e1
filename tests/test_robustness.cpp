// Bad input never crashes, hangs or leaves a partial output: the command line
// answers with one clear line and a non-zero exit, and files found by fuzzing
// keep giving the answer they give since their fault was fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_reader.h"
#include "codecs/gif/gif_reader.h"
#include "codecs/icon/ico_reader.h"
#include "codecs/jpeg/jpeg_reader.h"
#include "codecs/png/png_reader.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "platform/native_separators.h"
#include "tests/test_support.h"

#if __has_include("codecs/icon/icon_cursor.h")
#include "codecs/icon/icon_cursor.h"
// Set when the icon container header exists in the source tree, so the tests also build without
// it. Without the macro, Replay has no branch for "fuzz_ico_container" and answers with its "no
// replay" text.
#define VELMORA_HAVE_ICON_CURSOR 1
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::RunCli;

// Each command name doubles as the extension of its output file, as in "out." + command.
const std::vector<std::string> kCommands = {"bmp", "ico"};
const std::vector<std::string> kSourceExtensions = {".png", ".bmp", ".jpg", ".jpeg",
                                                    ".gif", ".ico", ".cur"};

// Lists one level of the folder, names only. A directory iterator gives entries in no fixed order,
// so sorting is what lets callers compare the result with a literal list.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A refused conversion: exit 1 and exactly one line naming the source.
void ExpectOneLineFailure(const CliResult& result, const std::string& source) {
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" test. Text before the program name fails it.
    EXPECT_EQ(result.output.rfind("velmora-cli: " + source + ": ", 0), 0u) << result.output;
    // Exactly one newline rules out both a message without a line end and a second line after it.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
}

// Either a complete output and silence, or a one-line failure and no output.
void ExpectCompleteOrNothing(const CliResult& result, const std::string& source,
                             const fs::path& destination, const std::string& command) {
    if (result.exitCode == 0) {
        EXPECT_EQ(result.output, "");
        // An ASSERT leaves only this helper, not the calling test, so callers still go on to
        // remove the files of this run.
        ASSERT_TRUE(fs::exists(destination));
        const auto bytes = test::ReadFileBytes(destination);
        // The header fields below are read without further checks and reach up to offset 6, so the
        // length has to be settled first.
        ASSERT_GE(bytes.size(), 26u);
        if (command == "bmp") {
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            // The size stored in the header must equal the real file length, which exposes an
            // output that stopped early.
            EXPECT_EQ(LoadLE32(bytes.data() + 2), bytes.size()) << "file size field";
        } else {
            EXPECT_EQ(LoadLE16(bytes.data() + 2), 1) << "icon type";
            // The ico command is expected to produce the same four images for every sample,
            // whatever the size of its source.
            EXPECT_EQ(LoadLE16(bytes.data() + 4), 4) << "image count";
        }
    } else {
        ExpectOneLineFailure(result, source);
        EXPECT_FALSE(fs::exists(destination));
    }
}

// The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated
// with the same bytes. The low 8 bits of each number are kept.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) byte = uint8_t(generator());
    return bytes;
}

// Tries 2 commands with 7 extensions and 3 contents, 42 runs in all. None of the contents is an
// image, so the extension alone must not get a file accepted.
TEST(CliBadInput, EmptyAndRandomFilesUnderEveryExtension) {
    test::TempDir dir;
    const std::vector<std::vector<uint8_t>> contents = {
        {}, RandomBytes(3000, 7), RandomBytes(17, 8)};
    for (const auto& command : kCommands) {
        for (const auto& extension : kSourceExtensions) {
            for (const auto& content : contents) {
                SCOPED_TRACE(command + " " + extension + " " + std::to_string(content.size()));
                const std::string source = (dir / ("in" + extension)).string();
                test::WriteFileBytes(source, content);
                const fs::path destination = dir / ("out." + command);
                ExpectOneLineFailure(RunCli({command, source, "-o", destination.string()}), source);
                // The source being the only entry shows that neither an output nor a temporary
                // file was left.
                EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"in" + extension});
                // The expected listing names a single file, so the source has to go before the
                // next extension brings a new name.
                fs::remove(source);
            }
        }
    }
}

// A cut file may still be readable, for instance when only trailing bytes are lost, so both
// outcomes are accepted as long as each is clean.
TEST(CliBadInput, TruncatedFilesOfEveryFormat) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::vector<std::string> samples = {
        "png/pngsuite/basn6a08.png",  "png/pngsuite/basi3p08.png",       "bmp/bmpsuite/g/rgb32.bmp",
        "bmp/bmpsuite/g/pal8rle.bmp", "gif/samples/anim-gr.gif",         "jpeg/samples/hopper.jpg",
        "ico/samples/2png.ico",       "ico/samples/bmp-32bpp-alpha.ico", "ico/cur/cursor-pen.cur"};
    test::TempDir dir;
    for (const auto& sample : samples) {
        const auto whole = test::ReadFileBytes(test::TestData(sample));
        const size_t size = whole.size();
        // Fixed cuts fall in the first bytes of a file, the others depend on its length. A file of
        // 300 bytes is also cut at 100, 150, 263 and 299.
        for (size_t cut : {size_t(1), size_t(2), size_t(8), size_t(20), size_t(40), size_t(70),
                           size / 3, size / 2, size - size / 8, size - 1}) {
            // Drops cuts that would leave nothing or the whole file. It also covers an empty
            // sample, where size - 1 wraps round to the largest size_t.
            if (cut == 0 || cut >= size) continue;
            const std::string source = (dir / fs::path(sample).filename()).string();
            test::WriteFileBytes(source, {whole.begin(), whole.begin() + long(cut)});
            for (const auto& command : kCommands) {
                SCOPED_TRACE(sample + " cut at " + std::to_string(cut) + " " + command);
                const fs::path destination = dir / ("out." + command);
                ExpectCompleteOrNothing(RunCli({command, source, "-o", destination.string()}),
                                        source, destination, command);
                // The output name is the same for every cut, so a leftover would make a later
                // refusal look as if it had written a file. Removing a file that does not exist is
                // no error, so this also works after a refusal.
                fs::remove(destination);
            }
            fs::remove(source);
        }
    }
    EXPECT_TRUE(FolderEntries(dir.Path()).empty()) << "temporary left behind";
}

// Checks the exact message for paths that cannot be opened or created. The line starts with the
// source even when the destination is at fault.
TEST(CliBadInput, DirectoriesAndUnreachablePaths) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    const std::string good = test::TestData("bmp/bmpsuite/g/rgb32.bmp");
    const std::string folder = (dir / "folder.bmp").string();
    // This directory serves once as source and once as destination, and its .bmp ending must not
    // make it pass for a file.
    fs::create_directory(folder);
    const std::string plainFile = (dir / "plain.png").string();
    // Its content does not matter: it only has to be a regular file, so that a path below it runs
    // through something that is not a directory.
    test::WriteFileBytes(plainFile, {1, 2, 3});
    const std::string missing = (dir / "missing.png").string();
    const std::string inMissingFolder = (dir / "nowhere" / "out.bmp").string();
    const std::string belowAFile = plainFile + "/out.bmp";

    struct Case {
        std::string source, destination, message;
    };
    // The first two cases fail on the source. The last three use a readable image, so that only
    // the destination can be the cause.
    const std::vector<Case> cases = {
        {folder, (dir / "a.out").string(),
         "Unable to open file \"" + folder + "\": Is a directory"},
        {missing, (dir / "a.out").string(),
         "Unable to open file \"" + missing + "\": No such file or directory"},
        {good, folder, "Unable to create file \"" + folder + "\": Is a directory"},
        {good, inMissingFolder,
         "Unable to create file \"" + inMissingFolder + "\": No such file or directory"},
        {good, belowAFile, "Unable to create file \"" + belowAFile + "\": Not a directory"},
    };
    for (const auto& command : kCommands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + " " + c.source + " -> " + c.destination);
            auto result = RunCli({command, c.source, "-o", c.destination});
            EXPECT_EQ(result.exitCode, 1);
            // Names come back with the system's separators.
            EXPECT_EQ(result.output,
                      WithNativeSeparators("velmora-cli: " + c.source + ": " + c.message + "\n"));
        }
    }
    // Only the two prepared entries may remain, so "a.out" must not have been created by the
    // failed reads.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"folder.bmp", "plain.png"}));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Every test image either converts completely or is refused with one line.
TEST(CliBadInput, EveryTestImageConvertsOrFailsCleanly) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(test::TestData("")))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // Guards against an empty or incomplete data folder, with which the loop below would pass
    // without testing much.
    ASSERT_GT(files.size(), 1000u);

    test::TempDir dir;
    // Takes every step-th file from first on. Starts 0 and 1 with step 2 split the list into even
    // and odd indices, and outputs are named by index, so two workers share neither a source nor a
    // destination.
    auto convertEvery = [&](size_t first, size_t step) {
        for (size_t i = first; i < files.size(); i += step) {
            const std::string source = files[i].string();
            const fs::path destination = dir / (std::to_string(i) + ".bmp");
            const CliResult result = RunCli({"bmp", source, "-o", destination.string()});
            SCOPED_TRACE(source);
            ExpectCompleteOrNothing(result, source, destination, "bmp");
            fs::remove(destination);
        }
    };
    // Two workers: the command's start-up dominates, not the decoding.
    auto other = std::async(std::launch::async, convertEvery, 1, 2);
    convertEvery(0, 2);
    // Waits for the second worker and rethrows what it threw. This must come before the folder is
    // listed, or an output still in progress would count as a leftover.
    other.get();
    EXPECT_TRUE(FolderEntries(dir.Path()).empty()) << "temporary left behind";
}

// Inputs that fuzzing found, each kept in the folder of the target that found
// it, and the outcome each must keep: the exact error, or "" when it loads.
struct Regression {
    std::string file;  // below tests/data/regressions/
    std::string outcome;
};

// The folder part of each name selects the loader in Replay. A new file in the regressions folder
// needs an entry here, or EverySavedInputIsListed fails.
const std::vector<Regression> kRegressions = {
    {"fuzz_png/zero-length-chunk.png", "Wrong image format"},
    // Fewer rows left than a group of rows unfiltered together: none read past the last.
    {"fuzz_png/short-run-of-rows.png", ""},
    // Under the fuzz build's pixel limit this must fail before libjpeg allocates.
    {"fuzz_jpeg/multiscan-buffers-before-size-check.jpg", "JPEG error"},
    // Valid, and the costliest JPEG per pixel: the fuzz build's heap budget must allow it.
    {"fuzz_jpeg/widest-multiscan-padded-rows.jpg", ""},
};

// Loads the file as the target of its folder does; returns "" or the error.
std::string Replay(const std::string& target, const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    Bitmap bitmap;
    // Taking an rvalue reference lets each branch pass a temporary reader, which lives until the
    // load has returned.
    auto loadWith = [&](ImageReader&& reader) { bitmap.LoadFromStream(stream, reader, {}); };
    try {
        // An unknown target gives a text that matches no listed outcome, so a mistyped folder name
        // fails the test instead of passing as a clean load.
        if (target == "fuzz_png")
            loadWith(PngReader());
        else if (target == "fuzz_bmp")
            loadWith(BmpReader());
        else if (target == "fuzz_gif")
            loadWith(GifReader());
        else if (target == "fuzz_jpeg")
            loadWith(JpegReader());
        else if (target == "fuzz_ico_reader")
            loadWith(IcoReader());
        else if (target == "fuzz_load_any")
            bitmap.LoadFromStream(stream, LoadOptions{});
        else if (target == "fuzz_header_info") {
            PngReader().ReadHeaderInfo(stream);
            // Both readers must start at the first byte, and the PNG reader has moved the
            // position. If it throws, the BMP reader is not tried.
            stream.Seek(0);
            BmpReader().ReadHeaderInfo(stream);
        }
#ifdef VELMORA_HAVE_ICON_CURSOR
        else if (target == "fuzz_ico_container")
            IconCursor().LoadFromStream(stream);
#endif
        else
            return "no replay for " + target;
    } catch (const Error& error) {
        // Only Error counts as an orderly refusal. Another kind of exception leaves this function
        // and fails the test.
        return error.what();
    }
    return "";
}

TEST(FuzzRegressions, EachKeepsItsOutcome) {
    const fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "tests/data/regressions";
    for (const auto& regression : kRegressions) {
        SCOPED_TRACE(regression.file);
        const fs::path file = folder / regression.file;
        // For "fuzz_png/short-run-of-rows.png" this gives "fuzz_png".
        const std::string target = fs::path(regression.file).parent_path().string();
        EXPECT_EQ(Replay(target, test::ReadFileBytes(file)), regression.outcome);
    }
}

// The reverse of the test above: it starts from the files on disk, so a saved input cannot be
// forgotten in the table.
TEST(FuzzRegressions, EverySavedInputIsListed) {
    const fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "tests/data/regressions";
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // The generic form uses forward slashes on every system, as the table does.
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        EXPECT_TRUE(std::any_of(kRegressions.begin(), kRegressions.end(),
                                [&](const Regression& r) { return r.file == relative; }))
            << relative << " has no expected outcome";
    }
}

// A BMP with a 40-byte header; `table` is the colour table, `data` the rows.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bitCount,
                             const std::vector<uint8_t>& table, const std::vector<uint8_t>& data) {
    // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so
    // fields not set below stay 0, among them compression, where 0 means uncompressed.
    std::vector<uint8_t> bytes(54 + table.size());
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The rows are appended only at the end, so their length is added here. The data offset below
    // is the length without them, for example 62 with a table of 8 bytes.
    StoreLE32(bytes.data() + 2, uint32_t(bytes.size() + data.size()));
    StoreLE32(bytes.data() + 10, uint32_t(bytes.size()));
    StoreLE32(bytes.data() + 14, 40);
    StoreLE32(bytes.data() + 18, uint32_t(width));
    // The cast keeps the bits of a negative height, which marks rows stored from the top down.
    StoreLE32(bytes.data() + 22, uint32_t(height));
    StoreLE16(bytes.data() + 26, 1);
    StoreLE16(bytes.data() + 28, bitCount);
    std::copy(table.begin(), table.end(), bytes.begin() + 54);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::unique_ptr<Bitmap> LoadBmp(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    auto bitmap = std::make_unique<Bitmap>();
    BmpReader reader;
    bitmap->LoadFromStream(stream, reader, LoadOptions{.KeepInvisibleColors = true});
    return bitmap;
}

// Wide rows are converted in pieces; the seams must not show.
TEST(HugeDeclaredSizes, WideRowDecodesAcrossPieces) {
    // Just above 65536, so that the row reaches past the column the checks below look at most
    // closely.
    const int32_t width = 70001;
    std::vector<uint8_t> data;
    for (int32_t row = 0; row < 2; ++row) {
        // Neighbouring pixels differ by 3 in each channel and the two rows by 101, so a shift by
        // one pixel or a swap of rows shows. A row has 210003 bytes and gets one byte of padding,
        // as BMP rows end on a multiple of 4.
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) data.push_back(uint8_t(x * 3 + c + row * 101));
        while (data.size() % 4) data.push_back(0);
    }
    auto bitmap = LoadBmp(MakeBmp(width, 2, 24, {}, data));
    ASSERT_EQ(bitmap->Width(), width);
    for (int32_t y = 0; y < 2; ++y) {
        const int32_t row = 1 - y;  // bottom-up
        // Both ends of the row and the columns around 65536. In stored row 0 the blue value is 253
        // at column 65535 and wraps to 0 at column 65536.
        for (int32_t x : {0, 1, 65535, 65536, 65537, width - 1}) {
            const BgraPixel expected{uint8_t(x * 3 + row * 101), uint8_t(x * 3 + 1 + row * 101),
                                     uint8_t(x * 3 + 2 + row * 101), 255};
            EXPECT_EQ(*bitmap->PixelAddress(x, y), expected) << x << "," << y;
        }
    }
}

// Rows after the end of the data read as zero bytes, whichever way the rows run.
TEST(HugeDeclaredSizes, RowsAfterTheDataEndAreColourZero) {
    // Two colour table entries of four bytes each, in the order blue, green, red and an unused
    // byte.
    const std::vector<uint8_t> table = {10, 20, 30, 0, 200, 210, 220, 0};
    const BgraPixel zero{10, 20, 30, 255}, one{200, 210, 220, 255};
    for (int32_t height : {5, -5}) {
        SCOPED_TRACE(height);
        // One full row of "1 0 1", then one byte of the next row.
        auto bitmap = LoadBmp(MakeBmp(3, height, 1, table, {0xA0, 0, 0, 0, 0xE0}));
        // The height is reported as positive in both cases, although the second file declares -5.
        ASSERT_EQ(bitmap->Height(), 5);
        // With a positive height the first stored row is the bottom one, so the data fills y = 4
        // and then 3. With a negative height it fills y = 0 and then 1.
        const int32_t firstRow = height > 0 ? 4 : 0;
        const int32_t secondRow = height > 0 ? 3 : 1;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                // Starting from colour zero covers the three rows that have no data at all.
                BgraPixel expected = zero;
                // 0xA0 is 1010 0000 in bits, so only the middle pixel takes colour zero.
                if (y == firstRow && x != 1) expected = one;
                // 0xE0 starts with three set bits, so this row is complete in its pixels although
                // its three padding bytes are missing.
                if (y == secondRow) expected = one;
                EXPECT_EQ(*bitmap->PixelAddress(x, y), expected) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
