// The sysfs readers over the contents of an attribute file: the first line (by path and below an
// open folder, fixed and grown buffers), the hexadecimal SAS address readers, the decimal reader
// and the hardware version. Each result is what the file says by a plain model of the format; a
// number read is printed and read again to the same value; a refused file leaves the output alone.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "guards.h"
#include "sysfs.h"

namespace {

namespace sysfs = talv::sysfs;

constexpr char kFolder[] = "/sys/class/sas_device/expander-6:0";
constexpr char kAttribute[] = "/sys/class/sas_device/expander-6:0/sas_address";

// The first line as read_line gives it with a buffer of `size`: at most size - 1 bytes of the
// line (its newline included when it fits), trailing newlines and spaces stripped.
std::string model_line(std::string_view text, size_t size, bool *whole) {
    size_t end = text.find('\n');
    const size_t line = end == std::string_view::npos ? text.size() : end;  // without the newline
    const size_t with = end == std::string_view::npos ? text.size() : end + 1;
    std::string s(text.substr(0, std::min(with, size - 1)));
    *whole = line <= size - 1;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A whole hexadecimal number of the first line, "0x" optional: 0, -EINVAL or -ERANGE.
int model_hex(std::string_view text, uint64_t *out) {
    bool whole = false;
    std::string s = model_line(text, 64, &whole);
    if (!whole || s.empty()) return -EINVAL;
    std::string_view d = s;
    if (d.size() >= 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) d.remove_prefix(2);
    if (d.empty()) return -EINVAL;
    uint64_t v = 0;
    bool over = false;
    for (char c : d) {
        if (!hex_digit(c)) return -EINVAL;
        const uint64_t digit = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (v > (UINT64_MAX >> 4)) over = true;
        v = (v << 4) | digit;
    }
    if (over) return -ERANGE;
    *out = v;
    return 0;
}

// A whole decimal int of the first line, "-" optional: 0, -EINVAL or -ERANGE.
int model_int(std::string_view text, int *out) {
    bool whole = false;
    std::string s = model_line(text, 64, &whole);
    if (!whole || s.empty()) return -EINVAL;
    std::string_view d = s;
    const bool negative = d.front() == '-';
    if (negative) d.remove_prefix(1);
    if (d.empty()) return -EINVAL;
    long long v = 0;
    bool over = false;
    for (char c : d) {
        if (c < '0' || c > '9') return -EINVAL;
        if (v > (1LL << 40)) over = true;
        if (!over) v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (over || v < INT_MIN || v > INT_MAX) return -ERANGE;
    *out = static_cast<int>(v);
    return 0;
}

// read_line with a buffer of `size` against the model; the buffer is never written past.
void check_read_line(std::string_view text, size_t size) {
    std::string buf(size + 8, '\x7f');
    const int rc = sysfs::read_line(kAttribute, buf.data(), size);
    for (size_t i = size; i < buf.size(); ++i) FUZZ_CHECK(buf[i] == '\x7f');
    bool whole = false;
    const std::string want = model_line(text, size, &whole);
    if (text.empty()) {
        FUZZ_CHECK(rc == -ENODATA && buf[0] == '\0');
        return;
    }
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(buf.compare(0, want.size(), want) == 0 && buf[want.size()] == '\0');

    talv::Fd dir(sysfs::open_dir(kFolder));
    FUZZ_CHECK(dir.ok());
    std::string at(size, '\x7f');
    FUZZ_CHECK(sysfs::read_line_at(dir.get(), "sas_address", at.data(), size) == 0);
    FUZZ_CHECK(at.compare(0, want.size() + 1, buf, 0, want.size() + 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    talvfuzz::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    talvfuzz::write_file(kAttribute, data, size);
    talvfuzz::write_file(sysfs::kHwVersionPath, data, size);

    for (size_t n : {2, 5, 17, 64, 300}) check_read_line(text, n);

    // The whole first line, grown as needed.
    talv::Malloced<char> line;
    size_t len = 0;
    FUZZ_CHECK(sysfs::read_line_alloc(kAttribute, line, &len) == 0);
    const size_t nl = text.find('\n');
    const std::string_view first = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    FUZZ_CHECK(len == first.size() && memcmp(line.get(), first.data(), len) == 0 && line.get()[len] == '\0');

    // The SAS address: by path, below a folder and from the line in memory, all as the model says.
    uint64_t want = 0;
    const int wantRc = model_hex(text, &want);
    uint64_t got = 0x5eed;
    const int rc = sysfs::read_u64_hex(kAttribute, &got);
    FUZZ_CHECK(rc == wantRc);
    FUZZ_CHECK(rc == 0 ? got == want : got == 0x5eed);
    if (rc == 0) {
        char printed[32];
        snprintf(printed, sizeof printed, "0x%016llx", static_cast<unsigned long long>(got));
        uint64_t again = 0;
        FUZZ_CHECK(sysfs::parse_u64_hex(printed, &again) == 0 && again == got);
    }
    uint64_t fromLine = 0x5eed;
    FUZZ_CHECK(sysfs::u64_hex_of_line(line.get(), len, &fromLine) == wantRc);
    FUZZ_CHECK(wantRc == 0 ? fromLine == want : fromLine == 0x5eed);
    {
        talv::Fd dir(sysfs::open_dir(kFolder));
        FUZZ_CHECK(dir.ok());
        uint64_t at = 0x5eed;
        FUZZ_CHECK(sysfs::read_u64_hex_at(dir.get(), "sas_address", &at) == wantRc);
        FUZZ_CHECK(wantRc == 0 ? at == want : at == 0x5eed);
    }

    // A decimal attribute.
    int wantInt = 0;
    const int wantIntRc = model_int(text, &wantInt);
    int gotInt = 0x5eed;
    FUZZ_CHECK(sysfs::read_int(kAttribute, &gotInt) == wantIntRc);
    FUZZ_CHECK(wantIntRc == 0 ? gotInt == wantInt : gotInt == 0x5eed);
    if (wantIntRc == 0) {
        char printed[16];
        snprintf(printed, sizeof printed, "%d", gotInt);
        talvfuzz::write_file(kAttribute, printed, strlen(printed));
        int again = 0;
        FUZZ_CHECK(sysfs::read_int(kAttribute, &again) == 0 && again == gotInt);
    }

    // The hardware version: the first line, cut at its first "-j".
    char hw[64];
    const int hwRc = sysfs::hw_version(hw, sizeof hw);
    bool whole = false;
    std::string model = model_line(text, sizeof hw, &whole);
    model.resize(strnlen(model.c_str(), model.size()));
    const size_t cut = model.find("-j");
    if (cut != std::string::npos) model.resize(cut);
    FUZZ_CHECK(text.empty() ? hwRc == -ENODATA : hwRc == 0 && model == hw);

    // The text as a name taken from outside: safe exactly when it is one path component.
    const std::string name(text.substr(0, std::min<size_t>(text.size(), 200)));
    const char *c = name.c_str();
    const bool safe = c[0] != '\0' && strchr(c, '/') == nullptr && strcmp(c, ".") != 0 && strcmp(c, "..") != 0;
    FUZZ_CHECK(sysfs::name_is_safe(c) == safe);
    FUZZ_CHECK(sysfs::name_is_safe(name.data(), name.size()) == (safe && strlen(c) < name.size()));
    sysfs::Path dev;
    const int devRc = sysfs::dev_path(dev, c);
    FUZZ_CHECK(safe ? devRc == 0 && std::string(dev.c_str()) == "/dev/" + std::string(c) : devRc == -EINVAL);
    return 0;
}
