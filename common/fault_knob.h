// fault_knob.h - the virtual appliance's fault knobs, written into its device and state files as
// `key=value` lines: "fail.<call>=1" makes every use of the call fail, "fail.<call>=N" (N > 1)
// every use from the N-th on, counted in "uses.<call>". Only the stand-ins and the library's test
// seams read them, and only on a virtual appliance.
#pragma once

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <string_view>

namespace talv::fault {

inline constexpr std::string_view kFailPrefix = "fail.";
inline constexpr std::string_view kUsesPrefix = "uses.";

// Parses a whole decimal int (blanks around it allowed). A NUL byte (a damaged file) is not a
// blank: the digits before it are not the whole value.
inline bool parse_int(std::string_view text, int *out) {
    char tmp[32];
    if (text.size() >= sizeof tmp || text.find('\0') != std::string_view::npos) return false;
    if (!text.empty()) memcpy(tmp, text.data(), text.size());
    tmp[text.size()] = '\0';
    errno = 0;
    char *end = nullptr;
    long v = strtol(tmp, &end, 10);
    if (end == tmp || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

// Writes "<prefix><call>" (a knob key) into `out`; false when it does not fit.
inline bool key(char *out, std::size_t size, std::string_view prefix, const char *call) {
    std::size_t n = strlen(call);
    if (prefix.size() + n >= size) return false;
    memcpy(out, prefix.data(), prefix.size());
    memcpy(out + prefix.size(), call, n + 1);
    return true;
}

// Whether the line `key=value` (split at its first "=") is the fail knob of `call`; its use
// number in *from (1: every use).
inline bool is_fail_knob(std::string_view lineKey, std::string_view value, std::string_view call, int *from) {
    // Views are cut by hand: the library is built without exceptions.
    if (!lineKey.starts_with(kFailPrefix)) return false;
    lineKey.remove_prefix(kFailPrefix.size());
    return lineKey == call && parse_int(value, from);
}

// Whether the use numbered `use` (from 1) of a call whose knob is `from` fails.
constexpr bool fails(int from, int use) { return from == 1 || (from > 1 && use >= from); }

}  // namespace talv::fault
