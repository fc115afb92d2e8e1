#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawn() hands this on, which is how a spawned velmora-cli gets the TMPDIR that the fixture sets.
extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert/webp_export.h"
#include "image/bitmap.h"
#include "platform/process_runner.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An earlier result at the destination. Finding these bytes after a run shows that the file was
// not replaced.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
// The length field counts what follows it, here just "WEBP": 4, plus the 8 bytes before, makes the
// 12 bytes of the file.
const std::vector<uint8_t> kSmallestWebp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};

// Binary mode keeps a carriage return as part of its line. A file that cannot be opened gives no
// lines, so callers check the count or use at(0) before relying on an entry.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The char8_t string tells fs::path that the bytes are UTF-8; from a plain string Windows would
// read them in its own code page.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Names that a command line must carry over whole: blanks, characters a
// Windows shell or command line treats specially, non-ASCII text.
TEST(WebpEncoderStart, AwkwardNamesReachTheEncoderWhole) {
    // This encoder runs from where the build put it, so its args.txt appears there and not in the
    // test's folder.
    const fs::path encoder = PathOf(VELMORA_FAKE_ENCODER);
    test::TempDir dir;
    int caseNumber = 0;
    for (const std::string name :
         {"a b.png", "x&y^z!.png", "100% sure.png", "it's (1).png", "semi;colon,comma=.png",
          "\xC3\xBC\xC3\xB1 \xE5\x9B\xBE.png", "tab\tquote\"pipe|.png", "back\\slash.png"}) {
#ifdef _WIN32
        if (name.find_first_of("\t\"|\\") != std::string::npos) continue;  // not a Windows name
#endif
        SCOPED_TRACE(name);
        // A fresh folder for each name: an output left by an earlier case cannot pass for this
        // one's. The blank in "in 1" puts the folder part to the test as well.
        const fs::path folder = dir / ("in " + std::to_string(++caseNumber));
        fs::create_directories(folder);
        const std::string source = Utf8Of(folder / PathOf(name));
        test::WriteFileBytes(PathOf(source), kPngSignature);
        const fs::path destination = folder / PathOf(name + ".webp");
        RunWebpEncoder(Utf8Of(encoder), source, Utf8Of(destination), 100, 6,
                       [](const std::string&) {});
        const auto args = Lines(encoder.parent_path() / "args.txt");
        // Eight options come first, then the source at index 8, "-o" at 9 and the output at 10. A
        // name broken at its blank would raise the count.
        ASSERT_EQ(args.size(), 11u);
        EXPECT_EQ(args[8], source);
        EXPECT_EQ(test::ReadFileBytes(destination), kSmallestWebp);
    }
}

#ifndef _WIN32

using Clock = std::chrono::steady_clock;

// A stand-in encoder: a shell script whose body sees cwebp's arguments ($9 the
// input, ${11} the output).
std::string MakeEncoder(const fs::path& script, const std::string& body) {
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is run; Linux refuses to execute a file still open for writing. An
    // earlier script of the same name is overwritten.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

// Records its arguments and a copy of its input beside itself, then writes the
// smallest whole RIFF/WEBP file.
const char* const kRecordingEncoder =
    "here=$(dirname \"$0\")\n"
    ": > \"$here/args.txt\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/args.txt\"; done\n"
    "cp \"$9\" \"$here/input.copy\"\n"
    "printf 'RIFF\\004\\000\\000\\000WEBP' > \"${11}\"\n";

// Collects what a run logs. RunWebpEncoder adds two entries for a run: the encoder's path, then
// the arguments, one on a line.
struct Recorder {
    std::vector<std::string> entries;
    // The sink points back at this object, so the Recorder must stay in place and outlive the run
    // that uses it.
    LogSink Sink() {
        return [this](const std::string& text) { entries.push_back(text); };
    }
};

// Temporary PNGs go to a folder of the test's own, so it can see them go.
class WebpExportTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so it reaches both RunWebpEncoder called here and
    // a velmora-cli started as a child.
    void SetUp() override { setenv("TMPDIR", tmp.Path().c_str(), 1); }
    // Runs after the test's body, also when that stopped early. A test that puts a file of its own
    // into `tmp` must remove it first, or it fails here.
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(tmp.Path()));
        unsetenv("TMPDIR");
    }
    // Holds scripts, sources and destinations. It is kept apart from `tmp` so that a temporary
    // file beside the destination can be told from a temporary PNG.
    test::TempDir dir;
    test::TempDir tmp;
};

TEST_F(WebpExportTest, HandsNamesWithBlanksOverWholeAndReplacesTheDestination) {
    fs::create_directories(dir / "my pics");
    const std::string source = (dir / "my pics" / "a photo.png").string();
    test::WriteFileBytes(source, kPngSignature);
    const std::string destination = (dir / "my pics" / "out 1.webp").string();
    test::WriteFileBytes(destination, kOld);
    const std::string encoder = MakeEncoder(dir / "fake-cwebp", kRecordingEncoder);

    Recorder log;
    RunWebpEncoder(encoder, source, destination, 100, 6, log.Sink());

    const auto args = Lines(dir / "args.txt");
    ASSERT_EQ(args.size(), 11u);
    const std::vector<std::string> fixed = {"-q",   "100",        "-m",  "6",    "-alpha_filter",
                                            "best", "-sharp_yuv", "-mt", source, "-o"};
    // Only the first ten arguments can be compared literally; the eleventh is a temporary name the
    // test does not know beforehand.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 10), fixed);
    // The encoder wrote a short temporary name beside the destination.
    EXPECT_EQ(fs::path(args[10]).parent_path(), fs::path(destination).parent_path());
    // The length is checked instead of the name: 17 characters, where "out 1.webp" itself has 10.
    EXPECT_EQ(fs::path(args[10]).filename().string().size(), 17u);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0], encoder);
    std::string joined;
    // A line break goes before every argument but the first, which gives "-q\n100\n-m\n6" and so
    // on, the form of the second log entry.
    for (const auto& item : args) joined += (joined.empty() ? "" : "\n") + item;
    EXPECT_EQ(log.entries[1], joined);
    EXPECT_EQ(test::ReadFileBytes(destination), kSmallestWebp);
    EXPECT_TRUE(test::TemporaryFilesIn(dir / "my pics").empty());
}

TEST_F(WebpExportTest, MissingSourceRunsNothingAndLogsNothing) {
    const std::string encoder = MakeEncoder(dir / "fake-cwebp", kRecordingEncoder);
    Recorder log;
    RunWebpEncoder(encoder, (dir / "gone.png").string(), (dir / "x.webp").string(), 100, 6,
                   log.Sink());
    // An empty name is handled like a missing file: no exception, no log entry. velmora-cli does
    // report a missing source, as a test further down shows.
    RunWebpEncoder(encoder, "", (dir / "x.webp").string(), 100, 6, log.Sink());
    EXPECT_TRUE(log.entries.empty());
    // The recording script creates args.txt as soon as it runs, so its absence shows that the
    // encoder was not started.
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
    EXPECT_FALSE(fs::exists(dir / "x.webp"));
}

TEST_F(WebpExportTest, EncoderThatCannotStartRaisesAfterLogging) {
    const std::string source = (dir / "a.png").string();
    test::WriteFileBytes(source, kPngSignature);
    const fs::path notAProgram = dir / "cwebp-text";
    // Written without execute permission, which makes the start fail with EACCES. A folder given
    // as the program fails with the same code, a missing path with ENOENT.
    test::WriteFileBytes(notAProgram, {'h', 'i'});
    struct Case {
        std::string encoder;
        // The errno value expected as the number at the end of the message.
        int code;
    } cases[] = {
        {(dir / "missing" / "cwebp").string(), ENOENT},
        {notAProgram.string(), EACCES},
        {dir.Path().string(), EACCES},
    };
    for (const Case& c : cases) {
        Recorder log;
        EXPECT_EQ(test::MessageOf([&] {
                      RunWebpEncoder(c.encoder, source, (dir / "x.webp").string(), 100, 6,
                                     log.Sink());
                  }),
                  "Failed to execute " + c.encoder + " : " + std::to_string(c.code));
        // Both entries are there although nothing ran, so the log shows which command was tried.
        EXPECT_EQ(log.entries.size(), 2u) << c.encoder;
        EXPECT_FALSE(fs::exists(dir / "x.webp"));
        EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
    }
}

// Whatever the encoder does wrong, the old destination stays as it was, no
// temporary file is left and the message says what happened.
TEST_F(WebpExportTest, FailingEncodersLeaveTheOldDestination) {
    struct Case {
        const char* name;
        // In the partial files "\144" is octal for 100: the header promises 100 + 8 = 108 bytes,
        // but only 16 are written. Exit code 0 alone therefore does not make a result complete.
        std::string body;
        // Compared whole. After the exit code comes the last line of the encoder's errors that is
        // not blank, so the ' ' after "Error! Could not process file" is passed over; with no such
        // line the message stops at the code. Death by a signal counts as 128 plus its number: 128
        // + 9 = 137.
        std::string message;
    } cases[] = {
        {"fails",
         "echo 'Saving file...'\necho 'Error! Could not process file' >&2\necho ' ' >&2\nexit 255",
         "The WebP encoder failed (exit code 255): Error! Could not process file"},
        {"fails silently", "exit 3", "The WebP encoder failed (exit code 3)"},
        {"writes part, then fails", "printf 'RIFF\\144\\000\\000\\000WEBPVP8 ' > \"${11}\"\nexit 1",
         "The WebP encoder failed (exit code 1)"},
        {"writes part, exits 0", "printf 'RIFF\\144\\000\\000\\000WEBPVP8 ' > \"${11}\"",
         "The WebP encoder wrote no complete WebP file (exit code 0)"},
        {"writes nothing", "exit 0", "The WebP encoder wrote no output file (exit code 0)"},
        {"writes garbage", "printf 'GIF89a, not WebP' > \"${11}\"",
         "The WebP encoder wrote no complete WebP file (exit code 0)"},
        // Far more than a pipe holds: the encoder must never block on its output.
        {"floods both streams",
         "head -c 3000000 /dev/zero | tr '\\0' x\nhead -c 3000000 /dev/zero | tr '\\0' y >&2\n"
         "printf '\\nlast words\\n\\n' >&2\nexit 4",
         "The WebP encoder failed (exit code 4): last words"},
        {"killed", "kill -9 $$", "The WebP encoder failed (exit code 137)"},
    };
    const std::string source = (dir / "a.png").string();
    test::WriteFileBytes(source, kPngSignature);
    const fs::path destination = dir / "x.webp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that one case's damage to the file cannot show up as the
        // failure of the next.
        test::WriteFileBytes(destination, kOld);
        const std::string encoder = MakeEncoder(dir / "fake-cwebp", c.body);
        Recorder log;
        EXPECT_EQ(test::MessageOf([&] {
                      RunWebpEncoder(encoder, source, destination.string(), 100, 6, log.Sink());
                  }),
                  c.message);
        EXPECT_EQ(test::ReadFileBytes(destination), kOld);
        EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
    }
}

TEST_F(WebpExportTest, CancelEndsTheEncoderAndKeepsTheOldDestination) {
    struct Case {
        const char* name;
        std::string body;
        // Bounds on the whole run. An encoder that ignores the request gets two seconds before it
        // is killed, so 1900 ms is that wait less a small margin; one that obeys must be gone long
        // before.
        std::chrono::milliseconds atLeast, atMost;
    } cases[] = {
        {"ends on terminate", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30",
         std::chrono::milliseconds(0), std::chrono::milliseconds(1500)},
        // Killed two seconds after it would not end, with what it started.
        {"ignores terminate",
         "echo $$ > \"$(dirname \"$0\")/pid\"\ntrap '' TERM\nwhile :; do sleep 0.1; done",
         std::chrono::milliseconds(1900), std::chrono::milliseconds(6000)},
    };
    const std::string source = (dir / "a.png").string();
    test::WriteFileBytes(source, kPngSignature);
    const fs::path destination = dir / "x.webp";
    test::WriteFileBytes(destination, kOld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The canceller takes this file as the sign that the encoder runs. Left over from the case
        // before, it would trigger the cancel too early.
        fs::remove(dir / "pid");
        const std::string encoder = MakeEncoder(dir / "fake-cwebp", c.body);
        CancelFlag cancel;
        // The request has to come from a second thread, because RunWebpEncoder keeps this one busy
        // until the encoder has ended.
        std::thread canceller([&] {
            while (!fs::exists(dir / "pid"))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The shell creates the file before it writes its number into it, and sets its trap
            // only after that; the pause gives it time for both.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel.Request();
        });
        Recorder log;
        // Taken before the start, so the measured time also holds the encoder's start-up and the
        // canceller's pause. The extra 500 ms on the upper bound leaves room for them.
        const auto start = Clock::now();
        EXPECT_THROW(
            RunWebpEncoder(encoder, source, destination.string(), 100, 6, log.Sink(), &cancel),
            CancelledError);
        // The thread uses `cancel` and must be finished before that goes out of scope.
        canceller.join();
        const auto took = Clock::now() - start;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost + std::chrono::milliseconds(500));
        const pid_t pid = std::stoi(Lines(dir / "pid").at(0));
        // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
        // found, so -1 means that it was collected too.
        EXPECT_EQ(kill(pid, 0), -1);  // reaped
        EXPECT_EQ(test::ReadFileBytes(destination), kOld);
        EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
    }
}

// cwebp reads PNG and JPEG only; anything else is handed over as a PNG made by
// Velmora's own writer, alpha kept, and removed afterwards.
TEST_F(WebpExportTest, SourceTheEncoderCannotReadIsHandedOverAsPng) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    struct Case {
        std::string source;
        // True where the encoder must get a temporary PNG in place of the source.
        bool handedOver;
    } cases[] = {
        {"png/pngsuite/basn6a08.png", false},
        {"jpeg/samples/cat.jpg", false},
        {"bmp/bmpsuite/g/rgb32.bmp", true},
        {"gif/samples/2x2.gif", true},
        {"ico/mozilla/ico-bmp-32bpp/ico-partial-transparent-32bpp.ico", true},
        {"ico/mozilla/cur/pointer.cur", true},
    };
    const std::string encoder = MakeEncoder(dir / "fake-cwebp", kRecordingEncoder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = test::TestData(c.source);
        Recorder log;
        RunWebpEncoder(encoder, source, (dir / "x.webp").string(), 100, 6, log.Sink());
        const auto args = Lines(dir / "args.txt");
        ASSERT_EQ(args.size(), 11u);
        // Another name than the source means that a converted copy was passed, so this one
        // comparison covers both kinds of case.
        EXPECT_EQ(args[8] != source, c.handedOver);
        if (!c.handedOver) continue;
        EXPECT_EQ(fs::path(args[8]).parent_path(), tmp.Path());
        // The temporary PNG is already deleted at this point; what can still be read is the copy
        // the script made while it ran.
        const auto handedBytes = test::ReadFileBytes(dir / "input.copy");
        // The comparison of signatures reads eight bytes, so a shorter file has to stop the test
        // first.
        ASSERT_GE(handedBytes.size(), 8u);
        EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), handedBytes.begin()));
        Bitmap original(source), handed((dir / "input.copy").string());
        // Equal pixels alone would not prove a PNG, and the signature alone would not prove the
        // picture; the two checks belong together. Both sides are brought to one row order and
        // pixel layout, alpha included.
        EXPECT_EQ(test::TopDownBgra(handed), test::TopDownBgra(original));
    }
}

TEST_F(WebpExportTest, EmptySourceIsRefusedBeforeTheEncoderRuns) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    const std::string encoder = MakeEncoder(dir / "fake-cwebp", kRecordingEncoder);
    test::WriteFileBytes(dir / "x.webp", kOld);
    Recorder log;
    EXPECT_EQ(test::MessageOf([&] {
                  RunWebpEncoder(encoder, test::TestData("gif/gif-test-suite/no-data.gif"),
                                 (dir / "x.webp").string(), 100, 6, log.Sink());
              }),
              "The image is empty");
    // The error came before the start: the recording script would have left this file.
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
    EXPECT_EQ(test::ReadFileBytes(dir / "x.webp"), kOld);
    EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
}

TEST_F(WebpExportTest, RelativeSourceStartingWithADashStaysAFileName) {
    const fs::path previous = fs::current_path();
    // The working folder is shared by the whole process. It is put back before the first ASSERT,
    // which could leave the function early, and EXPECT_NO_THROW lets the code go on to that line
    // even after an exception.
    fs::current_path(dir.Path());
    test::WriteFileBytes(dir / "-h.png", kPngSignature);
    const std::string encoder = MakeEncoder(dir / "fake-cwebp", kRecordingEncoder);
    Recorder log;
    EXPECT_NO_THROW(RunWebpEncoder(encoder, "-h.png", "-o.webp", 100, 6, log.Sink()));
    fs::current_path(previous);
    const auto args = Lines(dir / "args.txt");
    ASSERT_EQ(args.size(), 11u);
    // With "./" in front the encoder sees a path; a bare "-h.png" would look to it like an option.
    // The destination keeps its own dash, since the encoder only gets a temporary name for it.
    EXPECT_EQ(args[8], "./-h.png");
    EXPECT_EQ(test::ReadFileBytes(dir / "-o.webp"), kSmallestWebp);
}

TEST(WebpEncoderPath, IsBesideTheExecutable) {
    const std::string self = ExecutablePath();
    EXPECT_EQ(fs::path(self).filename(), "test_webp_export");
    EXPECT_EQ(WebpEncoderPath(), (fs::path(self).parent_path() / "cwebp").string());
}

// The real encoder the build put beside velmora-cli.
fs::path CwebpBesideCli() {
#ifdef _WIN32
    return fs::path(VELMORA_CLI).parent_path() / "cwebp.exe";
#else
    return fs::path(VELMORA_CLI).parent_path() / "cwebp";
#endif
}

bool HaveCwebpBesideCli() {
    return fs::exists(CwebpBesideCli());
}

bool IsWholeWebp(const std::vector<uint8_t>& bytes) {
    // The fixed header takes 12 bytes, so the indexing below stays inside the data.
    if (bytes.size() < 12) return false;
    // Little-endian: the bytes 16, 2, 0, 0 give 16 + 2 * 256 = 528, for a file of 536 bytes. The
    // top byte is made unsigned before its shift, because from 128 on the result does not fit an
    // int.
    const uint32_t length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    return std::string(bytes.begin(), bytes.begin() + 4) == "RIFF" &&
           std::string(bytes.begin() + 8, bytes.begin() + 12) == "WEBP" &&
           length + 8 == bytes.size();
}

// The real encoder, on sources it reads itself and on ones it cannot.
TEST_F(WebpExportTest, CommandLineEncodesEverySourceKindWithTheRealEncoder) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    if (!HaveCwebpBesideCli())
        GTEST_SKIP() << "no cwebp beside velmora-cli (built without the window)";
    for (const std::string name :
         {"png/pngsuite/basn6a08.png", "bmp/bmpsuite/g/rgb32.bmp", "gif/samples/2x2.gif",
          "ico/mozilla/ico-bmp-32bpp/ico-partial-transparent-32bpp.ico"}) {
        SCOPED_TRACE(name);
        const std::string destination = (dir / "out put.webp").string();
        // With old bytes in place before each source, a run that wrote nothing would fail the
        // check for a whole WebP file.
        test::WriteFileBytes(destination, kOld);
        const auto result = test::RunCli({"webp", test::TestData(name), "-o", destination});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, "");  // success is silent
        EXPECT_TRUE(IsWholeWebp(test::ReadFileBytes(destination)));
        EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
    }
    const auto verbose = test::RunCli({"webp", "-v", test::TestData("png/pngsuite/basn6a08.png"),
                                       "-o", (dir / "v.webp").string()});
    const std::string encoder = CwebpBesideCli().string();
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the command.
    EXPECT_EQ(verbose.output.rfind(encoder + " -q 100 -m 6 -alpha_filter best -sharp_yuv -mt ", 0),
              0u)
        << verbose.output;
    // A single line break means that the command is all -v prints here; the encoder's own output
    // is not passed on.
    EXPECT_EQ(std::count(verbose.output.begin(), verbose.output.end(), '\n'), 1) << verbose.output;
}

TEST(WebpEncoderProgress, ReadsThePercentageAfterTheBracketedName) {
    // The number counts only after the closing "]:" of the name, from 0 to 100 and with its
    // percent sign. Hence 101, -1 and a line cut off after "12" give no value, where 0 is a real
    // one.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"[photo.png]:   0 %   ", 0},
        {"[a/b c.png]:  42 %        ", 42},
        {"[x]: 100 %", 100},
        {"[odd]: 7 %]: name.png]:  63 %  ", 63},  // the name may hold "]:"
        {"Saving file 'out.webp'", std::nullopt},
        {"[x]: 101 %", std::nullopt},
        {"[x]: -1 %", std::nullopt},
        {"[x]:  12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, percent] : cases)
        EXPECT_EQ(ParseEncoderProgress(line), percent) << line;
}

// Asked for its progress, the real encoder reports rising percentages and
// writes exactly the bytes it writes without being asked.
TEST_F(WebpExportTest, ProgressReportsLeaveTheEncodedBytesAlone) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    if (!HaveCwebpBesideCli()) GTEST_SKIP() << "no cwebp beside velmora-cli";
    const std::string encoder = CwebpBesideCli().string();
    for (const std::string name : {"png/pngsuite/basn6a08.png", "png/pngsuite/basn2c08.png",
                                   "jpeg/samples/hopper.jpg", "gif/samples/2x2.gif"}) {
        SCOPED_TRACE(name);
        const fs::path plain = dir / "plain.webp", reported = dir / "reported.webp";
        Recorder log;
        // Both runs share one log: entries 0 and 1 belong to this run, 2 and 3 to the next, so the
        // argument lists compared below are entries 1 and 3.
        RunWebpEncoder(encoder, test::TestData(name), plain.string(), 100, 6, log.Sink());
        std::vector<int> percents;
        const ProgressSink progress = [&](int percent) { percents.push_back(percent); };
        // The null pointer is the cancel flag, which this run does without; the progress sink
        // comes after it.
        RunWebpEncoder(encoder, test::TestData(name), reported.string(), 100, 6, log.Sink(),
                       nullptr, &progress);
        EXPECT_EQ(test::ReadFileBytes(reported), test::ReadFileBytes(plain));
        ASSERT_FALSE(percents.empty());
        // A percentage may come twice in a row, but it must not fall.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_GT(percents.back(), 0);  // small images end short of 100
        ASSERT_EQ(log.entries.size(), 4u);
        EXPECT_EQ(log.entries[1].find("-progress"), std::string::npos);
        // The line breaks on both sides show that "-progress" is an argument of its own, directly
        // after "-mt".
        EXPECT_NE(log.entries[3].find("\n-mt\n-progress\n"), std::string::npos) << log.entries[3];
    }
}

// Two runs onto one name: each writes its own temporary file, so the result is
// one of the two whole files, never a splice.
TEST_F(WebpExportTest, ConcurrentRunsOntoOneNameNeverSplice) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    if (!HaveCwebpBesideCli()) GTEST_SKIP() << "no cwebp beside velmora-cli";
    const std::string sources[] = {test::TestData("png/pngsuite/basn6a08.png"),
                                   test::TestData("png/pngsuite/basn2c08.png")};
    // The results of undisturbed runs, one for each source. The comparison relies on the encoder
    // giving the same bytes for the same picture.
    std::vector<uint8_t> expected[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path reference = dir / ("ref" + std::to_string(i) + ".webp");
        ASSERT_EQ(test::RunCli({"webp", sources[i], "-o", reference.string()}).exitCode, 0);
        expected[i] = test::ReadFileBytes(reference);
    }
    const std::string destination = (dir / "shared.webp").string();
    // How the two runs overlap is up to the scheduler, so one round would prove little.
    for (int round = 0; round < 8; ++round) {
        std::thread other([&] { test::RunCli({"webp", sources[1], "-o", destination}); });
        test::RunCli({"webp", sources[0], "-o", destination});
        // Both programs must have ended before the file is read; this thread's own run has already
        // returned.
        other.join();
        const auto bytes = test::ReadFileBytes(destination);
        // Either run may finish last, so both whole files are right.
        EXPECT_TRUE(bytes == expected[0] || bytes == expected[1]) << "round " << round;
    }
    EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
}

TEST_F(WebpExportTest, CommandLineReportsAMissingSource) {
    const std::string source = (dir / "gone.png").string();
    const auto result = test::RunCli({"webp", source});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velmora-cli: " + source + ": Unable to open file \"" + source +
                                 "\": No such file or directory\n");
}

// velmora-cli copied into a folder of its own, with `encoderBody` as its cwebp.
fs::path LonelyCli(const fs::path& folder, const std::string& encoderBody) {
    const fs::path cli = folder / "velmora-cli";
    // copy_file throws when the target exists, so this works once for each folder.
    fs::copy_file(VELMORA_CLI, cli);
    // An empty body leaves the folder without an encoder.
    if (!encoderBody.empty()) MakeEncoder(folder / "cwebp", encoderBody);
    return cli;
}

// Starts a program (no shell), its output going to `output`.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<char*> argv;
    // The cast only satisfies the signature: posix_spawn does not change the strings. They belong
    // to `args`, which outlives the call.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added. Standard output must lead to the file before
    // standard error is made a copy of it; the other way round, errors would go to the test's own
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Gives the raw status, from which the caller learns whether the program exited or was ended by a
// signal. Waiting also collects the child, so it is to be called once for each process.
int WaitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string TextOf(const fs::path& file) {
    const auto bytes = test::ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(WebpExportTest, CommandLineWithoutAnEncoderBesideItFailsEvenWithOneOnThePath) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    const fs::path cli = LonelyCli(dir.Path(), "");
    const std::string destination = (dir / "x.webp").string();
    const int status = WaitStatus(Spawn(
        {cli.string(), "webp", test::TestData("png/pngsuite/basn6a08.png"), "-o", destination},
        tmp / "output.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(
        TextOf(tmp / "output.txt").find("Failed to execute " + (dir / "cwebp").string() + " : 2"),
        std::string::npos)
        << TextOf(tmp / "output.txt");
    // The output was written into `tmp`, which TearDown expects to find empty.
    fs::remove(tmp / "output.txt");
    EXPECT_FALSE(fs::exists(destination));
}

// Interrupted while the encoder runs on a GIF (so a temporary PNG exists too):
// the encoder is ended, both temporary files go, the old destination stays,
// and the signal takes its normal effect.
TEST_F(WebpExportTest, InterruptedCommandLineEndsTheEncoderAndRemovesItsFiles) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    // exec puts sleep in the shell's place under the same number, so the number in the file is
    // that of the process to be ended.
    const fs::path cli =
        LonelyCli(dir.Path(), "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30");
    const fs::path destination = dir / "x.webp";
    const fs::path output = dir / "output.txt";
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        // Left from the signal before, the file would end the wait below before this round's
        // encoder has started.
        fs::remove(dir / "pid");
        test::WriteFileBytes(destination, kOld);
        const pid_t pid = Spawn({cli.string(), "webp", test::TestData("gif/samples/2x2.gif"), "-o",
                                 destination.string()},
                                output);
        const auto start = Clock::now();
        // Gives up after ten seconds, so an encoder that does not start cannot hang the test.
        while (!fs::exists(dir / "pid") && Clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // One file beside the destination for the encoder's output and one PNG in TMPDIR: this
        // shows there was something to clean up when the signal comes.
        EXPECT_EQ(test::TemporaryFilesIn(dir.Path()).size(), 1u);
        EXPECT_EQ(test::TemporaryFilesIn(tmp.Path()).size(), 1u);
        kill(pid, signalNumber);
        const int status = WaitStatus(pid);
        // Being ended by the signal differs from exiting with a code: a calling shell can then
        // tell that the program was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        // The encoder would sleep for 30 seconds, so a program that waited for it to finish would
        // miss this bound.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        const pid_t encoder = std::stoi(Lines(dir / "pid").at(0));
        // The encoder was the program's child, not the test's, so the test cannot wait for it;
        // once the program has ended it must be gone.
        EXPECT_EQ(kill(encoder, 0), -1);
        EXPECT_EQ(test::ReadFileBytes(destination), kOld);
        EXPECT_TRUE(test::TemporaryFilesIn(dir.Path()).empty());
        EXPECT_TRUE(test::TemporaryFilesIn(tmp.Path()).empty());
    }
}

#endif

// The percentages come while the encoder works, not all at its end: a C runtime
// may buffer its standard error when that is a pipe, as Windows' does.
TEST(WebpEncoderProgress, ArrivesWhileTheEncoderWorks) {
    test::TempDir dir;
    const std::string encoder = WebpEncoderPath();
    if (!fs::exists(PathOf(encoder))) GTEST_SKIP() << "no encoder beside the test";
    // Noise: seconds of work for the encoder from a small file.
    Bitmap noise(1600, 1200);
    // A fixed seed makes the same picture on every run.
    std::mt19937 random(7);
    for (int32_t y = 0; y < noise.Height(); ++y)
        for (int32_t x = 0; x < noise.Width(); ++x)
            noise.ScanLine(y)[x] = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 255};
    const std::string source = (dir / "noise.png").string();
    noise.SaveToFile(source);

    using Clock = std::chrono::steady_clock;
    // Started after the PNG is saved, so that only the encoder's run is measured.
    const Clock::time_point start = Clock::now();
    std::optional<Clock::duration> first;
    const ProgressSink progress = [&](int) {
        // Later calls leave the value alone; only the first report counts.
        if (!first) first = Clock::now() - start;
    };
    RunWebpEncoder(
        encoder, source, (dir / "noise.webp").string(), 100, 6, [](const std::string&) {}, nullptr,
        &progress);
    const Clock::duration total = Clock::now() - start;
    ASSERT_TRUE(first.has_value());
    // A buffered stream would deliver its reports together near the end. In a run of 6 seconds the
    // first has to come before the third second is over.
    EXPECT_LT(*first, total / 2) << "first percentage after "
                                 << std::chrono::duration<double>(*first).count() << " s of "
                                 << std::chrono::duration<double>(total).count() << " s";
}

TEST(WindowsCommandLine, QuotesSoEachArgumentComesBackWhole) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        // Quotes appear only round an argument that is empty or holds a blank, tab or quote.
        // Backslashes are doubled only where a quote follows: "C:\out\b.webp" stays as it is,
        // while the last one in "C:\dir a\" becomes two before the closing quote. For a\"b the one
        // backslash turns into two, and a third escapes the quote.
        std::string expected;
    } cases[] = {
        {"C:\\Program Files\\Velmora\\cwebp.exe",
         {"-q", "100", "C:\\my pics\\a.png", "-o", "C:\\out\\b.webp"},
         "\"C:\\Program Files\\Velmora\\cwebp.exe\" -q 100 \"C:\\my pics\\a.png\" -o "
         "C:\\out\\b.webp"},
        {"C:\\v\\cwebp.exe", {"a\\b c"}, "C:\\v\\cwebp.exe \"a\\b c\""},
        {"x", {"C:\\dir a\\"}, "x \"C:\\dir a\\\\\""},
        {"x", {"say \"hi\""}, "x \"say \\\"hi\\\"\""},
        {"x", {"a\\\"b"}, "x \"a\\\\\\\"b\""},
        {"x", {""}, "x \"\""},
        {"x", {"tab\there"}, "x \"tab\there\""},
    };
    // Only text is compared and no program is started, so the Windows rules are tested on other
    // platforms too.
    for (const Case& c : cases)
        EXPECT_EQ(WindowsCommandLine(c.program, c.arguments), c.expected) << c.expected;
}

}  // namespace
}  // namespace velmora
