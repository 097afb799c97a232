// What the verbs parse alike: enclosure SAS addresses, slot numbers, port types, owned lists.
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <string>

#include "cli.h"

namespace talvcli {

// Takes 1 to 16 hex digits with or without "0x", which is what fits in 64 bits. Each digit shifts
// the value by four bits: "0x1F" gives 1, then 1 << 4 | 15 = 31. Zero is refused like malformed
// text.
std::optional<uint64_t> parse_unique(const std::string &text) {
    size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    const size_t digits = text.size() - start;
    bool ok = digits >= 1 && digits <= 16;
    uint64_t value = 0;
    for (size_t i = start; ok && i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) {
            ok = false;
            break;
        }
        const uint64_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value << 4 | digit;
    }
    if (!ok || value == 0) {
        fail("not an enclosure SAS address: " + text);
        return std::nullopt;
    }
    return value;
}

std::optional<int> parse_slot(const std::string &text, int slots) {
    // Nineteen digits stay below the unsigned 64-bit limit, so std::stoull further down cannot
    // throw for overflow.
    bool digits = !text.empty() && text.size() <= 19;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) {
        fail("not a slot number: " + text);
        return std::nullopt;
    }
    if (slots < 1) {
        fail("the enclosure has no disk slots");
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value < 1 || value > static_cast<unsigned long long>(slots)) {
        fail("slot " + text + " is out of range 1-" + std::to_string(slots));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Other values give "-", which the topology's JSON output turns into null.
const char *port_type_name(int type) {
    switch (type) {
    case 1:
        return "up";
    case 2:
        return "down";
    case 3:
        return "internal";
    default:
        return "-";
    }
}

// With JSON output, file descriptor 1 points to standard error while this object lives. Text
// buffered earlier is flushed first so that it still goes to the real standard output.
LibraryOutputAside::LibraryOutputAside() {
    if (!options().json) return;
    std::cout.flush();
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
}

LibraryOutputAside::~LibraryOutputAside() {
    if (saved_ < 0) return;
    // Flushed before the switch back, or buffered library text would land in the JSON.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

// Returns null both for an empty list and for a failed lookup.
ENCLOSURE_INFO *EnclosureList::find(uint64_t unique) const {
    ENCLOSURE_INFO *info = nullptr;
    if (list_ == nullptr || TALVEnclosureGet(list_, &info, unique) != 0) return nullptr;
    return info;
}

}  // namespace talvcli
