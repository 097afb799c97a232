// Section files: "[name]" lines, each followed by its key=value lines; sections are separated by a
// blank line. Text before the first section and comment lines are kept on rewrite.
#include <string.h>

#include "core_internal.h"
#include "guards.h"
#include "errors.h"

namespace {

struct Section {
    const char *start;  // the header line
    const char *name;   // [name, name_end)
    const char *name_end;
    const char *body;   // the line after the header
    const char *trail;  // the blank lines ending the section begin here
    const char *end;    // the next header, or the end of the text
};

bool header_name(const talvcore::Line &line, const char **b, const char **e) {
    const char *lb = line.begin;
    const char *le = line.end;
    talvcore::trim(&lb, &le);
    if (le - lb < 2 || *lb != '[' || le[-1] != ']') return false;
    // A NUL byte (a damaged file) would cut the name short: such a line names no section.
    if (memchr(lb, '\0', static_cast<size_t>(le - lb)) != nullptr) return false;
    *b = lb + 1;
    *e = le - 1;
    return true;
}

// The first section header at or after `p`.
bool next_section(const char *p, const char *limit, Section *s) {
    for (; p < limit;) {
        talvcore::Line line = talvcore::line_at(p, limit);
        if (header_name(line, &s->name, &s->name_end)) {
            s->start = p;
            s->body = line.next;
            s->trail = line.next;
            const char *q = line.next;
            while (q < limit) {
                talvcore::Line l = talvcore::line_at(q, limit);
                const char *nb = nullptr;
                const char *ne = nullptr;
                if (header_name(l, &nb, &ne)) break;
                const char *tb = l.begin;
                const char *te = l.end;
                talvcore::trim(&tb, &te);
                if (tb != te) s->trail = l.next;
                q = l.next;
            }
            s->end = q;
            return true;
        }
        p = line.next;
    }
    return false;
}

bool named(const Section &s, const char *name) {
    size_t n = strlen(name);
    return static_cast<size_t>(s.name_end - s.name) == n && memcmp(s.name, name, n) == 0;
}

bool find_section(const talvcore::Buffer &text, const char *name, Section *out) {
    const char *limit = text.data + text.len;
    for (const char *p = text.data; next_section(p, limit, out); p = out->end) {
        if (named(*out, name)) return true;
    }
    return false;
}

// Key/value lines of a section body into `hash`. False (errno set) on allocation failure.
bool read_body(const Section &s, TLIBC_SZHASH **hash) {
    talvcore::Buffer key;
    talvcore::Buffer value;
    for (const char *p = s.body; p < s.end;) {
        talvcore::Line line = talvcore::line_at(p, s.end);
        p = line.next;
        const char *b = line.begin;
        const char *e = line.end;
        while (e > b && e[-1] == '\r') --e;
        const char *tb = b;
        const char *te = e;
        talvcore::trim(&tb, &te);
        if (tb == te || *tb == '#') continue;
        const char *eq = static_cast<const char *>(memchr(tb, '=', static_cast<size_t>(te - tb)));
        if (eq == nullptr) continue;
        const char *kb = tb;
        const char *ke = eq;
        talvcore::trim(&kb, &ke);
        if (memchr(kb, '\0', static_cast<size_t>(ke - kb)) != nullptr) continue;  // no key of a damaged line
        key.len = 0;
        value.len = 0;
        if (!key.append(kb, static_cast<size_t>(ke - kb)) || !value.append(eq + 1, static_cast<size_t>(e - eq - 1)))
            return false;
        if (TLIBCSzHashSetValue(hash, key.data, value.data) != 0) {
            errno = ENOMEM;
            return false;
        }
    }
    return true;
}

bool render(talvcore::Buffer *out, const char *name, const TLIBC_SZHASH *hash) {
    if (!out->append("[", 1) || !out->append(name) || !out->append("]\n", 2)) return false;
    for (int i = 0; i < talvcore::hash_count(hash); ++i) {
        if (!out->append(talvcore::hash_key_at(hash, i)) || !out->append("=", 1) ||
            !out->append(talvcore::hash_value_at(hash, i)) || !out->append("\n", 1))
            return false;
    }
    return true;
}

bool valid_map(const TLIBC_SZHASH *hash) {
    for (int i = 0; i < talvcore::hash_count(hash); ++i) {
        if (!talvcore::valid_name(talvcore::hash_key_at(hash, i), false) ||
            !talvcore::valid_value(talvcore::hash_value_at(hash, i), false))
            return false;
    }
    return true;
}

// Reads the file for a rewrite: 1 read, 0 missing, -1 error (error set).
int read_for_change(const char *path, talvcore::Buffer *text) {
    if (talvcore::read_file(path, text) == 0) return 1;
    if (errno == ENOENT) return 0;
    TALVCORE_SET_FILE_ERR();
    return -1;
}

bool append_range(talvcore::Buffer *out, const char *b, const char *e) {
    return out->append(b, static_cast<size_t>(e - b));
}


}  // namespace

extern "C" {

TLIBC_API int TLIBCFileGetSection(const char *path, const char *section, PTLIBC_SZHASH *hash) {
    TALV_BAD_PARAM_IF(path == nullptr || section == nullptr || hash == nullptr, -1);
    talvcore::Buffer text;
    if (talvcore::read_file(path, &text) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    Section s{};
    if (!find_section(text, section, &s)) return 0;
    talv::SzHash fresh(TLIBCSzHashAlloc(0));
    if (!fresh) return -1;
    TLIBC_SZHASH *h = fresh.get();
    if (!read_body(s, &h)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (*hash == nullptr) {
        *hash = fresh.release();
    } else {
        talvcore::hash_swap(*hash, fresh.get());  // the caller's map now holds exactly the section
    }
    return 1;
}

TLIBC_API int TLIBCFileAddSection(const char *path, const char *section, const TLIBC_SZHASH *hash, int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || !talvcore::valid_name(section, true) || hash == nullptr || !valid_map(hash),
                      -1);
    talvcore::Buffer text;
    int present = read_for_change(path, &text);
    if (present < 0) return -1;
    Section s{};
    if (present > 0 && find_section(text, section, &s)) return 0;
    talvcore::Buffer next;
    bool ok = true;
    if (present > 0 && text.len > 0) {
        ok = next.append(text.data, text.len);
        if (ok && text.data[text.len - 1] != '\n') ok = next.append("\n", 1);
        // One blank line between sections.
        if (ok && !(next.len >= 2 && next.data[next.len - 2] == '\n')) ok = next.append("\n", 1);
    }
    if (!ok || !render(&next, section, hash) || talvcore::replace_file(path, next.data, next.len) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    return 1;
}

TLIBC_API int TLIBCFileSetSection(const char *path, const char *section, const char *newName,
                                  const TLIBC_SZHASH *hash, int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || !talvcore::valid_name(section, true) ||
                      (newName != nullptr && !talvcore::valid_name(newName, true)) ||
                      (hash == nullptr && newName == nullptr) || (hash != nullptr && !valid_map(hash)),
                      -1);
    talvcore::Buffer text;
    int present = read_for_change(path, &text);
    if (present <= 0) return present;
    Section target{};
    if (!find_section(text, section, &target)) return 0;
    const char *name = newName != nullptr ? newName : section;
    Section other{};
    if (strcmp(name, section) != 0 && find_section(text, name, &other)) {
        // Renaming onto another section would leave two of one name.
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    talvcore::Buffer next;
    const char *limit = text.data + text.len;
    bool ok = append_range(&next, text.data, target.start);
    if (ok && hash != nullptr) {
        ok = render(&next, name, hash) && append_range(&next, target.trail, target.end);
    } else if (ok) {
        ok = next.append("[", 1) && next.append(name) && next.append("]\n", 2) &&
             append_range(&next, target.body, target.end);
    }
    // Later sections of the same name were shadowed by this one; they go.
    Section s{};
    for (const char *p = target.end; ok && next_section(p, limit, &s); p = s.end) {
        if (!named(s, section)) ok = append_range(&next, s.start, s.end);
    }
    if (!ok || talvcore::replace_file(path, next.data, next.len) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    return 1;
}

TLIBC_API int TLIBCFileRemoveSection(const char *path, const char *section) {
    TALV_BAD_PARAM_IF(path == nullptr || section == nullptr, -1);
    talvcore::Buffer text;
    int present = read_for_change(path, &text);
    if (present <= 0) return present;
    const char *limit = text.data + text.len;
    talvcore::Buffer next;
    bool ok = true;
    bool removed = false;
    Section s{};
    const char *copied = text.data;  // text before the first section is kept
    for (const char *p = text.data; ok && next_section(p, limit, &s); p = s.end) {
        if (!named(s, section)) continue;
        ok = append_range(&next, copied, s.start);
        copied = s.end;
        removed = true;
    }
    if (!removed && ok) return 0;
    if (ok) ok = append_range(&next, copied, limit);
    if (!ok || talvcore::replace_file(path, next.data != nullptr ? next.data : "", next.len) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    return 1;
}

TLIBC_API int TLIBCFileEnumSection(const char *path, PTLIBC_SZLIST *list) {
    TALV_BAD_PARAM_IF(path == nullptr || list == nullptr, -1);
    talvcore::Buffer text;
    if (talvcore::read_file(path, &text) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    bool fresh = *list == nullptr;
    if (talvcore::list_ensure(list) == nullptr) return -1;
    talvcore::list_clear(*list);
    const char *limit = text.data + text.len;
    talvcore::Buffer name;
    Section s{};
    for (const char *p = text.data; next_section(p, limit, &s); p = s.end) {
        name.len = 0;
        bool ok = name.append(s.name, static_cast<size_t>(s.name_end - s.name));
        bool seen = false;
        for (int i = 0; ok && i < (*list)->nItem; ++i) seen = seen || strcmp((*list)->pszItem[i], name.data) == 0;
        if (ok && !seen) ok = TLIBCSzListPush(list, name.data) >= 0;
        if (!ok) {
            if (fresh) {
                TLIBCSzListFree(*list);
                *list = nullptr;
            } else {
                talvcore::list_clear(*list);
            }
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    return (*list)->nItem;
}

}  // extern "C"
