// The key/value and section file parsers (the settings files, the index record, the ID mapping,
// the serial number cache). Every value, section name and key read lies inside the file; a buffer
// is never written past its size and always terminated; each section listed can be read; a key
// written or a section added, removed or replaced reads back as written, and leaves what was
// readable before as it was.
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "talvcore.h"

namespace {

constexpr char kFile[] = "/etc/fuzzed.conf";

// Candidate keys: the text before the first '=' of the first lines, trimmed.
std::vector<std::string> keys_of(std::string_view text) {
    std::vector<std::string> keys;
    for (size_t pos = 0; pos < text.size() && keys.size() < 8;) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) key.remove_suffix(1);
        if (key.empty() || key.find('\0') != std::string_view::npos) continue;
        keys.emplace_back(key);
    }
    keys.emplace_back("absent_key");
    return keys;
}

// The value of `key` read with a buffer of `size` bytes; -1 when the read failed, 0 when no entry.
int value_of(const char *key, int size, std::string *value) {
    std::vector<char> buf(static_cast<size_t>(size) + 16, '\x7f');
    const int n = TLIBCFileGetKeyValue(kFile, key, buf.data(), size, 0);
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) FUZZ_CHECK(buf[i] == '\x7f');
    if (n <= 0) return n;
    FUZZ_CHECK(n <= size);
    FUZZ_CHECK(buf[static_cast<size_t>(n) - 1] == '\0');
    FUZZ_CHECK(strlen(buf.data()) + 1 == static_cast<size_t>(n));
    value->assign(buf.data(), static_cast<size_t>(n) - 1);
    return n;
}

using Map = std::map<std::string, std::string>;

// A section as a map; false when it cannot be read.
bool section_of(const char *name, Map *out) {
    PTLIBC_SZHASH hash = nullptr;
    const int rc = TLIBCFileGetSection(kFile, name, &hash);
    if (rc <= 0) {
        TLIBCSzHashFree(hash);
        return false;
    }
    FUZZ_CHECK(hash != nullptr);
    out->clear();
    PTLIBC_SZLIST keys = nullptr;
    const int n = TLIBCSzHashEnumKey(hash, &keys);
    FUZZ_CHECK(n >= 0);
    for (int i = 0; i < n; ++i) {
        const char *k = TLIBCSzListGet(keys, i);
        FUZZ_CHECK(k != nullptr);
        const char *v = TLIBCSzHashGetValue(hash, k);
        FUZZ_CHECK(v != nullptr);
        (*out)[k] = v;
    }
    TLIBCSzListFree(keys);
    TLIBCSzHashFree(hash);
    return true;
}

// Whether a section header can be written with this name.
bool writable_section(const std::string &name) {
    if (name.empty() || name[0] == '#' || name[0] == '[' || name[0] == ' ' || name[0] == '\t') return false;
    if (name.back() == ' ' || name.back() == '\t') return false;
    return name.find_first_of("\n\r]") == std::string::npos;
}

std::vector<std::string> sections() {
    std::vector<std::string> out;
    PTLIBC_SZLIST list = nullptr;
    const int count = TLIBCFileEnumSection(kFile, &list);
    if (count < 0) {
        TLIBCSzListFree(list);
        return out;
    }
    FUZZ_CHECK(list != nullptr && count == list->nItem);
    for (int i = 0; i < count; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        FUZZ_CHECK(name != nullptr);
        out.emplace_back(name);
    }
    TLIBCSzListFree(list);
    return out;
}

// Removes the first section listed and renames the next one with new content: each change reads
// back, and every other section reads as it did (`before`).
void check_remove_and_rename(const std::vector<std::string> &names, const std::map<std::string, Map> &before) {
    const std::string &gone = names[0];
    FUZZ_CHECK(TLIBCFileRemoveSection(kFile, gone.c_str()) == 1);
    Map m;
    FUZZ_CHECK(!section_of(gone.c_str(), &m));
    const std::vector<std::string> left = sections();
    FUZZ_CHECK(left.size() + 1 == names.size());
    for (const std::string &name : left) {
        FUZZ_CHECK(name != gone && section_of(name.c_str(), &m) && m == before.at(name));
    }
    if (left.empty() || before.count("fuzz_renamed") != 0) return;
    PTLIBC_SZHASH map = TLIBCSzHashAlloc(0);
    FUZZ_CHECK(map != nullptr);
    FUZZ_CHECK(TLIBCSzHashSetValue(&map, "k", "v") == 0);
    const int rc = TLIBCFileSetSection(kFile, left[0].c_str(), "fuzz_renamed", map, 0);
    TLIBCSzHashFree(map);
    // A name the writer could not write as a header ("[a]b]") is refused as a parameter.
    if (!writable_section(left[0])) {
        FUZZ_CHECK(rc == -1 && TLIBCErrGet() == TLIBC_ERR_BAD_PARAMETER);
        return;
    }
    FUZZ_CHECK(rc == 1);
    FUZZ_CHECK(section_of("fuzz_renamed", &m) && m == (Map{{"k", "v"}}));
    FUZZ_CHECK(!section_of(left[0].c_str(), &m));
    for (size_t i = 1; i < left.size(); ++i) FUZZ_CHECK(section_of(left[i].c_str(), &m) && m == before.at(left[i]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    talvfuzz::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    talvfuzz::write_file(kFile, data, size);

    // Key/value reads: within the buffer, terminated, the longer read extending the shorter.
    const std::vector<std::string> keys = keys_of(text);
    std::map<std::string, std::string> values;
    for (const std::string &key : keys) {
        std::string small, whole;
        const int a = value_of(key.c_str(), 3, &small);
        const int b = value_of(key.c_str(), 1 << 16, &whole);
        FUZZ_CHECK((a > 0) == (b > 0));
        if (b <= 0) continue;
        FUZZ_CHECK(a <= 3 && whole.compare(0, small.size(), small) == 0);
        FUZZ_CHECK(talvfuzz::occurs_in(whole, text));
        values.emplace(key, whole);
    }
    FUZZ_CHECK(values.count("absent_key") == 0 || talvfuzz::occurs_in("absent_key", text));

    // Sections: each name listed once, found in the text, and readable; keys and values from the text.
    const std::vector<std::string> names = sections();
    std::map<std::string, Map> before;
    for (const std::string &name : names) {
        FUZZ_CHECK(talvfuzz::occurs_in("[" + name + "]", text));
        FUZZ_CHECK(before.count(name) == 0);
        Map m;
        FUZZ_CHECK(section_of(name.c_str(), &m));
        for (const auto &[k, v] : m) FUZZ_CHECK(talvfuzz::occurs_in(k, text) && talvfuzz::occurs_in(v, text));
        before.emplace(name, std::move(m));
    }

    // A new section: it reads back as added, and every section before reads as it did.
    if (before.count("fuzz_added") == 0) {
        PTLIBC_SZHASH add = TLIBCSzHashAlloc(0);
        FUZZ_CHECK(add != nullptr);
        FUZZ_CHECK(TLIBCSzHashSetValue(&add, "written_by", "fuzz") == 0);
        const int rc = TLIBCFileAddSection(kFile, "fuzz_added", add, 0);
        TLIBCSzHashFree(add);
        FUZZ_CHECK(rc == 1);
        Map m;
        FUZZ_CHECK(section_of("fuzz_added", &m));
        FUZZ_CHECK(m == (Map{{"written_by", "fuzz"}}));
        for (const auto &[name, old] : before) {
            FUZZ_CHECK(section_of(name.c_str(), &m));
            FUZZ_CHECK(m == old);
        }
        talvfuzz::write_file(kFile, data, size);
    }

    // The first section removed, the second renamed and given new content: the others stay.
    if (!names.empty()) {
        check_remove_and_rename(names, before);
        talvfuzz::write_file(kFile, data, size);
    }

    // A key written: it reads back, and the other keys keep their values.
    if (TLIBCFileSetKeyValue(kFile, "written", "yes", 0) == 0) {
        std::string v;
        FUZZ_CHECK(value_of("written", 64, &v) == 4 && v == "yes");
        for (const auto &[key, old] : values) {
            if (key == "written") continue;
            FUZZ_CHECK(value_of(key.c_str(), 1 << 16, &v) > 0);
            FUZZ_CHECK(v == old);
        }
    }
    return 0;
}
