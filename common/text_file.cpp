// Whole-file reads and the line and name rules of the text file formats.
#include "text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "alloc.h"
#include "guards.h"
#include "root.h"
#include "state_open.h"

namespace talv::textfile {

namespace {

// Files these formats describe are small; anything larger is refused rather than read.
constexpr size_t kMaxFileSize = 64u << 20;

}  // namespace

Buffer::~Buffer() { free(data); }

bool Buffer::append(const char *text, size_t n) {
    if (n > kMaxFileSize || len + n > kMaxFileSize) {
        errno = EFBIG;
        return false;
    }
    if (len + n + 1 > cap) {
        size_t grown = cap > 0 ? cap : 256;
        while (grown < len + n + 1) grown *= 2;
        char *p = static_cast<char *>(talv::mem::alloc(grown));
        if (p == nullptr) {
            errno = ENOMEM;
            return false;
        }
        if (len > 0) memcpy(p, data, len);
        free(data);
        data = p;
        cap = grown;
    }
    if (n > 0) memcpy(data + len, text, n);
    len += n;
    data[len] = '\0';
    return true;
}

bool Buffer::append(const char *text) { return append(text, strlen(text)); }

int read_file(const char *kpath, Buffer *out) { return talv::state::read(kpath, out, kMaxFileSize); }

Line line_at(const char *p, const char *limit) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(limit - p)));
    if (nl == nullptr) return Line{p, limit, limit};
    return Line{p, nl, nl + 1};
}

void trim(const char **b, const char **e) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (*b < *e && blank(**b)) ++*b;
    while (*e > *b && blank((*e)[-1])) --*e;
}

bool valid_name(const char *name, bool section) {
    if (name == nullptr || name[0] == '\0' || name[0] == '#' || name[0] == '[') return false;
    size_t n = strlen(name);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(name[0]) || blank(name[n - 1])) return false;
    return strpbrk(name, section ? "\n\r]" : "\n\r=") == nullptr;
}

bool valid_value(const char *value, bool quoted) {
    return value != nullptr && strpbrk(value, quoted ? "\n\r\"" : "\n\r") == nullptr;
}

}  // namespace talv::textfile
