// The section file format as text; see section_text.h.
#include "section_text.h"

#include <errno.h>
#include <string.h>

#include "guards.h"
#include "talvcore.h"

namespace talv::sections {

namespace {

bool header_name(const textfile::Line &line, const char **b, const char **e) {
    const char *lb = line.begin;
    const char *le = line.end;
    textfile::trim(&lb, &le);
    if (le - lb < 2 || *lb != '[' || le[-1] != ']') return false;
    // A NUL byte (a damaged file) would cut the name short: such a line names no section.
    if (memchr(lb, '\0', static_cast<size_t>(le - lb)) != nullptr) return false;
    *b = lb + 1;
    *e = le - 1;
    return true;
}

bool append_range(Buffer *out, const char *b, const char *e) { return out->append(b, static_cast<size_t>(e - b)); }

// Appends "[name]" and one "key=value" line per key of `hash`, in its order.
bool render(Buffer *out, const char *name, const TLIBC_SZHASH *hash) {
    if (!out->append("[", 1) || !out->append(name) || !out->append("]\n", 2)) return false;
    talv::SzList keys(TLIBCSzListAlloc(0));
    if (!keys) {
        errno = ENOMEM;
        return false;
    }
    TLIBC_SZLIST *raw = keys.release();
    const int n = TLIBCSzHashEnumKey(hash, &raw);
    keys.reset(raw);
    if (n < 0) {
        errno = ENOMEM;
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const char *key = TLIBCSzListGet(keys.get(), i);
        const char *value = key != nullptr ? TLIBCSzHashGetValue(hash, key) : nullptr;
        if (value == nullptr) {
            errno = EINVAL;
            return false;
        }
        if (!out->append(key) || !out->append("=", 1) || !out->append(value) || !out->append("\n", 1)) return false;
    }
    return true;
}

}  // namespace

int parse(const char *text, size_t len) {
    const char *limit = text + len;
    bool inSection = false;
    int lineNo = 0;
    for (const char *p = text; p < limit;) {
        ++lineNo;
        const textfile::Line line = textfile::line_at(p, limit);
        p = line.next;
        if (memchr(line.begin, '\0', static_cast<size_t>(line.end - line.begin)) != nullptr) return lineNo;
        const char *b = line.begin;
        const char *e = line.end;
        textfile::trim(&b, &e);
        bool ok = true;
        if (b == e || *b == '#') {
        } else if (*b == '[') {
            ok = e - b > 2 && e[-1] == ']';
            inSection = true;
        } else {
            const char *eq = static_cast<const char *>(memchr(b, '=', static_cast<size_t>(e - b)));
            ok = inSection && eq != nullptr && eq != b;
        }
        if (!ok) return lineNo;
    }
    return 0;
}

bool next_section(const char *p, const char *limit, Span *s) {
    for (; p < limit;) {
        textfile::Line line = textfile::line_at(p, limit);
        if (header_name(line, &s->name, &s->name_end)) {
            s->start = p;
            s->body = line.next;
            s->trail = line.next;
            const char *q = line.next;
            while (q < limit) {
                textfile::Line l = textfile::line_at(q, limit);
                const char *nb = nullptr;
                const char *ne = nullptr;
                if (header_name(l, &nb, &ne)) break;
                const char *tb = l.begin;
                const char *te = l.end;
                textfile::trim(&tb, &te);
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

bool named(const Span &s, const char *name) {
    size_t n = strlen(name);
    return static_cast<size_t>(s.name_end - s.name) == n && memcmp(s.name, name, n) == 0;
}

bool find(const char *text, size_t len, const char *name, Span *out) {
    if (text == nullptr) return false;
    const char *limit = text + len;
    for (const char *p = text; next_section(p, limit, out); p = out->end) {
        if (named(*out, name)) return true;
    }
    return false;
}

bool read_body(const Span &s, TLIBC_SZHASH **hash) {
    Buffer key;
    Buffer value;
    for (const char *p = s.body; p < s.end;) {
        textfile::Line line = textfile::line_at(p, s.end);
        p = line.next;
        const char *b = line.begin;
        const char *e = line.end;
        while (e > b && e[-1] == '\r') --e;
        const char *tb = b;
        const char *te = e;
        textfile::trim(&tb, &te);
        if (tb == te || *tb == '#') continue;
        const char *eq = static_cast<const char *>(memchr(tb, '=', static_cast<size_t>(te - tb)));
        if (eq == nullptr) continue;
        const char *kb = tb;
        const char *ke = eq;
        textfile::trim(&kb, &ke);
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

int add(const char *text, size_t len, const char *name, const TLIBC_SZHASH *hash, Buffer *out) {
    Span s{};
    if (find(text, len, name, &s)) return 0;
    bool ok = true;
    if (text != nullptr && len > 0) {
        ok = out->append(text, len);
        if (ok && text[len - 1] != '\n') ok = out->append("\n", 1);
        // One blank line between sections.
        if (ok && !(out->len >= 2 && out->data[out->len - 2] == '\n')) ok = out->append("\n", 1);
    }
    return ok && render(out, name, hash) ? 1 : -1;
}

int set(const char *text, size_t len, const char *name, const char *newName, const TLIBC_SZHASH *hash, Buffer *out) {
    Span target{};
    if (!find(text, len, name, &target)) return 0;
    const char *to = newName != nullptr ? newName : name;
    Span other{};
    if (strcmp(to, name) != 0 && find(text, len, to, &other)) {
        // Renaming onto another section would leave two of one name.
        errno = EEXIST;
        return -1;
    }
    const char *limit = text + len;
    bool ok = append_range(out, text, target.start);
    if (ok && hash != nullptr) {
        ok = render(out, to, hash) && append_range(out, target.trail, target.end);
    } else if (ok) {
        ok = out->append("[", 1) && out->append(to) && out->append("]\n", 2) &&
             append_range(out, target.body, target.end);
    }
    // Later sections of the same name were shadowed by this one; they go.
    Span s{};
    for (const char *p = target.end; ok && next_section(p, limit, &s); p = s.end) {
        if (!named(s, name)) ok = append_range(out, s.start, s.end);
    }
    return ok ? 1 : -1;
}

int remove(const char *text, size_t len, const char *name, Buffer *out) {
    if (text == nullptr) return 0;
    const char *limit = text + len;
    bool ok = true;
    bool removed = false;
    Span s{};
    const char *copied = text;  // text before the first section is kept
    for (const char *p = text; ok && next_section(p, limit, &s); p = s.end) {
        if (!named(s, name)) continue;
        ok = append_range(out, copied, s.start);
        copied = s.end;
        removed = true;
    }
    if (!removed && ok) return 0;
    if (ok) ok = append_range(out, copied, limit);
    // An empty result is still a text.
    if (ok) ok = out->append("", 0);
    return ok ? 1 : -1;
}

}  // namespace talv::sections
