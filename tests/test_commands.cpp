#include "convert/commands.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace velmora {
namespace {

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

}  // namespace
}  // namespace velmora
