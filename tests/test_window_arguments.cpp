#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app/window_arguments.h"
#include "platform/version.h"

namespace velmora {
namespace {

using Action = WindowArguments::Action;

TEST(WindowArguments, FileHelpVersionAndMistakes) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string fileName;
    } cases[] = {
        {{}, Action::OpenWindow, ""},
        {{"photo.png"}, Action::OpenWindow, "photo.png"},
        {{"--", "-odd name.png"}, Action::OpenWindow, "-odd name.png"},
        {{"--help"}, Action::ShowHelp, ""},
        {{"a.png", "-h"}, Action::ShowHelp, ""},
        {{"--bogus", "--help"}, Action::ShowHelp, ""},
        {{"--version"}, Action::ShowVersion, ""},
        {{"-V", "a.png", "b.png"}, Action::ShowVersion, ""},
        {{"--", "--help"}, Action::OpenWindow, "--help"},
        {{"--bogus"}, Action::UsageError, ""},
        // A file manager's "open with" may pass several: the first is opened here.
        {{"a.png", "b.png", "c.png"}, Action::OpenWindow, "a.png"},
    };
    for (const Case& c : cases) {
        const WindowArguments parsed = ParseWindowArguments(c.arguments);
        const std::string shown = testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.action, c.action) << shown;
        EXPECT_EQ(parsed.fileName, c.fileName) << shown;
        EXPECT_EQ(parsed.error.empty(), c.action != Action::UsageError) << shown;
    }
    // Explorer's "Convert with Velmora" names one file per start.
    const WindowArguments convert = ParseWindowArguments({"--convert", "C:\\a b.png"});
    EXPECT_EQ(convert.action, Action::OpenWindow);
    EXPECT_TRUE(convert.convert);
    EXPECT_EQ(convert.fileNames, std::vector<std::string>{"C:\\a b.png"});
    EXPECT_FALSE(ParseWindowArguments({"--", "--convert"}).convert);
    // All of several go to the batch window.
    EXPECT_EQ(ParseWindowArguments({"a.png", "--", "-b.png"}).fileNames,
              (std::vector<std::string>{"a.png", "-b.png"}));
}

struct ProgramRun {
    int exitCode;
    QString output;
};

ProgramRun RunWindowProgram(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(VELMORA_WINDOW, arguments);
    process.waitForFinished(30000);
    // Windows writes text with CRLF line ends.
    return {process.exitCode(), QString::fromUtf8(process.readAll()).replace("\r\n", "\n")};
}

// Users ask a program for its help and version from any terminal, display or not.
TEST(WindowProgram, AnswersHelpAndVersionWithoutADisplay) {
    const ProgramRun version = RunWindowProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, QString("velmora ") + ProgramVersion() + "\n");

    const ProgramRun help = RunWindowProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith("Usage: velmora [FILE...]")) << help.output.toStdString();

#ifndef _WIN32
    // Without a display the hint names the program by its full path (Windows
    // always has a desktop).
    const ProgramRun window = RunWindowProgram({});
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_TRUE(window.output.contains(QString("xvfb-run -a ") + VELMORA_WINDOW))
        << window.output.toStdString();
#endif
}

}  // namespace
}  // namespace velmora
