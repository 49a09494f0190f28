#ifdef _WIN32

#include "platform/console.hpp"

#include "platform/command_line.hpp"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <tuple>

namespace morvanta {

namespace {

std::string utf8_from_wide(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1)); // the terminating NUL
    return utf8;
}

// How many bytes at the end of text form the start of a UTF-8 sequence that is not complete
// yet; they wait for the next write so that a character is never split between two calls.
std::size_t incomplete_tail(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0U) == 0x80U) {
            continue; // a continuation byte: look further back for the lead byte
        }
        std::size_t needed = 1;
        if ((byte & 0xE0U) == 0xC0U) {
            needed = 2;
        } else if ((byte & 0xF0U) == 0xE0U) {
            needed = 3;
        } else if ((byte & 0xF8U) == 0xF0U) {
            needed = 4;
        }
        return needed > back ? back : 0;
    }
    return 0;
}

// Writes std::cout's UTF-8 to a real console with WriteConsoleW: the C runtime's byte output
// garbles non-ASCII characters there even after SetConsoleOutputCP(CP_UTF8).
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
        }
        const char c = traits_type::to_char_type(ch);
        pending_.push_back(c);
        if (c == '\n' || pending_.size() >= flush_size) {
            write_complete_characters();
        }
        return ch;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::string_view piece(text, static_cast<std::size_t>(count));
        pending_.append(piece);
        if (piece.find('\n') != std::string_view::npos || pending_.size() >= flush_size) {
            write_complete_characters();
        }
        return count;
    }

    int sync() override { return write_complete_characters() ? 0 : -1; }

  private:
    static constexpr std::size_t flush_size = 4096;

    bool write_complete_characters() {
        const std::size_t keep = incomplete_tail(pending_);
        const auto ready = static_cast<int>(pending_.size() - keep);
        if (ready == 0) {
            return true;
        }
        // Invalid bytes become U+FFFD rather than failing the whole write.
        const int wide_length = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), ready, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), ready, wide.data(), wide_length);
        pending_.erase(0, static_cast<std::size_t>(ready));

        const wchar_t* next = wide.data();
        auto left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (WriteConsoleW(console_, next, left, &written, nullptr) == 0 || written == 0) {
                return false;
            }
            next += written;
            left -= written;
        }
        return true;
    }

    HANDLE console_;
    std::string pending_;
};

// Keys that only change what another key means; "press any key" waits for a real one, as
// cmd's pause does.
bool is_modifier_key(WORD virtual_key) {
    switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// Writes text on the console window itself. For a prompt while standard output goes to a file
// or a pipe: the program would otherwise wait for a key with nothing on the screen saying so.
void write_on_console_window(std::string_view text) {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    const auto length = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(0, wide_length)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), wide_length);
    DWORD written = 0;
    std::ignore =
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    CloseHandle(console);
}

} // namespace

void prepare_console() {
    // The console's code page is left alone (it outlives this program in a cmd.exe window):
    // WriteConsoleW does not depend on it.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &mode) != 0) {
        std::cout.flush();
        // Never destroyed: std::cout is flushed after static destructors have run.
        static auto* const console_buffer = new ConsoleBuffer(output);
        std::cout.rdbuf(console_buffer);
    } else {
        // Redirected: the same UTF-8 bytes and bare line feeds as on every other platform.
        std::ignore = _setmode(_fileno(stdout), _O_BINARY);
    }
}

std::vector<std::string> utf8_arguments(int /*argc*/, char** /*argv*/) {
    // argv holds the ANSI code page's version of the arguments, which loses characters outside
    // it, and splits them by the C runtime's rules, which take the backslash that cmd's
    // completion puts at the end of a quoted folder for an escaped quote; the wide command line
    // has every character, split here as cmd users write it.
    return split_windows_command_line(utf8_from_wide(GetCommandLineW()));
}

bool output_is_interactive_console() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output != INVALID_HANDLE_VALUE && output != nullptr &&
           GetConsoleMode(output, &mode) != 0;
}

std::size_t console_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
        return 0;
    }
    return static_cast<std::size_t>(std::max(0, info.srWindow.Right - info.srWindow.Left + 1));
}

void erase_console_line(std::ostream& out) {
    out.flush(); // what is written lands before the line is blanked
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output, &info) == 0) {
        out << '\r';
        return;
    }
    const COORD line_start{0, info.dwCursorPosition.Y};
    DWORD written = 0;
    std::ignore = FillConsoleOutputCharacterW(output, L' ', static_cast<DWORD>(info.dwSize.X),
                                              line_start, &written);
    std::ignore = SetConsoleCursorPosition(output, line_start);
}

bool wait_for_key_press(std::string_view prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || GetConsoleMode(input, &mode) == 0) {
        return false;
    }
    // Drops what was typed while the batch ran: only a key pressed after the prompt closes the
    // window.
    std::ignore = FlushConsoleInputBuffer(input);
    std::cout << prompt << std::flush;
    const bool output_elsewhere = !output_is_interactive_console();
    if (output_elsewhere) {
        write_on_console_window(prompt);
    }
    // Console input events come whatever the line-input mode is, so the mode is left alone.
    // Ctrl+C is no event here: it ends the program through the console as before.
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputW(input, &record, 1, &count) == 0 || count == 0) {
            break; // the console is gone: nothing is left to wait for
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != FALSE &&
            !is_modifier_key(record.Event.KeyEvent.wVirtualKeyCode)) {
            break;
        }
    }
    std::cout << '\n' << std::flush;
    if (output_elsewhere) {
        write_on_console_window("\n");
    }
    return true;
}

} // namespace morvanta

#endif // _WIN32
