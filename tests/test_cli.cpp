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
