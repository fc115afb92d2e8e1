/*
 * Checks the file-name filter behind dropped images and the text shown when a drop is refused. One
 * test runs a table of names through HasImageExtension, with the webp and svg rows switched by
 * build macros; the other holds DropRejectedMessage against the kImageExtensions and
 * kImageFileKinds tables.
 */
#include <gtest/gtest.h>

#include "convert/image_file_filter.h"

namespace velmora {
namespace {

TEST(ImageFileFilter, AcceptsOnlyTheImageExtensionsFoldingAsciiCase) {
    // The literal with the bytes C4 B0 is split before "co" because a hex escape takes in every
    // hex digit that follows, and c is one.
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"/home/a/photo.png", true},
        {"photo.PNG", true},
        {"C:\\pics\\Logo.JpEg", true},
        {"a.jpg", true},
        {"a.bmp", true},
        {"a.gif", true},
        {"a.ico", true},
        {"photo.tiff", false},
#ifdef VELMORA_WITH_WEBP
        {"photo.webp", true},
#else
        {"photo.webp", false},
#endif
#ifdef VELMORA_WITH_SVG
        {"Logo.SVG", true},
#else
        {"Logo.SVG", false},
#endif
        {"logo.svgz", false},
        {"pointer.CUR", true},
        {"noextension", false},
        {".png", false},  // a leading dot starts a name, not an extension
        {"/home/a/.png", false},
        {"C:\\x\\.png", false},
        {"dir.png/file", false},  // the extension comes from the last component only
        {"dir.png\\file", false},
        {"a.png/", false},
        {"a.png.", false},
        {"a.png ", false},
        {"a.p\xC3\x91g", false},  // no folding beyond ASCII
        {"a.\xC4\xB0"
         "co",
         false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageFileFilter.HasImageExtension(c.name), c.accepted) << '"' << c.name << '"';
}

// The refusal names every extension a drop takes, and each is one the program reads.
TEST(ImageFileFilter, RefusalListsEveryAcceptedExtension) {
    const std::string message = DropRejectedMessage();
    std::string kinds;
    // The added space ends the last entry of each kind too, so searching for an extension plus a
    // space matches only up to an entry's end.
    for (const ImageFileKind& kind : kImageFileKinds) kinds += std::string(kind.extensions) + " ";
    for (std::string_view extension : kImageExtensions) {
        const size_t at = message.find(std::string(extension));
        // Must stop the test here, since the next check uses the position as an index.
        ASSERT_NE(at, std::string::npos) << extension;
        EXPECT_TRUE(message[at + extension.size()] == ' ' || message[at + extension.size()] == ']');
        EXPECT_NE(kinds.find(std::string(extension) + " "), std::string::npos) << extension;
    }
    EXPECT_TRUE(message.starts_with("Only image with [.bmp .jpg .jpeg .png .gif .ico .cur"))
        << message;
    EXPECT_TRUE(message.ends_with("] file allow!")) << message;
}

}  // namespace
}  // namespace velmora
