#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "convert/commands.h"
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

TEST(ConvertToBmp, OutputWithoutWriterIsRefusedBeforeThePixelsAreDecoded) {
    if (!test::HaveTestData()) GTEST_SKIP() << "no test images";
    test::TempDir dir;
    // The signature and the header chunk: the pixels would fail to decode.
    std::vector<uint8_t> png = test::ReadFileBytes(test::TestData("png/pngsuite/basn6a08.png"));
    png.resize(33);
    const std::string source = (dir / "cut.png").string();
    test::WriteFileBytes(source, png);
    for (const std::string& name : {(dir / "out").string(), (dir / "out.gif").string(),
                                    dir.Path().string(), std::string("/dev/stdout")})
        EXPECT_EQ(test::MessageOf([&] { ConvertToBmp(source, name); }),
                  "The output name needs the extension .bmp or .png")
            << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace velmora
