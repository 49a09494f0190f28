#include "platform/command_line.hpp"

namespace morvanta {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes: n literal ones and one that makes the quote literal.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote backslashes must be doubled or they would escape it.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line;
    if (program.find_first_of(" \t") != std::string_view::npos) {
        line.append(1, '"').append(program).append(1, '"');
    } else {
        line.append(program);
    }
    for (const auto& argument : args) {
        line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    // The program name: up to the next quote when it starts with one, else up to a blank.
    if (at < line.size() && line[at] == '"') {
        const std::size_t closing = line.find('"', at + 1);
        at = closing == std::string_view::npos ? line.size() : closing + 1;
    }
    while (at < line.size() && !is_blank(line[at])) {
        ++at;
    }
    std::vector<std::string> arguments;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            return arguments;
        }
        std::string argument;
        bool quoted = false;
        for (; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
            if (line[at] == '"') {
                quoted = !quoted;
            } else {
                argument += line[at];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

} // namespace morvanta
