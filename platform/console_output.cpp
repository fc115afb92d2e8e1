#include "platform/console_output.h"

#include <algorithm>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/windows_text.h"
#endif

namespace velmora {

size_t CompleteUtf8Length(std::string_view text) {
    // A character is at most four bytes: only the last three can be its unfinished start.
    for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
        const auto byte = uint8_t(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                              : byte >= 0xE0 && byte <= 0xEF ? 3
                              : byte >= 0xC2 && byte <= 0xDF ? 2
                                                             : 1;
        return length > back ? text.size() - back : text.size();
    }
    return text.size();
}

#ifdef _WIN32
namespace {

bool LeadsSomewhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Collects a stream's UTF-8 and writes it to the console as UTF-16 on each
// flush, keeping back a character whose bytes have not all come yet. While it
// lives it is the stream's buffer; it gives the stream its own back at the end.
class ConsoleBuffer : public std::streambuf {
public:
    ConsoleBuffer(std::ostream& stream, HANDLE console)
        : stream_(stream), console_(console), original_(stream.rdbuf(this)) {}
    ~ConsoleBuffer() override {
        Write(pending_.size());
        stream_.rdbuf(original_);
    }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
        pending_ += traits_type::to_char_type(c);
        WriteWhenFull();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, size_t(count));
        WriteWhenFull();
        return count;
    }

    int sync() override { return Write(CompleteUtf8Length(pending_)) ? 0 : -1; }

private:
    static constexpr size_t kFullAt = 4096;

    void WriteWhenFull() {
        if (pending_.size() >= kFullAt) Write(CompleteUtf8Length(pending_));
    }

    bool Write(size_t bytes) {
        const std::wstring wide = Widen(pending_.substr(0, bytes));
        pending_.erase(0, bytes);
        for (size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const auto part = DWORD(std::min<size_t>(wide.size() - done, 16384));
            if (!WriteConsoleW(console_, wide.data() + done, part, &written, nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }

    std::ostream& stream_;
    HANDLE console_;
    std::streambuf* original_;
    std::string pending_;
};

HANDLE ConsoleOf(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle
                                                                                     : nullptr;
}

}  // namespace

void UseParentConsoleForOutput() {
    const bool output = LeadsSomewhere(STD_OUTPUT_HANDLE);
    const bool error = LeadsSomewhere(STD_ERROR_HANDLE);
    if ((output && error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* reopened = nullptr;
    if (!output) freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (!error) freopen_s(&reopened, "CONOUT$", "w", stderr);
}

void WriteUnicodeToConsoles() {
    // Static, so they outlive every write of the run; each hands its stream's
    // own buffer back before the streams are flushed for the last time.
    if (HANDLE console = ConsoleOf(STD_OUTPUT_HANDLE))
        static ConsoleBuffer output(std::cout, console);
    if (HANDLE console = ConsoleOf(STD_ERROR_HANDLE))
        static ConsoleBuffer error(std::cerr, console);
}
#else
void UseParentConsoleForOutput() {}
void WriteUnicodeToConsoles() {}
#endif

}  // namespace velmora
