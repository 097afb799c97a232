// log_match.h - checks on the log lines of one source unit.
#pragma once

#include <regex>
#include <string>

namespace discoverytest {

// Escapes `text` for use inside a regular expression.
inline std::string regex_escape(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// True when `log` holds a line "<priority> unit:LINE text" (text exactly, to the end of the line).
inline bool has_line(const std::string &log, const std::string &unit, const std::string &text, int priority = 3) {
    std::regex line("(^|\n)<" + std::to_string(priority) + "> " + regex_escape(unit) + ":[0-9]+ " + regex_escape(text) +
                    "(\n|$)");
    return std::regex_search(log, line);
}

}  // namespace discoverytest
