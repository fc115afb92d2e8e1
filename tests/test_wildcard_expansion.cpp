// Names with "*" and "?" as a Windows program receives them from cmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wildcard_expansion.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(WildcardExpansion, MatchesInTheFolderSortedAndSpelledAsGiven) {
    test::TempDir dir;
    for (const char* name :
         {"b.png", "A.png", "c d.png", "Stra\303\237e.png", "x.PNG", "notes.txt", "sub/e.png"}) {
        fs::create_directories((dir / PathOf(name)).parent_path());
        test::WriteFileBytes(dir / PathOf(name), {'x'});
    }
    const std::string in = Utf8(dir.Path()) + "\\";
    std::string forward = in;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    } cases[] = {
        // Letters without regard to case, as the system matches them.
        {{in + "*.png"},
         {in + "A.png", in + "b.png", in + "c d.png", in + "Stra\303\237e.png", in + "x.PNG"}},
        {{in + "?.png"}, {in + "A.png", in + "b.png", in + "x.PNG"}},
        // One "?" is one letter, wherever it lies outside ASCII.
        {{in + "Stra?e.*"}, {in + "Stra\303\237e.png"}},
        // Folders match too; "." and ".." never.
        {{in + "s*"}, {in + "Stra\303\237e.png", in + "sub"}},
        {{in + "sub\\*"}, {in + "sub\\e.png"}},
        {{forward + "sub/*.png"}, {forward + "sub/e.png"}},
        // Each name on its own, in the order given; one that matches nothing stays.
        {{in + "*.txt", "plain.png", in + "*.gif", in + "b.png"},
         {in + "notes.txt", "plain.png", in + "*.gif", in + "b.png"}},
        {{in + "nowhere\\*.png"}, {in + "nowhere\\*.png"}},
        // A long-path prefix holds no wildcard: the name stays as it is spelled.
        {{"\\\\?\\" + in + "B.PNG"}, {"\\\\?\\" + in + "B.PNG"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandWildcards(c.names), c.expected) << c.names[0];
}

#else

// The shell has expanded them: a "*" left in a name is part of the name.
TEST(WildcardExpansion, LeavesNamesToTheShell) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "a.png", {'x'});
    const std::vector<std::string> names = {Utf8(dir / "*.png"), "?.png"};
    EXPECT_EQ(ExpandWildcards(names), names);
}

#endif

}  // namespace
}  // namespace velmora
