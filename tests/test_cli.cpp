#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace velmora {
namespace {

using test::RunCli;

TEST(Cli, HelpAndVersion) {
    auto help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("velmora-cli COMMAND SRC [DST]"), std::string::npos);
    auto version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "velmora-cli 1.1.3.2\n");
}

TEST(Cli, UsageErrorsExitWithTwo) {
    EXPECT_EQ(RunCli({}).exitCode, 2);
    EXPECT_EQ(RunCli({"gif", "a.png"}).exitCode, 2);
    EXPECT_EQ(RunCli({"bmp"}).exitCode, 2);
}

TEST(Cli, HelpShowsTheIconOptionsWithExampleLists) {
    const std::string help = RunCli({"--help"}).output;
    for (const char* text : {"--sizes LIST", "16,24,32,48,64,256", "16,32,48", "--fit MODE"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(Cli, BadIconOptionsAreUsageErrors) {
    test::TempDir dir;
    const std::string source = (dir / "none.png").string(), out = (dir / "x.ico").string();
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"ico", "--sizes", "16,32,16", source, out}, "icon size 16 is given twice"},
        {{"ico", "--sizes=0", source, out}, "icon size 0 is outside 1 to 256"},
        {{"ico", "--sizes", "257", source, out}, "icon size 257 is outside 1 to 256"},
        {{"ico", "--sizes", "16,,32", source, out}, "invalid icon size ''"},
        {{"ico", "--sizes", "16, 32", source, out}, "invalid icon size ' 32'"},
        {{"ico", "--sizes", "", source, out}, "invalid icon size ''"},
        {{"ico", "--sizes=-4", source, out}, "icon size -4 is outside 1 to 256"},
        {{"ico", "--fit", "crop", source, out}, "invalid fit 'crop' (stretch or pad)"},
        {{"ico", source, "--fit"}, "option --fit needs a value"},
        {{"bmp", "--sizes", "16", source, out}, "option --sizes applies to the ico command only"},
        {{"ico", "--sizesx=16", source, out}, "unknown option '--sizesx'"},
    };
    for (const auto& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_EQ(result.output,
                  std::string("velmora-cli: ") + c.message + "\nTry 'velmora-cli --help'.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Cli, FailedSourceIsReportedAndOthersStillRun) {
    test::TempDir dir;
    const std::string missing = (dir / "missing.png").string();
    auto result = RunCli({"bmp", missing, missing, missing});
    EXPECT_EQ(result.exitCode, 1);
    const std::string line = "velmora-cli: " + missing + ": Unable to open file \"" + missing +
                             "\": No such file or directory\n";
    EXPECT_EQ(result.output, line + line + line);
}

}  // namespace
}  // namespace velmora
