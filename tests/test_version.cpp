/*
 * Checks the version and product name the executable carries, and how a store's four parts become
 * text.
 */
#include <gtest/gtest.h>

#include "platform/version.h"

namespace velmora {
namespace {

TEST(FileVersion, ReadsTheBuildsVersionStore) {
    ASSERT_NE(ExecutableVersionStore(), nullptr);
    EXPECT_EQ(GetFileVersionText(), "1.1.3.2");
    EXPECT_EQ(std::string(ExecutableVersionStore()->productName), "Velmora");
}

TEST(FileVersion, FormatsUnsignedPartsAndAMissingStoreAsEmpty) {
    VersionStore store = *ExecutableVersionStore();
    // 65535 and 32768 would come out negative if read as signed 16-bit parts.
    store.fileVersion = {65535, 0, 32768, 7};
    EXPECT_EQ(FormatFileVersion(&store), "65535.0.32768.7");
    EXPECT_EQ(FormatFileVersion(nullptr), "");
}

}  // namespace
}  // namespace velmora
