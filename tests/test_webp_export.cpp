#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/webp_export.h"
#include "platform/process_runner.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A stand-in encoder: records its arguments one per line, writes the name
// after "-o" unless told not to, and exits with the given code.
std::string MakeFakeEncoder(const fs::path& folder, int exitCode, bool writesOutput) {
    const fs::path script = folder / "fake-cwebp";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "log=\"$(dirname \"$0\")/args.txt\"\n"
        << ": > \"$log\"\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n";
    if (writesOutput)
        out << "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && printf RIFF > \"$2\"; shift; done\n";
    out << "exit " << exitCode << "\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Recorder {
    std::vector<std::string> entries;
    LogSink Sink() {
        return [this](const std::string& text) { entries.push_back(text); };
    }
};

TEST(WebpExport, HandsNamesWithBlanksOverWholeAndLogsPathThenArguments) {
    test::TempDir dir;
    fs::create_directories(dir / "my pics");
    const std::string source = (dir / "my pics" / "a photo.png").string();
    test::WriteFileBytes(source, {1, 2, 3});
    const std::string destination = (dir / "my pics" / "out 1.webp").string();
    const std::string encoder = MakeFakeEncoder(dir.Path(), 0, true);

    Recorder log;
    RunWebpEncoder(encoder, source, destination, 100, 6, log.Sink());

    const std::vector<std::string> expected = {
        "-q",         "100", "-m",   "6",  "-alpha_filter", "best",
        "-sharp_yuv", "-mt", source, "-o", destination};
    EXPECT_EQ(Lines(dir / "args.txt"), expected);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0], encoder);
    std::string joined;
    for (const auto& item : expected) joined += (joined.empty() ? "" : "\n") + item;
    EXPECT_EQ(log.entries[1], joined);
    EXPECT_TRUE(fs::exists(destination));
}

TEST(WebpExport, MissingSourceRunsNothingAndLogsNothing) {
    test::TempDir dir;
    const std::string encoder = MakeFakeEncoder(dir.Path(), 0, true);
    Recorder log;
    RunWebpEncoder(encoder, (dir / "gone.png").string(), (dir / "x.webp").string(), 100, 6,
                   log.Sink());
    RunWebpEncoder(encoder, "", (dir / "x.webp").string(), 100, 6, log.Sink());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
    EXPECT_FALSE(fs::exists(dir / "x.webp"));
}

TEST(WebpExport, EncoderThatCannotStartRaisesAfterLogging) {
    test::TempDir dir;
    const std::string source = (dir / "a.png").string();
    test::WriteFileBytes(source, {1});
    const fs::path notAProgram = dir / "cwebp-text";
    test::WriteFileBytes(notAProgram, {'h', 'i'});
    struct Case {
        std::string encoder;
        int code;
    } cases[] = {
        {(dir / "missing" / "cwebp").string(), ENOENT},
        {notAProgram.string(), EACCES},
        {dir.Path().string(), EACCES},
    };
    for (const Case& c : cases) {
        Recorder log;
        try {
            RunWebpEncoder(c.encoder, source, (dir / "x.webp").string(), 100, 6, log.Sink());
            ADD_FAILURE() << c.encoder;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Failed to execute " + c.encoder + " : " + std::to_string(c.code));
        }
        EXPECT_EQ(log.entries.size(), 2u) << c.encoder;
        EXPECT_FALSE(fs::exists(dir / "x.webp"));
    }
}

TEST(WebpExport, FailedRunRaisesWithTheExitCode) {
    struct Case {
        int exitCode;
        bool writesOutput;
        const char* message;
    } cases[] = {
        {3, true, "The WebP encoder failed with exit code 3"},
        {255, false, "The WebP encoder failed with exit code 255"},
        {0, false, "The WebP encoder wrote no output file (exit code 0)"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string source = (dir / "a.png").string();
        test::WriteFileBytes(source, {1});
        const std::string encoder = MakeFakeEncoder(dir.Path(), c.exitCode, c.writesOutput);
        Recorder log;
        try {
            RunWebpEncoder(encoder, source, (dir / "x.webp").string(), 100, 6, log.Sink());
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(WebpExport, RelativeNamesStartingWithADashStayFileNames) {
    test::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    test::WriteFileBytes(dir / "-h.png", {1});
    const std::string encoder = MakeFakeEncoder(dir.Path(), 0, true);
    Recorder log;
    EXPECT_NO_THROW(RunWebpEncoder(encoder, "-h.png", "-o.webp", 100, 6, log.Sink()));
    fs::current_path(previous);
    const auto args = Lines(dir / "args.txt");
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[8], "./-h.png");
    EXPECT_EQ(args[10], "./-o.webp");
    EXPECT_TRUE(fs::exists(dir / "-o.webp"));
}

TEST(WebpExport, EncoderIsLookedUpBesideTheExecutable) {
    const std::string self = ExecutablePath();
    EXPECT_EQ(fs::path(self).filename(), "test_webp_export");
    EXPECT_EQ(WebpEncoderPath(), (fs::path(self).parent_path() / "cwebp").string());
}

// Runs a program through the shell of the test (names are the test's own).
test::CliResult RunAndCapture(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(WebpExport, CommandLineEncodesWithTheEncoderBesideIt) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    // The build places the encoder together with the window program.
    if (!fs::exists(fs::path(VELMORA_CLI).parent_path() / "cwebp"))
        GTEST_SKIP() << "no cwebp beside velmora-cli (built without the window)";
    test::TempDir dir;
    const std::string destination = (dir / "out put.webp").string();
    const auto result =
        test::RunCli({"webp", test::TestData("png/pngsuite/basn6a08.png"), destination});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto bytes = test::ReadFileBytes(destination);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WEBP");
    const std::string encoder = (fs::path(VELMORA_CLI).parent_path() / "cwebp").string();
    EXPECT_EQ(result.output.rfind(encoder + "\n-q\n100\n", 0), 0u) << result.output;
}

TEST(WebpExport, CommandLineReportsAMissingSource) {
    test::TempDir dir;
    const std::string source = (dir / "gone.png").string();
    const auto result = test::RunCli({"webp", source, (dir / "x.webp").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velmora-cli: " + source + ": Unable to open file \"" + source +
                                 "\": No such file or directory\n");
}

TEST(WebpExport, CommandLineWithoutAnEncoderBesideItFailsEvenWithOneOnThePath) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test data";
    test::TempDir dir;
    const fs::path lonely = dir / "velmora-cli";
    fs::copy_file(VELMORA_CLI, lonely);
    const std::string destination = (dir / "x.webp").string();
    const auto result =
        RunAndCapture("PATH=/usr/bin:/bin '" + lonely.string() + "' webp '" +
                      test::TestData("png/pngsuite/basn6a08.png") + "' '" + destination + "'");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("Failed to execute " + (dir / "cwebp").string() + " : 2"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(destination));
}

TEST(WindowsCommandLine, QuotesSoEachArgumentComesBackWhole) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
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
    for (const Case& c : cases)
        EXPECT_EQ(WindowsCommandLine(c.program, c.arguments), c.expected) << c.expected;
}

}  // namespace
}  // namespace velmora
