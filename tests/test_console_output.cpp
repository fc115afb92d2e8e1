// Text for a console: whole characters only, and on Windows UTF-16 through the console's API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/console_output.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora {
namespace {

TEST(ConsoleOutput, CompleteUtf8LengthKeepsBackAnUnfinishedCharacter) {
    const struct {
        std::string_view text;
        size_t complete;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Stra\303\237e", 7},
        {"Stra\xc3", 4},           // the first of two bytes
        {"a\xe2\x82\xac", 4},      // a whole euro sign
        {"a\xe2\x82", 1},          // two of its three bytes
        {"a\xf0\x9f\x96\xbc", 5},  // a whole emoji
        {"a\xf0\x9f\x96", 1},      // three of its four
        {"a\xf0", 1},
        // Bytes no character can start with are never waited for.
        {"a\x80", 2},
        {"a\x80\x80\x80\x80", 5},
        {"a\xff", 2},
        {"a\xc0", 2},
        {"a\xc3\x9f\x9f", 4},  // a continuation too many
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompleteUtf8Length(c.text), c.complete) << testing::PrintToString(c.text);
}

#ifdef _WIN32

// The characters on the console's screen from its first cell.
std::wstring ScreenText(HANDLE console, size_t length) {
    std::wstring text(length, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), DWORD(length), {0, 0}, &read);
    text.resize(read);
    return text;
}

// Wine gives a program a console only on a terminal (the test is run so once
// more); the text goes to a screen buffer of its own, which can be read back.
// The streams stay on it for the rest of the run.
TEST(ConsoleOutput, StandardStreamsWriteEveryCharacterToAConsole) {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        // Set for the run on a terminal, where a skip would hide a missing console.
        ASSERT_EQ(std::getenv("VELMORA_REQUIRE_CONSOLE"), nullptr) << "no console";
        GTEST_SKIP() << "not started on a console";
    }
    HANDLE console =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    // Not the code page of any of these characters: the text must not pass through it.
    SetConsoleOutputCP(437);
    SetStdHandle(STD_OUTPUT_HANDLE, console);
    SetStdHandle(STD_ERROR_HANDLE, console);
    WriteUnicodeToConsoles();
    // A flush between the bytes of one character shows it once it is whole.
    const std::string euro = "\xe2\x82\xac";
    std::cout << "Stra\303\237e " << euro.substr(0, 1) << std::flush;
    EXPECT_EQ(ScreenText(console, 8), L"Stra\u00dfe  ");  // the eighth cell still blank
    std::cout << euro.substr(1) << std::flush;
    std::cerr << " \xc3\x9cmlaut \xce\xa9";
    EXPECT_EQ(ScreenText(console, 17), L"Stra\u00dfe \u20ac \u00dcmlaut \u03a9");
}

#endif

}  // namespace
}  // namespace velmora
