#ifndef _WIN32

#include "platform/console.hpp"
#include "platform/interrupt_posix.hpp"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <sys/ioctl.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace morvanta {

void prepare_console() {
    // A reader that goes away (`morvanta dir | head`) must not kill the batch half-way through a
    // file: writes to the closed pipe then simply fail and the conversions go on.
    std::ignore = std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // POSIX arguments are bytes; file names on these systems are taken to be UTF-8 already.
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return arguments;
}

bool output_is_interactive_console() {
    return ::isatty(STDOUT_FILENO) != 0;
}

std::size_t console_columns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void erase_console_line(std::ostream& out) {
    out << "\r\x1b[K"; // back to the start, then erase to the end of the line
}

bool wait_for_key_press(std::string_view prompt) {
    termios original{};
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &original) != 0) {
        return false;
    }
    // Without canonical mode a read returns as soon as one byte arrives, so any key ends the wait;
    // without echo the key does not show. Signals stay on: Ctrl+C still interrupts.
    termios single_key = original;
    single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    single_key.c_cc[VMIN] = 1;
    single_key.c_cc[VTIME] = 0;
    const TerminalRestoredOnInterrupt restored_on_interrupt(STDIN_FILENO, original);
    // TCSAFLUSH drops what was typed while the batch ran: only a key pressed after the prompt
    // closes the window.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &single_key) != 0) {
        return false;
    }
    std::cout << prompt << std::flush;
    char key = 0;
    // End of input or an error ends the wait as a key does.
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    // Flushing again drops the rest of a key's escape sequence (arrows, function keys) instead of
    // leaving it for the shell.
    std::ignore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &original);
    std::cout << '\n' << std::flush;
    return true;
}

} // namespace morvanta

#endif
