// key="value" files: one entry per line, '#' comment lines and blank lines kept on rewrite.
#include <string.h>

#include "core_internal.h"
#include "errors.h"

namespace {

// Looks up and rewrites single entries in key="value" text files. Both directions load the whole
// file, walk it line by line and parse a line into an Entry, whose pointers refer into the loaded
// buffer and so live only as long as it does. A lookup stops at the first entry with the key,
// while a change builds the complete new text in memory and then replaces the file in one call.
struct Entry {
    bool is_entry;    // a key=value line (not blank, not a comment)
    const char *key;  // [key, key_end)
    const char *key_end;
    const char *value;  // [value, value_end), quotes removed
    const char *value_end;
};

// A blank line, a comment or a line without '=' comes back with `is_entry` false and null
// pointers. The first '=' divides the line, so a value may contain more of them. For `a = "x y" z`
// the key is a and the value x y: what follows the closing quote is ignored. Without a closing
// quote the value runs to the trimmed end.
Entry parse_line(const talvcore::Line &line) {
    Entry e{};
    const char *b = line.begin;
    const char *end = line.end;
    talvcore::trim(&b, &end);
    if (b == end || *b == '#') return e;
    const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(end - b)));
    if (eq == nullptr) return e;
    e.is_entry = true;
    e.key = b;
    e.key_end = eq;
    talvcore::trim(&e.key, &e.key_end);
    const char *v = eq + 1;
    const char *ve = end;
    talvcore::trim(&v, &ve);
    if (v < ve && *v == '"') {
        ++v;
        const char *close = static_cast<const char *>(memchr(v, '"', static_cast<size_t>(ve - v)));
        if (close != nullptr) ve = close;
    }
    e.value = v;
    e.value_end = ve;
    return e;
}

// `is_entry` is tested first because other lines have null pointers. Equal lengths are required
// before the bytes are compared, so ab does not match abc.
bool same_key(const Entry &e, const char *key, size_t klen) {
    return e.is_entry && static_cast<size_t>(e.key_end - e.key) == klen && memcmp(e.key, key, klen) == 0;
}

}  // namespace

extern "C" {

TLIBC_API int TLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || key == nullptr || key[0] == '\0' || buf == nullptr || size <= 0, -1);
    talvcore::Buffer content;
    if (talvcore::read_file(path, &content) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    size_t klen = strlen(key);
    const char *limit = content.data + content.len;
    for (const char *p = content.data; p < limit;) {
        talvcore::Line line = talvcore::line_at(p, limit);
        p = line.next;
        Entry e = parse_line(line);
        if (!same_key(e, key, klen)) continue;
        size_t n = static_cast<size_t>(e.value_end - e.value);
        // A NUL byte in a damaged file ends the value: the count stays the length of the text.
        if (const void *nul = memchr(e.value, '\0', n))
            n = static_cast<size_t>(static_cast<const char *>(nul) - e.value);
        if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
        memcpy(buf, e.value, n);
        buf[n] = '\0';
        return static_cast<int>(n) + 1;
    }
    return 0;
}

TLIBC_API int TLIBCFileSetKeyValue(const char *path, const char *key, const char *value, int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || !talvcore::valid_name(key, false) || !talvcore::valid_value(value, true), -1);
    talvcore::Buffer old;
    if (talvcore::read_file(path, &old) != 0) {
        if (errno != ENOENT) {
            TALVCORE_SET_FILE_ERR();
            return -1;
        }
        // A missing file counts as an empty one, so the loop below is skipped and the new text
        // holds just this entry.
        old.len = 0;
    }
    size_t klen = strlen(key);
    talvcore::Buffer next;
    bool written = false;
    bool ok = true;
    auto put_entry = [&]() {
        return next.append(key) && next.append("=\"", 2) && next.append(value) && next.append("\"\n", 2);
    };
    const char *limit = old.data + old.len;
    for (const char *p = old.data; ok && p < limit;) {
        talvcore::Line line = talvcore::line_at(p, limit);
        p = line.next;
        if (same_key(parse_line(line), key, klen)) {
            // The first entry of the key is replaced and later duplicates dropped: the key stays once.
            if (!written) ok = put_entry();
            written = true;
            continue;
        }
        // Other lines are copied untrimmed, and a last line that had no newline gains one, so an
        // entry appended later starts on its own line.
        ok = next.append(line.begin, static_cast<size_t>(line.end - line.begin)) && next.append("\n", 1);
    }
    if (ok && !written) ok = put_entry();
    if (!ok || talvcore::replace_file(path, next.data, next.len) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    return 0;
}

}  // extern "C"
