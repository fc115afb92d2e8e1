/*
 * Tests SVG drawings from markup to pixels, at three levels: SvgReader through a memory stream,
 * SvgDocument for several sizes of one drawing, and the command-line program as a separate
 * process. The first half checks sizes, colours, error texts and agreement with rsvg-convert. The
 * SvgContainment half feeds drawings that crash, stall or use too much memory and expects one
 * clean line of error, no output file and unharmed work on other sources. Windows has its own
 * expectations, as its renderer words errors differently and skips filters.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#include "image/bitmap.h"
#include "platform/errors.h"
#include "tests/icon_fixtures.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Names the reader explicitly, so detection by file name plays no part. Errors pass through to the
// caller, which the failure tests rely on.
std::unique_ptr<Bitmap> Load(const std::string& svg) {
    MemoryStream stream(BytesOf(svg));
    SvgReader reader;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->LoadFromStream(stream, reader);
    return bitmap;
}

// Lengths convert at 96 pixels an inch, so 25.4mm gives 96 and 12pt gives 16, and fractions round
// up, 10.2 to 11. Unless both width and height are given as absolute lengths, the viewBox supplies
// the size: width='20' alone with a 40 x 50 box gives 40 x 50. With no box either, or with a width
// of 0, the result is 256 x 256. Leading blanks and a byte order mark must not hide the drawing.
TEST(SvgReader, RendersAtItsOwnSize) {
    const std::string ns = "xmlns='http://www.w3.org/2000/svg'";
    const struct {
        std::string svg;
        int32_t width, height;
    } cases[] = {
        {"<svg " + ns + " width='30' height='20'/>", 30, 20},
        {"<svg " + ns + " width='10.2' height='3' viewBox='0 0 90 90'/>", 11, 3},
        {"<svg " + ns + " width='1in' height='0.5in'/>", 96, 48},
        {"<svg " + ns + " width='25.4mm' height='12pt' viewBox='0 0 4 4'/>", 96, 16},
        {"<svg " + ns + " width='20' viewBox='0 0 40 50'/>", 40, 50},
        {"<svg " + ns + " viewBox='0 0 40 50'/>", 40, 50},
        {"<svg " + ns + " width='100%' height='100%' viewBox='5 5 12 7'/>", 12, 7},
        {"<svg " + ns + "/>", 256, 256},
        {" \n<svg " + ns + " width='2' height='1'/>", 2, 1},
        {"\xEF\xBB\xBF<?xml version='1.0'?><svg " + ns + " width='0' height='5'/>", 256, 256},
    };
    for (const auto& c : cases) {
        const auto bitmap = Load(c.svg);
        EXPECT_EQ(bitmap->Width(), c.width) << c.svg;
        EXPECT_EQ(bitmap->Height(), c.height) << c.svg;
    }
}

TEST(SvgReader, PixelsAreStraightAndInvisibleOnesCleared) {
    const auto bitmap = Load(
        "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'>"
        "<rect width='2' height='2' fill='#4080c0' fill-opacity='0.5'/></svg>");
    // Straight means the colour is not multiplied by alpha: red stays near 0x40, where a
    // premultiplied pixel would hold about 0x20. The tolerance of 1 covers rounding, as half of
    // 255 is 127.5.
    const BgraPixel half = *bitmap->PixelAddress(0, 0);
    EXPECT_NEAR(half.red, 0x40, 1);
    EXPECT_NEAR(half.green, 0x80, 1);
    EXPECT_NEAR(half.blue, 0xC0, 1);
    EXPECT_NEAR(half.alpha, 128, 1);
    // This pixel lies outside the 2 x 2 rectangle and must equal TransparentPixel in all its
    // channels.
    EXPECT_EQ(*bitmap->PixelAddress(3, 1), TransparentPixel);
}

// The start of each message is compared, since the parser's own wording may follow it. The
// line-break check matters because the program prints one line for each failed source.
TEST(SvgReader, FailuresAreOneLineImageErrors) {
    const struct {
        const char* svg;
        const char* start;
    } cases[] = {
#ifdef _WIN32
        {"<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>", "Not a valid SVG drawing"},
        {"<?xml version='1.0'?><html/>", "Not a valid SVG drawing"},
#else
        {"<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>", "XML parse error: "},
        {"<?xml version='1.0'?><html/>", "XML does not have <svg> root"},
#endif
        {"plain text", "Wrong image format"},
        {"<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='2'/>",
         "Image too big (40000 x 2 pixels; the SVG renderer draws at most 32767 pixels a side)"},
    };
    for (const auto& c : cases) {
        const std::string message = test::MessageOf([&] { Load(c.svg); });
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // Without the SVG namespace and with an unclosed element, the load must still end in the
    // program's own error type.
    EXPECT_THROW(Load("<svg><g></svg>"), ImageError);
}

std::string WriteFile(const test::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Icon files list their entries' sizes in their directory (a width byte of 0 is 256).
std::vector<int> IconSizes(const Bytes& ico) {
    std::vector<int> sizes;
    // The entry count is stored little-endian in bytes 4 and 5, and the 16-byte entries start at
    // byte 6. Data too short for the header counts as no entries, and the loop stops at an entry
    // that would begin past the end.
    const size_t count = ico.size() >= 6 ? size_t(ico[4] | ico[5] << 8) : 0;
    for (size_t i = 0; i < count && 6 + 16 * i < ico.size(); ++i)
        sizes.push_back(ico[6 + 16 * i] ? ico[6 + 16 * i] : 256);
    // Sorted so that the comparison does not depend on the order in which the icon stores its
    // sizes.
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// Runs the real program twice on one logo. The bitmap must have the drawing's own width of 64,
// with a painted centre and a clear corner; the icon must list exactly the four sizes asked for.
TEST(SvgReader, ALogoConvertsToBmpAndToAnIconOfManySizes) {
    test::TempDir dir;
    const std::string logo = std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/logo.svg";
    const std::string bmp = (dir / "logo.bmp").string();
    const std::string ico = (dir / "logo.ico").string();
    const auto toBmp = test::RunCli({"bmp", logo, "-o", bmp});
    ASSERT_EQ(toBmp.exitCode, 0) << toBmp.output;
    const Bitmap drawn(bmp);
    EXPECT_EQ(drawn.Width(), 64);
    EXPECT_GT(drawn.PixelAddress(32, 32)->alpha, 100);
    EXPECT_EQ(*drawn.PixelAddress(0, 0), TransparentPixel);
    const auto toIco = test::RunCli({"ico", "--sizes", "16,32,48,256", logo, "-o", ico});
    ASSERT_EQ(toIco.exitCode, 0) << toIco.output;
    EXPECT_EQ(IconSizes(test::ReadFileBytes(ico)), (std::vector<int>{16, 32, 48, 256}));
}

// Text needs the system's fonts in the renderer: white glyphs on black.
TEST(SvgReader, TextIsDrawnWithTheSystemsFonts) {
    const auto bitmap = Load(
        "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='32'>"
        "<rect width='64' height='32'/><text x='4' y='26' font-family='sans-serif' "
        "font-size='24' fill='#fff'>Hm</text></svg>");
    int light = 0;
    for (int32_t y = 0; y < bitmap->Height(); ++y)
        for (int32_t x = 0; x < bitmap->Width(); ++x)
            light += bitmap->PixelAddress(x, y)->green > 200;
    EXPECT_GT(light, 60);
}

// Many shapes and text, the drawings whose pixels must not change with the renderer
// moved into its own process.
std::string ManyPaths() {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'>";
    // A fixed seed and a hand-written generator give the same drawing on each run. The
    // multiplication wraps, which is well defined for uint32_t.
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245 + 12345;
        // The low bits of such a generator repeat after short cycles, so 8 of them are dropped
        // before the range is applied.
        return (seed >> 8) % range;
    };
    for (int i = 0; i < 1000; ++i) {
        svg += "<path d='M";
        for (int k = 0; k < 4; ++k)
            svg += std::to_string(next(300)) + "," + std::to_string(next(200)) + " ";
        // The opacity runs from 0.2 to 0.9, as 2 + next(8) yields the digits 2 to 9. Overlapping
        // shapes therefore blend, and a difference in blending would show up in the pixels.
        svg += "Z' fill='rgb(" + std::to_string(next(256)) + "," + std::to_string(next(256)) + "," +
               std::to_string(next(256)) + ")' fill-opacity='0." + std::to_string(2 + next(8)) +
               "' stroke='black' stroke-width='0.5'/>";
    }
    return svg + "</svg>";
}

// The reference is made by rsvg-convert on the same machine, so both sides see the same fonts.
// Loading by file name takes the program's normal route, in contrast to Load above.
TEST(SvgReader, LoadByNameMatchesRsvgConvert) {
    if (!test::HaveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
    test::TempDir dir;
    const std::string drawings[] = {
        std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/logo.svg",
        WriteFile(dir, "paths.svg", ManyPaths()),
        WriteFile(dir, "text.svg",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='240' height='80'>"
                  "<text x='10' y='50' font-family='sans-serif' font-size='32'>Velmora</text>"
                  "<text x='10' y='75' font-size='12' font-style='italic'>small text</text></svg>"),
    };
    for (const std::string& svg : drawings) {
        const std::string reference = (dir / "reference.png").string();
        // The same reference file is overwritten for each drawing. A failed run ends the test
        // here, before a leftover from the previous drawing could be compared.
        ASSERT_EQ(std::system(("rsvg-convert '" + svg + "' -o '" + reference + "'").c_str()), 0);
        const Bytes expected = test::TopDownBgra(Bitmap(reference));
        const Bytes actual = test::TopDownBgra(Bitmap(svg));
        // Equal sizes are required before the loop, which indexes both arrays by the length of the
        // first.
        ASSERT_EQ(actual.size(), expected.size()) << svg;
        int worst = 0;
        for (size_t i = 0; i < actual.size(); ++i)
            worst = std::max(worst, std::abs(int(actual[i]) - int(expected[i])));
        EXPECT_LE(worst, 1) << svg;
    }
}

// ---- Drawings that crash the renderer, run without bound or take its memory ----

std::string Hostile(const std::string& name) {
    // An empty name yields the folder itself, with a trailing slash, which the Windows tests use
    // to list its files.
    return std::string(VELMORA_SOURCE_DIR) + "/tests/data/svg/hostile/" + name;
}

// 100,000 uses of one blurred rectangle: under librsvg's element cap, endless to draw.
std::string ManyBlurredUses(const test::TempDir& dir) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='256' height='256'><defs><filter id='b'><feGaussianBlur stdDeviation='3'/>"
        "</filter><rect id='r' width='200' height='200' fill='#c33' filter='url(#b)'/></defs>";
    // Every use refers to the one filtered rectangle, so the file stays small while the blur has
    // to be worked out for each of them.
    for (int i = 0; i < 100000; ++i) svg += "<use xlink:href='#r'/>";
    return WriteFile(dir, "uses.svg", svg + "</svg>");
}

#ifdef _WIN32
// QtSvg skips filters and refuses what it cannot read: each drawing ends by itself,
// converted with nothing printed or refused in one line.
TEST(SvgContainment, HostileDrawingsFailInOneLineOrSucceedSilently) {
    test::TempDir dir;
    std::vector<std::string> drawings = {ManyBlurredUses(dir)};
    for (const auto& entry : std::filesystem::directory_iterator(Hostile("")))
        drawings.push_back(entry.path().string());
    for (const std::string& svg : drawings) {
        for (const char* command : {"bmp", "ico"}) {
            const std::string output = (dir / (std::string("out.") + command)).string();
            // Either outcome is accepted, but not a mixture: success needs silence and an output
            // file, failure needs exit code 1, a single prefixed line and no output file.
            const auto result = test::RunCli({command, "--svg-time-limit", "2", svg, "-o", output});
            if (result.exitCode == 0) {
                EXPECT_EQ(result.output, "") << command << " " << svg;
                EXPECT_TRUE(std::filesystem::exists(output)) << command << " " << svg;
            } else {
                EXPECT_EQ(result.exitCode, 1) << command << " " << svg;
                EXPECT_EQ(result.output.rfind("velmora-cli: ", 0), 0u) << result.output;
                EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1)
                    << result.output;
                EXPECT_FALSE(std::filesystem::exists(output)) << command << " " << svg;
            }
            // The output name is the same for every drawing, so a file left here would satisfy or
            // break the next drawing's check for its existence.
            std::filesystem::remove(output);
        }
    }
}

// The drawings are parsed and drawn in the child: this process holds no more than
// the icon sizes it asks for.
TEST(SvgContainment, TheProgramStaysSmallWhateverTheDrawing) {
    test::TempDir dir;
    std::vector<std::string> drawings = {ManyBlurredUses(dir)};
    for (const auto& entry : std::filesystem::directory_iterator(Hostile("")))
        drawings.push_back(entry.path().string());
    // This limit is not tied to one document, so it is put back after the loop; otherwise later
    // tests in the same process would run with 2 seconds.
    SetSvgTimeLimit(2);
    for (const std::string& svg : drawings) {
        try {
            const SvgDocument document(test::ReadFileBytes(svg));
            for (const int32_t side : {16, 32, 48, 256}) document.RenderCentred(side);
        } catch (const ImageError& error) {
            // A refusal is as good as a drawing here; what counts is the memory measured after the
            // loop.
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << svg;
        }
    }
    SetSvgTimeLimit(kDefaultSvgTimeLimit);
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    // The bound is 150 MiB, 150 shifted left by 20 bits. The peak covers the whole life of the
    // process, including tests that ran earlier in it.
    EXPECT_LT(counters.PeakWorkingSetSize, size_t(150) << 20);
}
#else
// Each ends by itself with success and nothing printed, or with one line; a short
// time limit keeps the slow ones short.
TEST(SvgContainment, HostileDrawingsFailInOneLineOrSucceedSilently) {
    test::TempDir dir;
    // Signal 6 is SIGABRT, with which the renderer ends itself when an internal check fails.
    const std::string crashed = "SVG drawing failed: the renderer crashed (signal 6)";
    const std::string overTime =
        "SVG drawing failed: the renderer took more than 1 s of processing";
    // The bitmap and the icon have separate expectations because they are drawn at different
    // sizes: the 8000 x 8000 blur exceeds its memory limit as a bitmap but succeeds as an icon.
    // That case also gets 20 seconds, so that memory and not time decides it.
    const struct {
        std::string svg;
        const char* timeLimit;
        std::string bmp, ico;  // the message, or "" for success
    } cases[] = {
        {Hostile("text-huge-font.svg"), "1", crashed, crashed},
        {Hostile("turbulence-octaves.svg"), "1", overTime, overTime},
        {Hostile("entity-text.svg"), "1", overTime, overTime},
        {Hostile("words.svg"), "1", overTime, overTime},
        {ManyBlurredUses(dir), "1", overTime, overTime},
        // 8000 x 8000: 4 x its 244 MiB bitmap + 512 MiB
        {Hostile("blur-8000.svg"), "20",
         "SVG drawing failed: the renderer needed more than 1488 MB", ""},
        {Hostile("negative-font.svg"), "1", "", ""},
    };
    for (const auto& c : cases) {
        for (const auto& [command, expected] : {std::pair{"bmp", c.bmp}, std::pair{"ico", c.ico}}) {
            const std::string output = (dir / (std::string("out.") + command)).string();
            const auto result =
                test::RunCli({command, "--svg-time-limit", c.timeLimit, c.svg, "-o", output});
            if (expected.empty()) {
                EXPECT_EQ(result.exitCode, 0) << command << " " << c.svg << ": " << result.output;
                EXPECT_EQ(result.output, "") << command << " " << c.svg;
                EXPECT_TRUE(std::filesystem::exists(output)) << command << " " << c.svg;
            } else {
                EXPECT_EQ(result.exitCode, 1) << command << " " << c.svg;
                // On a busy machine the wall clock (3 x the limit + 1 s) may run out first.
                const std::string prefix = "velmora-cli: " + c.svg + ": ";
                // A limit of 1 s gives 3 x 1 + 1 = 4 s on the wall clock, and 20 s gives 61 s.
                const std::string overWallTime =
                    prefix + "SVG drawing failed: the renderer did not finish within " +
                    std::to_string(3 * std::stoi(c.timeLimit) + 1) + " s\n";
                // The wall-clock message is accepted in place of any expected failure, but only as
                // the complete text; anything else must match the table exactly.
                if (result.output != overWallTime) {
                    EXPECT_EQ(result.output, prefix + expected + "\n") << command;
                }
            }
            // out.bmp and out.ico are reused by each case, so the existence checks mean something
            // only if they start from a clean folder.
            std::filesystem::remove(output);
        }
    }
}

#endif

// A shell's ulimit -v or -t is a hard limit the renderer's must fit inside.
TEST(SvgContainment, DrawingsConvertUnderInheritedHardLimits) {
    if (!test::HaveShell()) GTEST_SKIP() << "the limits are a POSIX shell's";
    test::TempDir dir;
    const std::string svg = WriteFile(dir, "a.svg", ManyPaths());
    const std::string output = (dir / "a.bmp").string();
    // ulimit -v counts in KiB, so this is a little under 3 GB of address space; -t is 10 seconds
    // of processor time. Both pass from the shell to the program and on to the processes it
    // starts.
    for (const char* limits : {"ulimit -v 3000000", "ulimit -t 10"}) {
        // exec replaces the shell with the program, so the exit code is the program's own.
        const auto result = test::RunShell(std::string(limits) + "; exec '" + VELMORA_CLI +
                                           "' bmp '" + svg + "' -o '" + output + "' 2>&1");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitCode, 0) << limits << ": " << result->output;
        EXPECT_EQ(result->output, "") << limits;
        // remove returns false when there was no file, so this line both proves that the output
        // was written and clears it for the next limit.
        EXPECT_TRUE(std::filesystem::remove(output)) << limits;
    }
}

// Refused from its size, before a byte is read: a sparse file of 2 GiB costs nothing.
TEST(SvgContainment, AFileOverTheSizeLimitIsRefusedFromItsSize) {
    test::TempDir dir;
    const std::string svg = WriteFile(dir, "big.svg", "<svg xmlns='http://www.w3.org/2000/svg'>");
    // Growing the file adds zeros without writing them where the file system supports sparse
    // files. The logical size is then 2 shifted left by 30, the 2147483648 in the expected
    // message.
    std::filesystem::resize_file(svg, uint64_t(2) << 30);
    const std::string small = WriteFile(dir, "small.svg", ManyPaths());
    // The size is read from the file and not written down, so that the limits below can sit
    // exactly on it.
    const std::string smallSize = std::to_string(std::filesystem::file_size(small));
    // The cases pin the edges: a limit equal to the file's size still accepts it, and 0 turns the
    // limit off instead of refusing every file. With no option, the limit is 64 MiB, 67108864
    // bytes.
    const struct {
        std::vector<std::string> options;
        std::string source, message;  // "" for success
    } cases[] = {
        {{}, svg, "SVG file too big (2147483648 bytes; the limit is 67108864 bytes)"},
        {{"--svg-max-bytes", "100"},
         small,
         "SVG file too big (" + smallSize + " bytes; the limit is 100 bytes)"},
        {{"--svg-max-bytes", smallSize}, small, ""},
        {{"--svg-max-bytes", "0"}, small, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"bmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.source, "-o", (dir / "out.bmp").string()});
        const auto result = test::RunCli(args);
        EXPECT_EQ(result.exitCode, c.message.empty() ? 0 : 1) << c.source;
        EXPECT_EQ(result.output,
                  c.message.empty() ? "" : "velmora-cli: " + c.source + ": " + c.message + "\n");
    }
    // The option takes plain digits only. A malformed value ends with 2, the code for a wrong
    // command line, as opposed to 1 for a source that failed.
    EXPECT_EQ(test::RunCli({"bmp", "--svg-max-bytes", "64M", small}).exitCode, 2);
}

// librsvg's warnings, and a drawing that crashes it.
#ifndef _WIN32
TEST(SvgContainment, VerboseRunsPrintTheRenderersWarnings) {
    test::TempDir dir;
    const std::string svg = Hostile("negative-font.svg");
    // The same drawing is converted twice. Only -v may let the renderer's warnings through, and in
    // both runs they must not turn success into failure.
    const auto quiet = test::RunCli({"bmp", svg, "-o", (dir / "quiet.bmp").string()});
    const auto verbose = test::RunCli({"bmp", "-v", svg, "-o", (dir / "verbose.bmp").string()});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_NE(verbose.output.find("size >= 0"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("renderer protections: "), std::string::npos) << verbose.output;
}

TEST(SvgContainment, SourcesAfterACrashedDrawingStillConvert) {
    test::TempDir dir;
    const std::string before = WriteFile(dir, "a.svg", ManyPaths());
    const std::string crashing = (dir / "b.svg").string();
    std::filesystem::copy_file(Hostile("text-huge-font.svg"), crashing);
    const std::string after = (dir / "c.png").string();
    // The source after the crash is a PNG made from the first drawing, so its expected pixels are
    // known without drawing anything again.
    Bitmap(before).SaveToFile(after);
    // One run takes all three sources, with the crashing one in the middle. No -o is given, so
    // each output lands beside its source with the extension bmp. The exit code reports the one
    // failure although the other two succeed.
    const auto result = test::RunCli({"bmp", before, crashing, after});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velmora-cli: " + crashing +
                                 ": SVG drawing failed: the renderer crashed (signal 6)\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.bmp"));
    EXPECT_EQ(test::TopDownBgra(Bitmap((dir / "c.bmp").string())),
              test::TopDownBgra(Bitmap(after)));
}

#endif

TEST(SvgContainment, ADocumentDrawsManySizesFromOneRenderer) {
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
        "<rect width='40' height='20' fill='#0f0'/></svg>";
    const SvgDocument document(BytesOf(svg));
    EXPECT_EQ(document.NaturalWidth(), 40);
    // A large size, the smallest and a middle one follow each other, so a renderer that kept state
    // from the previous size would show it.
    for (const int32_t side : {256, 1, 48}) {
        const auto stretched = document.Render(side, side);
        // The 40 x 20 drawing fills the whole square when stretched, so even the last corner is
        // opaque green, given as blue, green, red, alpha.
        EXPECT_EQ(*stretched->PixelAddress(side - 1, side - 1), (BgraPixel{0, 255, 0, 255}));
        const auto centred = document.RenderCentred(side);
        EXPECT_EQ(centred->Width(), side);
    }
}

}  // namespace
}  // namespace velmora
