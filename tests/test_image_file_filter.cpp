#include <gtest/gtest.h>

#include "convert/image_file_filter.h"

namespace velmora {
namespace {

TEST(ImageFileFilter, AcceptsOnlyTheImageExtensionsFoldingAsciiCase) {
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
        {"photo.webp", true},
        {"Logo.SVG", true},
        {"logo.svgz", false},
        {"photo.cur", false},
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

}  // namespace
}  // namespace velmora
