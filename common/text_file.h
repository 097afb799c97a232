// text_file.h - whole-file reads of the small text files the system keeps (settings, key/value
// and section files, the index record copies), and the line rules their formats share. They are
// replaced through durable_file.h.
#pragma once

#include <stddef.h>

namespace talv::textfile {

// A growable byte buffer (allocated through talv::mem); `data` stays NUL-terminated.
struct Buffer {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer();
    bool append(const char *text, size_t n);
    bool append(const char *text);
    // Exchanges the contents of two buffers.
    void swap(Buffer &other) noexcept {
        char *d = data;
        data = other.data;
        other.data = d;
        size_t n = len;
        len = other.len;
        other.len = n;
        n = cap;
        cap = other.cap;
        other.cap = n;
    }
};

// Reads the whole regular file at kernel path `kpath` (opened as talv::state::open says: no
// symlink followed, no FIFO waited on, size bounded). 0, or -1 with errno (ENOENT when it is
// missing).
int read_file(const char *kpath, Buffer *out);

// One line of a text buffer: [begin, end) without the line feed; `next` is the following line.
struct Line {
    const char *begin;
    const char *end;
    const char *next;
};
// The line starting at `p` (p < limit).
Line line_at(const char *p, const char *limit);

// Trims blanks (space, tab, carriage return) from both ends of [*b, *e).
void trim(const char **b, const char **e);

// A key or section name the file formats can hold: not empty, no line breaks, no '=', no blanks
// at either end, not starting with '#' or '['; for section names also no ']'.
bool valid_name(const char *name, bool section);
// A value the formats can hold: no line breaks (and no '"' where values are quoted).
bool valid_value(const char *value, bool quoted);

}  // namespace talv::textfile
