/*
 * Opens libraries by file name and looks up symbols in them, once with a name that does not exist
 * and once with a library that comes with the system. The lookup test is built only on Linux and
 * Windows, the platforms that define a library name for it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/shared_library.h"

namespace velmora {
namespace {

#if defined(__linux__)
constexpr const char* kSystemLibrary = "libm.so.6";
#elif defined(_WIN32)
constexpr const char* kSystemLibrary = "kernel32.dll";
#endif

TEST(SharedLibrary, MissingLibraryIsClosedWithAReason) {
    const SharedLibrary library("libvelmora-none.so.9");
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.Error().empty());
    EXPECT_EQ(library.Symbol("anything"), nullptr);
}

#if defined(__linux__) || defined(_WIN32)
TEST(SharedLibrary, FindsFunctionsByName) {
    const SharedLibrary library(kSystemLibrary);
    ASSERT_TRUE(library.IsOpen()) << library.Error();
#if defined(__linux__)
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(library.Find("cos", cosine));
    // The cosine of 0 is exactly 1, so no tolerance is needed.
    EXPECT_EQ(cosine(0.0), 1.0);
#else
    EXPECT_NE(library.Symbol("GetTickCount"), nullptr);
#endif
    EXPECT_EQ(library.Symbol("no_such_function_anywhere"), nullptr);
}
#endif

}  // namespace
}  // namespace velmora
