// range_notation.h - reads code lists written as the hardware sheets write them, so tests state
// the expected phy and element codes in that same notation:
//   "0-7: 0; 8-11: 1; 16-27: 7, 8, 9, 68, 10, 11, 12, 69, 13, 14, 15, 16; 28-31: 7 to 10 ascending"
// A range followed by one code gives it to every entry; by a list, one code per entry in order;
// by "x to y ascending", the codes x..y in order.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talvtest {

inline std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

inline std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(trim(part));
    return parts;
}

// The codes of entries 0..count-1; a malformed text or an entry left out fails the test.
inline std::vector<int> parse_ranges(const std::string &text, int count) {
    std::vector<int> codes(static_cast<size_t>(count), 0);
    std::vector<bool> given(static_cast<size_t>(count), false);
    for (const std::string &segment : split(text, ';')) {
        size_t colon = segment.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << "no ':' in \"" << segment << "\"";
            continue;
        }
        std::string range = trim(segment.substr(0, colon));
        std::string spec = trim(segment.substr(colon + 1));
        size_t dash = range.find('-');
        int first = std::stoi(range.substr(0, dash));
        int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
        std::vector<int> values;
        size_t to = spec.find(" to ");
        if (to != std::string::npos && spec.find("ascending") != std::string::npos) {
            int from = std::stoi(spec.substr(0, to));
            int upto = std::stoi(spec.substr(to + 4));
            for (int v = from; v <= upto; ++v) values.push_back(v);
        } else {
            for (const std::string &v : split(spec, ',')) values.push_back(std::stoi(v));
            if (values.size() == 1) values.assign(static_cast<size_t>(last - first + 1), values[0]);
        }
        if (static_cast<int>(values.size()) != last - first + 1) {
            ADD_FAILURE() << "\"" << segment << "\": " << values.size() << " codes for " << last - first + 1
                          << " entries";
            continue;
        }
        for (int i = first; i <= last; ++i) {
            if (i < 0 || i >= count || given[static_cast<size_t>(i)]) {
                ADD_FAILURE() << "entry " << i << " out of range or given twice in \"" << text << "\"";
                continue;
            }
            codes[static_cast<size_t>(i)] = values[static_cast<size_t>(i - first)];
            given[static_cast<size_t>(i)] = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!given[static_cast<size_t>(i)]) ADD_FAILURE() << "entry " << i << " not given in \"" << text << "\"";
    }
    return codes;
}

// "1, 2, 2" as numbers.
inline std::vector<int> parse_list(const std::string &text) {
    std::vector<int> values;
    for (const std::string &v : split(text, ',')) values.push_back(std::stoi(v));
    return values;
}

// Sets the platform error state to a value no library call sets, to see whether a call set one.
inline constexpr int kUntouchedError = 0x7E57;

}  // namespace talvtest
