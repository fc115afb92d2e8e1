/*
 * Checks that FileIdentity and SameFile agree on which paths name one file. A temporary folder
 * supplies existing files, missing names, a detour through a subfolder and a hard link, and each
 * pair is compared directly, by equality and by lookup in a set.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/test_support.h"

namespace velmora {
namespace {

// FileIdentity matches names as SameFile does, so a set of identities finds
// the same clashes as comparing every pair.
TEST(FileIdentity, EqualExactlyWhereSameFileIs) {
    test::TempDir dir;
    const std::string folder = dir.Path().string();
    test::WriteFileBytes(dir / "a.png", {1});
    test::WriteFileBytes(dir / "b.png", {1});
    std::filesystem::create_directory(dir / "sub");
    // The error code keeps a file system without hard links from throwing; the last case then
    // expects two different files.
    std::error_code noHardLinks;
    std::filesystem::create_hard_link(dir / "a.png", dir / "hard.png", noHardLinks);
    struct Case {
        std::string first, second;
        bool same;
    } cases[] = {
        {folder + "/a.png", folder + "/./sub/../a.png", true},
        {folder + "/a.png", folder + "/b.png", false},
        {folder + "/missing.ico", folder + "/sub/../missing.ico", true},
        {folder + "/missing.ico", folder + "/other.ico", false},
        {folder + "/a.png", folder + "/missing.png", false},
        {folder + "/a.png", folder + "/hard.png", !noHardLinks},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameFile(c.first, c.second), c.same) << c.first << " " << c.second;
        EXPECT_EQ(FileIdentity(c.first) == FileIdentity(c.second), c.same) << c.first;
        // A set finds its elements by ordering, so this also needs the ordering to treat equal
        // identities as equivalent.
        const std::set<FileIdentity> names{FileIdentity(c.first)};
        EXPECT_EQ(names.contains(FileIdentity(c.second)), c.same) << c.second;
    }
}

}  // namespace
}  // namespace velmora
