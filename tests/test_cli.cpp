// The command line through the real binary, as users run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "convert/shell_words.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

// Also on Windows, where no such name can exist: a missing source is said to be missing.
constexpr const char* kImpossibleNameError = "No such file or directory";

namespace fs = std::filesystem;
using test::RunCli;

TEST(Cli, HelpAndVersion) {
    auto help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("velmora-cli COMMAND [OPTIONS] SRC..."), std::string::npos);
    EXPECT_NE(help.output.find("-o, --output FILE"), std::string::npos);
    // A help request after a command gives the general help, not a text of its own.
    EXPECT_EQ(RunCli({"bmp", "--help"}).output, help.output);
    auto version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "velmora-cli 1.1.3.2\n");
}

TEST(Cli, UsageErrorsExitWithTwoAndWriteNothing) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    fs::copy_file(test::TestData("png/pngsuite/basn6a08.png"), dir / "a.png");
    fs::copy_file(dir / "a.png", dir / "b.png");
    // Each entry pairs the arguments with the message between the program name and the help hint.
    // The near misses matter: -j65 is a value joined to its option and fails on range, while
    // -v.png is not taken as -v with something after it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "missing command"},
        {{"gif", "a.png"}, "unknown command 'gif'"},
        {{"bmp"}, "missing source file"},
        {{"bmp", "a.png", "b.png", "-o", "x.bmp"}, "-o/--output needs exactly one source"},
        {{"bmp", "-o", "x.bmp"}, "missing source file"},
        {{"bmp", "a.png", "-o"}, "option '-o' needs a value"},
        {{"bmp", "--frobnicate", "a.png"}, "unknown option '--frobnicate'"},
        {{"bmp", "--verbose=yes", "a.png"}, "option '--verbose' takes no value"},
        {{"bmp", "-v.png"}, "unknown option '-v.png'"},
        {{"bmp", "a.png", "-j"}, "option '-j' needs a value"},
        {{"bmp", "-j", "0", "a.png"}, "-j/--jobs needs a number from 1 to 64"},
        {{"bmp", "-j65", "a.png"}, "-j/--jobs needs a number from 1 to 64"},
        {{"bmp", "--jobs=two", "a.png"}, "-j/--jobs needs a number from 1 to 64"},
        {{"bmp", "--jobs=", "a.png"}, "-j/--jobs needs a number from 1 to 64"},
        {{"bmp", "--jobs", "-2", "a.png"}, "-j/--jobs needs a number from 1 to 64"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        // Runs inside the folder, so the relative names in the cases refer to the two copies made
        // above.
        const auto result = RunCli(args, dir.Path());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.output, "velmora-cli: " + message + "\nTry 'velmora-cli --help'.\n");
    }
    // Only the two copied images may be there after all the runs. A file left by any one case
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// Each case runs in a fresh folder holding a.png, b.png, x.bmp (8-bit), x.ico,
// empty.gif (a GIF without an image) and a.gif (PNG bytes under another name).
struct CliCase {
    // Shown in the trace when a check fails, since all the cases share one loop.
    const char* name;
    std::vector<std::string> args;
    // 1 when at least one source failed, even if others were converted; 2 is kept for usage
    // errors, which are tested apart.
    int exitCode;
    std::vector<std::string> lines;    // expected output, one line each
    std::vector<std::string> written;  // files that must be new afterwards
    // Runs after the fixture is made and before the folder is recorded, so whatever it adds counts
    // as already there and must not change.
    std::function<void(const fs::path&)> prepare = nullptr;
};

// Sorted because a directory iterator gives entries in no fixed order. Subfolders are listed by
// name but not entered.
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Needs an empty folder, as copy_file throws when the target exists.
void MakeFixture(const fs::path& folder) {
    fs::copy_file(test::TestData("png/pngsuite/basn6a08.png"), folder / "a.png");
    fs::copy_file(test::TestData("png/pngsuite/basn0g08.png"), folder / "b.png");
    fs::copy_file(test::TestData("bmp/bmpsuite/g/pal8.bmp"), folder / "x.bmp");
    fs::copy_file(test::TestData("ico/mozilla/ico-bmp-32bpp/ico-partial-transparent-32bpp.ico"),
                  folder / "x.ico");
    fs::copy_file(test::TestData("gif/gif-test-suite/no-data.gif"), folder / "empty.gif");
    // Must follow the copy of a.png above. The extension disagrees with the content, so a source
    // that is converted under this name was recognised by its bytes.
    fs::copy_file(folder / "a.png", folder / "a.gif");
}

// The source appears as it was typed, even when the output reached it by another spelling, a
// symbolic link or a hard link.
std::string Refusal(const std::string& source) {
    return "velmora-cli: " + source +
           ": the output would replace the source; choose another name with -o";
}

TEST(Cli, SourcesDestinationsAndRefusals) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    // A refusal looks at the whole list of sources: with b.png and b.bmp given, b.png is refused
    // because its output b.bmp is also a source, and b.bmp because it would replace itself. When
    // two sources share an output, the first keeps it: a.png writes a.bmp and a.gif is turned
    // down.
    const std::vector<CliCase> cases = {
        // A shell's *.png: every name is a source, never a destination.
        {"two sources", {"bmp", "a.png", "b.png"}, 0, {}, {"a.bmp", "b.bmp"}},
        {"two icons", {"ico", "a.png", "b.png"}, 0, {}, {"a.ico", "b.ico"}},
        {"output option", {"bmp", "a.png", "-o", "out.png"}, 0, {}, {"out.png"}},
        {"long output option", {"ico", "--output=o.ico", "a.png"}, 0, {}, {"o.ico"}},
        {"options end",
         {"bmp", "--", "-v.png"},
         0,
         {},
         {"-v.bmp"},
         [](const fs::path& d) { fs::copy_file(d / "a.png", d / "-v.png"); }},
        {"bmp onto itself", {"bmp", "x.bmp"}, 1, {Refusal("x.bmp")}, {}},
        {"ico onto itself", {"ico", "x.ico"}, 1, {Refusal("x.ico")}, {}},
        {"output is the source", {"bmp", "a.png", "-o", "a.png"}, 1, {Refusal("a.png")}, {}},
        {"output spelled otherwise",
         {"bmp", "a.png", "-o", "sub/../a.png"},
         1,
         {Refusal("a.png")},
         {},
         [](const fs::path& d) { fs::create_directory(d / "sub"); }},
        {"output links to the source",
         {"webp", "a.png", "-o", "l.webp"},
         1,
         {Refusal("a.png")},
         {},
         [](const fs::path& d) { fs::create_symlink("a.png", d / "l.webp"); }},
        {"output is a hard link",
         {"bmp", "a.png", "-o", "h.bmp"},
         1,
         {Refusal("a.png")},
         {},
         [](const fs::path& d) { fs::create_hard_link(d / "a.png", d / "h.bmp"); }},
        {"output is another source",
         {"bmp", "b.png", "b.bmp"},
         1,
         {Refusal("b.png"), Refusal("b.bmp")},
         {},
         [](const fs::path& d) { fs::copy_file(d / "x.bmp", d / "b.bmp"); }},
        {"two sources, one output",
         {"bmp", "a.png", "a.gif"},
         1,
         {"velmora-cli: a.gif: the output a.bmp is also the output of a.png; choose another "
          "name with -o"},
         {"a.bmp"}},
        // Said before the check that the output would replace it.
        {"missing source named as its output",
         {"bmp", "gone.bmp"},
         1,
         {"velmora-cli: gone.bmp: Unable to open file \"gone.bmp\": No such file or directory"},
         {}},
        {"bmp output choosing no writer",
         {"bmp", "a.png", "-o", "/dev/stdout"},
         1,
         {"velmora-cli: a.png: The output name needs the extension .bmp or .png"},
         {}},
        {"bmp output without extension",
         {"bmp", "a.png", "-o", "noext"},
         1,
         {"velmora-cli: a.png: The output name needs the extension .bmp or .png"},
         {}},
        {"bmp output a folder",
         {"bmp", "a.png", "-o", "sub"},
         1,
         {"velmora-cli: a.png: The output name needs the extension .bmp or .png"},
         {},
         [](const fs::path& d) { fs::create_directory(d / "sub"); }},
        {"bmp output empty",
         {"bmp", "a.png", "-o", ""},
         1,
         {"velmora-cli: a.png: The output name needs the extension .bmp or .png"},
         {}},
        {"empty bmp", {"bmp", "empty.gif"}, 1, {"velmora-cli: empty.gif: The image is empty"}, {}},
        {"empty ico", {"ico", "empty.gif"}, 1, {"velmora-cli: empty.gif: The image is empty"}, {}},
        {"empty webp",
         {"webp", "empty.gif"},
         1,
         {"velmora-cli: empty.gif: The image is empty"},
         {}},
        {"failure does not stop the others",
         {"bmp", "gone.png", "a.png", "b.gif"},
         1,
         {"velmora-cli: gone.png: Unable to open file \"gone.png\": No such file or directory",
          "velmora-cli: b.gif: Unable to open file \"b.gif\": No such file or directory"},
         {"a.bmp"}},
        {"control characters escaped",
         {"bmp", "bad\nname\x1b[31m\t\xc2\x9b.png"},
         1,
         {"velmora-cli: bad\\nname\\x1b[31m\\t\\xc2\\x9b.png: Unable to open file "
          "\"bad\\nname\\x1b[31m\\t\\xc2\\x9b.png\": " +
          std::string(kImpossibleNameError)},
         {}},
    };
    // A new folder for each case keeps the files written by one from being taken for the old files
    // of the next.
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        MakeFixture(dir.Path());
#ifdef _WIN32
        // Wine makes no symbolic links: a case that needs one cannot be set up.
        try {
            if (c.prepare) c.prepare(dir.Path());
        } catch (const fs::filesystem_error& error) {
            std::cout << "not run: " << error.what() << '\n';
            continue;
        }
#else
        if (c.prepare) c.prepare(dir.Path());
#endif
        // Taken after the preparation and before the run; both the names and the bytes recorded
        // here are compared afterwards.
        std::vector<std::string> expectedNames = FolderNames(dir.Path());
        std::vector<std::pair<std::string, std::vector<uint8_t>>> before;
        // Folders have no bytes to read and are skipped. A symbolic link to a file passes the
        // test, so its target's content is compared through it as well.
        for (const std::string& name : expectedNames)
            if (fs::is_regular_file(dir / name))
                before.emplace_back(name, test::ReadFileBytes(dir / name));

        const auto result = RunCli(c.args, dir.Path());
        EXPECT_EQ(result.exitCode, c.exitCode);
        // The whole output must match, line for line and in order. A case without lines must print
        // nothing at all.
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(result.output, expected);
        // No file that was there before may change, whether the run succeeded or failed.
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(test::ReadFileBytes(dir / name), bytes) << name << " changed";
        // The names must now be the old ones plus the expected new ones and nothing else, so a
        // leftover temporary file or a half-written output fails the case too. What the new files
        // contain is not looked at here.
        expectedNames.insert(expectedNames.end(), c.written.begin(), c.written.end());
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(FolderNames(dir.Path()), expectedNames);
    }
}

TEST(Cli, HelpShowsTheIconOptionsWithExampleLists) {
    const std::string help = RunCli({"--help"}).output;
    for (const char* text : {"--sizes LIST", "16,24,32,48,64,256", "16,32,48", "--fit MODE"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(Cli, BadIconOptionsAreUsageErrors) {
    test::TempDir dir;
    // The source does not exist. Getting the option's message instead of one about a missing file
    // shows that the options are checked before any source is opened.
    const std::string source = (dir / "none.png").string(), out = (dir / "x.ico").string();
    // List items are taken literally: a blank after the comma or an empty item is invalid, not
    // skipped. A number such as -4 is understood and then refused for its range, so it gets a
    // different message.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"ico", "--sizes", "16,32,16", source, "-o", out}, "icon size 16 is given twice"},
        {{"ico", "--sizes=0", source, "-o", out}, "icon size 0 is outside 1 to 256"},
        {{"ico", "--sizes", "257", source, "-o", out}, "icon size 257 is outside 1 to 256"},
        {{"ico", "--sizes", "16,,32", source, "-o", out}, "invalid icon size ''"},
        {{"ico", "--sizes", "16, 32", source, "-o", out}, "invalid icon size ' 32'"},
        {{"ico", "--sizes", "", source, "-o", out}, "invalid icon size ''"},
        {{"ico", "--sizes=-4", source, "-o", out}, "icon size -4 is outside 1 to 256"},
        {{"ico", "--fit", "crop", source, "-o", out}, "invalid fit 'crop' (stretch or pad)"},
        {{"ico", source, "--fit"}, "option '--fit' needs a value"},
        {{"bmp", "--sizes", "16", source, "-o", out},
         "option --sizes applies to the ico command only"},
        {{"ico", "--sizesx=16", source, "-o", out}, "unknown option '--sizesx'"},
    };
    for (const auto& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_EQ(result.output,
                  std::string("velmora-cli: ") + c.message + "\nTry 'velmora-cli --help'.\n");
    }
    // One check after the loop covers all the cases, because they name the same output.
    EXPECT_FALSE(std::filesystem::exists(out));
}

#ifndef VELMORA_WITH_SVG
// Without the renderer a drawing, found by its content or its name, is refused in one line.
TEST(Cli, SvgSourcesInABuildWithoutSvgSaySo) {
#ifdef _WIN32
    const std::string message = "SVG drawings are not supported on Windows";
#else
    const std::string message = "SVG drawings are not supported in this build";
#endif
    test::TempDir dir;
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    // The first name has both the extension and the content, the second only the content. The
    // third puts a comment ahead of the svg element, so the element is not the first thing in the
    // file.
    const std::pair<const char*, std::string> sources[] = {
        {"a.svg", svg}, {"drawing", svg}, {"b.svg", "<!-- a comment first -->" + svg}};
    for (const auto& [name, text] : sources)
        test::WriteFileBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
    for (const char* command : {"bmp", "ico"})
        for (const auto& [name, text] : sources) {
            // Both commands get an output ending in .png. The drawing must be refused as such,
            // with this single line and nothing about the output name.
            const auto result = RunCli({command, name, "-o", "out.png"}, dir.Path());
            EXPECT_EQ(result.exitCode, 1) << command << " " << name;
            EXPECT_EQ(result.output, "velmora-cli: " + std::string(name) + ": " + message + "\n");
        }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}
#endif

#ifndef _WIN32
// What a run prints with its temporary names made alike.
std::string WithoutTemporaryNames(std::string text) {
    // The marker is 9 characters long and the 8 after it are overwritten. The minimum keeps the
    // replaced range inside the text when fewer are left. The search goes on one character
    // further, so the same marker is not found again.
    for (size_t at = text.find(".velmora-"); at != std::string::npos;
         at = text.find(".velmora-", at + 1))
        text.replace(at + 9, std::min<size_t>(8, text.size() - at - 9), "XXXXXXXX");
    return text;
}

// Sources run at once end in any order; what is printed (each encoder command
// with -v, each failure) keeps the order of the sources, and the files are those
// of one at a time. The first source, a photo, takes longest.
TEST(Cli, JobsKeepMessagesInSourceOrderAndOutputsAlike) {
    // The encoder has to stand beside the program, because the verbose output compared here
    // consists of its command lines.
    if (!test::HaveTestData() || !fs::exists(fs::path(VELMORA_CLI).parent_path() / "cwebp"))
        GTEST_SKIP() << "no test images or no cwebp beside velmora-cli";
    test::TempDir dir;
    MakeFixture(dir.Path());
    fs::copy_file(test::TestData("png/extra/photo/kodim23.png"), dir / "1-photo.png");
    const std::vector<std::string> sources = {"1-photo.png", "a.png",     "gone.png", "b.png",
                                              "x.ico",       "empty.gif", "a.gif"};
    // Filled by the first run, with one job, and compared with every later run.
    std::string reference;
    std::vector<std::vector<uint8_t>> referenceFiles;
    // Also covers the ways to give the number: joined to the short option, after an equals sign,
    // as a separate word, and not at all.
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{"-j1"}, {"-j2"}, {"--jobs=3"}, {"--jobs", "7"}, {}}) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs.back());
        std::vector<std::string> args = {"webp", "-v"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.insert(args.end(), sources.begin(), sources.end());
        // Four outputs for seven sources: gone.png is missing, empty.gif has no image, and a.gif
        // would write a.webp, which belongs to a.png. These three failures make the exit code 1.
        const std::vector<std::string> outputs = {"1-photo.webp", "a.webp", "b.webp", "x.webp"};
        // Removes the results of the previous round, or a run that wrote nothing would pass with
        // the old files. In the first round there is nothing to remove, which is no error.
        for (const std::string& name : outputs) fs::remove(dir / name);
        const auto result = RunCli(args, dir.Path());
        EXPECT_EQ(result.exitCode, 1);
        std::vector<std::vector<uint8_t>> files;
        for (const std::string& name : outputs) files.push_back(test::ReadFileBytes(dir / name));
        if (reference.empty()) {
            // Temporary names differ from run to run, so they are masked in the reference and in
            // each output compared with it.
            reference = WithoutTemporaryNames(result.output);
            referenceFiles = files;
            continue;
        }
        EXPECT_EQ(WithoutTemporaryNames(result.output), reference);
        EXPECT_EQ(files, referenceFiles);
    }
    // Equal outputs could all be in the same wrong order, so the reference itself is checked: each
    // text must be found after the start of the one before it. The entry with only a line break
    // and a slash stands for the command of x.ico, between b.png and empty.gif.
    size_t at = 0;
    for (const std::string text :
         {" 1-photo.png -o ", " a.png -o ", "\nvelmora-cli: gone.png: Unable to open file",
          " b.png -o ", "\n/", "\nvelmora-cli: empty.gif: The image is empty\n",
          "\nvelmora-cli: a.gif: the output a.webp is also the output of a.png"}) {
        const size_t found = reference.find(text, at);
        EXPECT_NE(found, std::string::npos) << "'" << text << "' in order in\n" << reference;
        // Moves on by one character, not past the whole match, because the line break ending the
        // empty.gif message also begins the text for a.gif. After a miss the position stays, so
        // the remaining texts are still checked.
        at = found == std::string::npos ? at : found + 1;
    }
}

// Runs velmora-cli in `folder` with its standard error on a new terminal and
// returns what reached that terminal.
std::string StandardErrorOnATerminal(const std::vector<std::string>& args, const fs::path& folder) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    // The other end can be opened only after these calls. The text returned on failure cannot be
    // taken for a progress line, so the caller's checks fail and show it.
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no terminal";
    // Held open until the child has it, so the terminal is never without a user.
    const int user = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    // Owns the characters that argv points to, so it must not be changed once the pointers are
    // collected.
    std::vector<std::string> words = {VELMORA_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // Made before the fork, so the child has no string to build and goes straight to its system
    // calls.
    const std::string where = folder.string();
    const pid_t child = fork();
    if (child == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        // Standard output is sent to /dev/null, so only standard error reaches the terminal. _exit
        // leaves without running the exit handlers or flushing the buffers the child shares by
        // copy with the test process.
        if (dup2(user, 2) < 0 || dup2(nowhere, 1) < 0 || chdir(where.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // From here only the child holds this end. If the parent kept it open, the read loop below
    // would wait forever after the child had ended.
    close(user);
    std::string shown;
    char buffer[4096];
    ssize_t got = 0;
    // The read fails (EIO) once no process holds the terminal any more.
    while ((got = read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, size_t(got));
    // Waiting comes after reading: a child that filled the terminal's buffer would block, and a
    // parent waiting first would never empty it.
    waitpid(child, nullptr, 0);
    close(terminal);
    return shown;
}

// A run of more than a second shows a count on a terminal, rewritten in place
// and cleared at the end; --quiet and a standard error that is not a terminal
// show none.
TEST(Cli, ProgressLineOnlyOnATerminal) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    // One job makes the sixteen large images run one after another, so that the run lasts long
    // enough for the count to appear.
    std::vector<std::string> args = {"ico", "-j1"};
    for (int i = 0; i < 16; ++i) {
        args.push_back("p" + std::to_string(i) + ".png");
        // Links give sixteen source names, and so sixteen separate outputs, without copying the
        // photo.
        fs::create_symlink(test::TestData("png/extra/photo/Fantasy_Digital_Painting.png"),
                           dir / args.back());
    }
    const std::string shown = StandardErrorOnATerminal(args, dir.Path());
    EXPECT_TRUE(shown.starts_with("\rvelmora-cli: ")) << shown;
    EXPECT_NE(shown.find(" of 16 done ("), std::string::npos) << shown;
    ASSERT_TRUE(shown.ends_with('\r'));  // the line cleared, the cursor at its start
    // Looks for the carriage return before the final one and then for the first character after it
    // that is not a blank. That must be the final carriage return itself, so the last thing
    // written over the line was blanks only.
    EXPECT_EQ(shown.find_first_not_of(' ', shown.rfind('\r', shown.size() - 2) + 1),
              shown.size() - 1);
    EXPECT_EQ(RunCli(args, dir.Path()).output, "");  // standard error is a pipe here
    // The same terminal run as above with one more option, so the empty result is due to that
    // option alone.
    args.push_back("--quiet");
    EXPECT_EQ(StandardErrorOnATerminal(args, dir.Path()), "");
}
#endif

// Each word comes back whole from a POSIX shell, the whole command on one line.
TEST(Cli, VerboseCommandIsQuotedForAShell) {
    // An empty word needs its quotes or it would vanish from the command. Nothing can be escaped
    // inside single quotes, so for it's the quotes are closed, an escaped quote is added and they
    // are opened again.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.png", "plain-name_1.png"},     {"", "''"},
        {"with blank.png", "'with blank.png'"},       {"it's", "'it'\\''s'"},
        {"$HOME*`x`\\;|&<>!", "'$HOME*`x`\\;|&<>!'"}, {"two\nlines", "'two\nlines'"},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(ShellQuoted(word), quoted);
        // Where no shell result is available only the text comparison above counts. printf with %s
        // adds no line break and leaves backslashes in the word alone, so the output can be
        // compared exactly.
        if (const auto echoed = test::RunShell("printf '%s' " + ShellQuoted(word))) {
            EXPECT_EQ(echoed->output, word);
        }
    }
    // Each word is quoted on its own and only where needed: the path with a blank and the name
    // with a quote are, -q and 100 are not.
    EXPECT_EQ(ShellCommandLine({"/opt/my tools/cwebp", "-q", "100", "it's.png"}),
              "'/opt/my tools/cwebp' -q 100 'it'\\''s.png'");
}

}  // namespace
}  // namespace velmora
