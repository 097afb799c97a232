// What the verbs parse alike: enclosure SAS addresses, slot numbers, port types, owned lists.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>

#include "cli.h"

namespace talvcli {

// Reads up to 16 hex digits after an optional 0x prefix; a bare "0x" keeps its x and is refused.
// Zero is refused too, so a returned value is nonzero.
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
        // Sixteen digits of four bits fill the 64 exactly, so the shift loses nothing: "5f" gives
        // 5, then 5 << 4 | 15 = 95.
        value = value << 4 | digit;
    }
    if (!ok || value == 0) {
        fail("not an enclosure SAS address: " + text);
        return std::nullopt;
    }
    return value;
}

// Nineteen digits at most keep the value below 2^64, so std::stoull cannot throw. Leading zeros
// pass: "007" is slot 7.
std::optional<int> parse_slot(const std::string &text, int slots) {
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
    // The cast is sound because slots is at least 1 here, and the upper bound makes the result fit
    // an int.
    if (value < 1 || value > static_cast<unsigned long long>(slots)) {
        fail("slot " + text + " is out of range 1-" + std::to_string(slots));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

namespace {

// A decimal number from 1 without leading zeros, at most `max`; the digits start at text[at] and
// run to `end`.
bool plain_number(const std::string &text, size_t at, size_t end, long long max, long long *out) {
    // Ten digits cannot overflow a long long, so the limit is compared once, after the loop. An
    // empty range fails here, and *out is written on success alone.
    if (at >= end || end - at > 10 || text[at] == '0') return false;
    long long v = 0;
    for (size_t i = at; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

}  // namespace

// The /dev/ prefix is dropped for the check alone; the caller gets the text back as typed.
std::optional<std::string> parse_disk_name(const std::string &text) {
    const std::string name = text.rfind("/dev/", 0) == 0 ? text.substr(5) : text;
    size_t at = 0;
    if (name.rfind("sas", 0) == 0) {
        at = 3;
    } else if (name.rfind("nSas", 0) == 0) {
        at = 4;
    }
    bool ok = at > 0;
    long long n = 0;
    if (ok) {
        // For "sas3p2" the digits start at 3 and the p is at 4: 3 is the disk, 2 the partition.
        // "sas3p" fails on its empty partition range.
        const size_t p = name.find('p', at);
        const size_t end = p == std::string::npos ? name.size() : p;
        ok = plain_number(name, at, end, INT_MAX, &n);
        if (ok && p != std::string::npos) ok = plain_number(name, p + 1, name.size(), kMaxPartition, &n);
    }
    if (!ok) {
        fail("not a disk name: " + text + " (sasN or sasNpM, nSasN, N from 1 without leading zeros)");
        return std::nullopt;
    }
    return text;
}

std::optional<int> parse_fan_level(const std::string &text) {
    bool digits = !text.empty() && text.size() <= 10;
    // A leading minus is let through so that a negative level is judged by the range check; a lone
    // "-" is refused just below.
    size_t at = digits && text[0] == '-' ? 1 : 0;
    if (at == text.size()) digits = false;
    for (size_t i = at; digits && i < text.size(); ++i) digits = std::isdigit(static_cast<unsigned char>(text[i]));
    if (!digits) {
        fail("fan speed needs a level (an integer)");
        return std::nullopt;
    }
    const long long v = std::stoll(text);
    if (v < kFanLevelMin || v > kFanLevelMax) {
        fail("fan speed level " + text + " is out of range " + std::to_string(kFanLevelMin) + "-" +
             std::to_string(kFanLevelMax));
        return std::nullopt;
    }
    return static_cast<int>(v);
}

// Returns true when nothing speaks against the image, which includes a failed stat. As stat
// follows links, a link to a regular file passes.
bool check_image(const std::string &file) {
    struct stat st {};
    if (file.empty()) {
        fail("no image file given");
        return false;
    }
    // One that cannot be looked at is the download's to report, as it reports any unreadable
    // image.
    if (::stat(file.c_str(), &st) != 0) return true;
    if (!S_ISREG(st.st_mode)) {
        fail("the image " + file + " is not a regular file");
        return false;
    }
    if (st.st_size == 0) {
        fail("the image " + file + " is empty");
        return false;
    }
    if (st.st_size > kMaxImageSize) {
        fail("the image " + file + " is larger than an expander takes (" + std::to_string(st.st_size) +
             " bytes, at most " + std::to_string(kMaxImageSize) + ")");
        return false;
    }
    return true;
}

std::string printable(const std::string &text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Without the unsigned cast, bytes from 0x80 could turn negative and be escaped; as it is,
        // UTF-8 text passes unchanged while a newline becomes \x0a.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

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

// With JSON output, descriptor 1 points to stderr while the object lives, so stray prints stay out
// of the document. Both buffers are flushed first, or earlier text would follow to stderr.
LibraryOutputAside::LibraryOutputAside() {
    if (!options().json) return;
    std_out().flush();
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
}

LibraryOutputAside::~LibraryOutputAside() {
    if (saved_ < 0) return;
    // Text still buffered belongs to stderr, so it is flushed before stdout comes back.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

ENCLOSURE_INFO *EnclosureList::find(uint64_t unique) const {
    ENCLOSURE_INFO *info = nullptr;
    if (list_ == nullptr || TALVEnclosureGet(list_, &info, unique) != 0) return nullptr;
    return info;
}

}  // namespace talvcli
