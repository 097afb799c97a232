// The virtual appliance's device state parsers: an enclosure-services device (/dev/sgN) and an
// expander's SMP phy table (/dev/bsg/expander-H:E) as the stand-ins read and rewrite them, and
// the disk name behind a device path. Each value read is the one the file holds by a plain model
// of its `key=value` lines; a phy table read is written out again and read back the same; a value
// written reads back and changes nothing else of the file.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "talvdiskmap.h"
#include "talvses.h"

namespace {

constexpr char kSes[] = "/dev/sg3";
constexpr char kTable[] = "/dev/bsg/expander-9:0";

// The value of the first line `key=...` (text after the first '='); false when there is none.
bool model_get(std::string_view text, std::string_view key, std::string_view *value) {
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == key) {
            *value = line.substr(eq + 1);
            return true;
        }
        if (end == text.size()) break;
        pos = end + 1;
    }
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A whole decimal int with blanks before it and spaces, tabs or CRs after it.
bool model_int(std::string_view v, int *out) {
    size_t i = 0;
    while (i < v.size() && blank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    const size_t digits = i;
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > (1LL << 40)) return false;
    }
    if (i == digits) return false;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r')) ++i;
    if (i != v.size() || v.size() >= 32) return false;
    if (negative) n = -n;
    if (n < INT_MIN || n > INT_MAX) return false;
    *out = static_cast<int>(n);
    return true;
}

bool model_get_int(std::string_view text, std::string_view key, int *out) {
    std::string_view v;
    return model_get(text, key, &v) && model_int(v, out);
}

// The file after `key=value` is set: its first line of that key replaced, or the line appended.
std::string model_set(std::string_view text, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + std::string(value) + "\n";
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view l = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
        const size_t eq = l.find('=');
        if (eq != std::string_view::npos && l.substr(0, eq) == key) {
            return std::string(text.substr(0, pos)) + line + std::string(text.substr(next));
        }
        pos = next;
    }
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + line;
}

void check_ses(std::string_view text) {
    // Fault knobs make calls fail on purpose and count their uses in the file.
    const bool knobs = talvfuzz::occurs_in("fail.", text);
    talvfuzz::write_file(kSes, text);

    int want = 0;
    int got = 0x5eed;
    const bool present = model_get_int(text, "temperature", &want);
    const int rc = TALVSESTempGet(kSes, &got);
    if (rc == 0) FUZZ_CHECK(present && got == want);
    if (rc != 0) FUZZ_CHECK(got == 0x5eed && (knobs || !present));

    int speeds[9];
    for (int &s : speeds) s = 0x5eed;
    int count = 0;
    const bool counted = model_get_int(text, "fan.count", &count) && count >= 0;
    bool all = counted;
    int values[8] = {};
    for (int i = 0; all && i < std::min(count, 8); ++i) {
        all = model_get_int(text, "fan." + std::to_string(i + 1) + ".speed", &values[i]);
    }
    const int fans = TALVSESFanSpeedGet(kSes, speeds, 8);
    FUZZ_CHECK(speeds[8] == 0x5eed);
    if (fans == 0) {
        FUZZ_CHECK(all);
        for (int i = 0; i < 8; ++i) FUZZ_CHECK(speeds[i] == (i < count ? values[i] : 0x5eed));
    } else {
        FUZZ_CHECK(knobs || !all);
    }

    char eeprom[17];
    memset(eeprom, 0x7f, sizeof eeprom);
    int flag = 0;
    if (TALVSESSendStrInDiag(kSes, eeprom, 16, &flag) == 0) {
        std::string_view v;
        if (!model_get(text, "eeprom", &v)) v = {};
        const size_t n = std::min<size_t>(v.size(), 15);
        FUZZ_CHECK((n == 0 || memcmp(eeprom, v.data(), n) == 0) && eeprom[n] == '\0' && eeprom[16] == 0x7f);
    } else {
        FUZZ_CHECK(knobs);
    }

    // Writes: the file is the old one with exactly that line set.
    if (knobs) return;
    FUZZ_CHECK(TALVSESFaultySet(kSes, 7) == 0);
    const std::string after = talvfuzz::read_file(kSes);
    FUZZ_CHECK(after == model_set(text, "faulty", "7"));
    FUZZ_CHECK(TALVSESSendStrOutDiag(kSes, "TLVC0FUZZ", 9) == 0);
    char back[32];
    FUZZ_CHECK(TALVSESSendStrInDiag(kSes, back, sizeof back, &flag) == 0 && strcmp(back, "TLVC0FUZZ") == 0);
    FUZZ_CHECK(talvfuzz::read_file(kSes) == model_set(after, "eeprom", "TLVC0FUZZ"));
}

std::string render(uint64_t address, const TALV_SMP_PHY *phys) {
    std::string out;
    char line[96];
    snprintf(line, sizeof line, "sas_address=0x%016llx\n", static_cast<unsigned long long>(address));
    out += line;
    for (const TALV_SMP_PHY *p = phys; p != nullptr; p = p->next) {
        snprintf(line, sizeof line, "phy.%d=0x%llx %d %d\n", p->phyId,
                 static_cast<unsigned long long>(p->attachedSasAddress), p->attachedPhyId, p->attachedDeviceType);
        out += line;
    }
    return out;
}

bool same_phys(const TALV_SMP_PHY *a, const TALV_SMP_PHY *b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->phyId != b->phyId || a->attachedSasAddress != b->attachedSasAddress ||
            a->attachedPhyId != b->attachedPhyId || a->attachedDeviceType != b->attachedDeviceType) {
            return false;
        }
    }
    return a == nullptr && b == nullptr;
}

void check_smp(std::string_view text) {
    talvfuzz::write_file(kTable, text);
    // The address the table names, when it names one the reader can take.
    uint64_t address = 0x5000000000000001ull;
    std::string_view v;
    if (model_get(text, "sas_address", &v)) {
        std::string s(v.substr(0, std::min<size_t>(v.size(), 40)));
        char *end = nullptr;
        const unsigned long long a = strtoull(s.c_str(), &end, 16);
        if (end != s.c_str() && s.find('-') == std::string::npos) address = a;
    }
    char link[64];
    snprintf(link, sizeof link, "/dev/bsg/by-address/0x%016llx", static_cast<unsigned long long>(address));
    talvfuzz::make_link("../expander-9:0", link);

    TALV_SMP_PHY *phys = reinterpret_cast<TALV_SMP_PHY *>(0x1);
    const int rc = TALVSMPExpanderPhyEnum(address, &phys);
    if (rc != 0) {
        FUZZ_CHECK(phys == nullptr);
    } else {
        // Every phy line taken, in phy order, each phy once.
        size_t lines = 0;
        for (size_t pos = 0; (pos = text.find("phy.", pos)) != std::string_view::npos; pos += 4) {
            if (pos == 0 || text[pos - 1] == '\n') {
                const size_t end = text.find('\n', pos);
                if (text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos).find('=') !=
                    std::string_view::npos) {
                    ++lines;
                }
            }
        }
        size_t n = 0;
        for (const TALV_SMP_PHY *p = phys; p != nullptr; p = p->next, ++n) {
            FUZZ_CHECK(p->phyId >= 0);
            if (p->next != nullptr) FUZZ_CHECK(p->phyId < p->next->phyId);
        }
        FUZZ_CHECK(n == lines);
        // Written out as the simulator writes tables and read back: the same phys.
        talvfuzz::write_file(kTable, render(address, phys));
        TALV_SMP_PHY *again = nullptr;
        FUZZ_CHECK(TALVSMPExpanderPhyEnum(address, &again) == 0);
        FUZZ_CHECK(same_phys(phys, again));
        TALVSMPExpanderPhyFree(again);
    }
    TALVSMPExpanderPhyFree(phys);
}

void check_disk_name(std::string_view text) {
    const size_t nl = text.find('\n');
    const std::string device(text.substr(0, std::min(nl == std::string_view::npos ? text.size() : nl, size_t{300})));
    char buf[24];
    memset(buf, 0x7f, sizeof buf);
    if (TALVDiskPhysicalDiskNameGet(device.c_str(), buf, 20) == 0) {
        const std::string_view name = buf;
        FUZZ_CHECK(name.size() < 20 && buf[23] == 0x7f && !name.empty());
        FUZZ_CHECK(name.find('/') == std::string_view::npos && name != "." &&
                   name.find("..") == std::string_view::npos);
        FUZZ_CHECK(talvfuzz::occurs_in(name, device));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    talvfuzz::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    check_ses(text);
    check_smp(text);
    check_disk_name(text);
    return 0;
}
