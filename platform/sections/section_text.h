// section_text.h - the section file format ("[name]" lines, each followed by its key=value lines,
// sections separated by a blank line) as text: finding a section, reading its keys, and the three
// edits of a file's text. The core platform library's section calls and the index record, which
// changes several sections of a copy in one replace, make their edits here, so both write the
// same bytes.
#pragma once

#include <stddef.h>

#include "text_file.h"

typedef struct _TLIBC_SZHASH TLIBC_SZHASH;

namespace talv::sections {

using textfile::Buffer;

// One section in a text.
struct Span {
    const char *start;  // the header line
    const char *name;   // [name, name_end)
    const char *name_end;
    const char *body;   // the line after the header
    const char *trail;  // the blank lines ending the section begin here
    const char *end;    // the next header, or the end of the text
};

// Whether `len` bytes of `text` parse as a section file: every line blank, a comment ('#'), a
// "[name]" header with a name of at least one character, or a "key=value" line with a key, below
// a header (blanks at both ends of a line aside); no line holds a NUL byte. 0 when it does, else
// the number (from 1) of the first line that does not.
int parse(const char *text, size_t len);

// The first section header at or after `p`.
bool next_section(const char *p, const char *limit, Span *s);
bool named(const Span &s, const char *name);
// The first section called `name` in `len` bytes of `text`.
bool find(const char *text, size_t len, const char *name, Span *out);
// The key/value lines of a section body into `*hash`. False (errno set) on allocation failure.
bool read_body(const Span &s, TLIBC_SZHASH **hash);

// The edits. Each reads `len` bytes of `text` (none for a missing file) and appends the edited
// text to `out`: 1 edited, 0 nothing to change (`out` untouched), -1 with errno (ENOMEM, EFBIG).
// A section appended after the text, one blank line before it (0 when the section is there).
int add(const char *text, size_t len, const char *name, const TLIBC_SZHASH *hash, Buffer *out);
// The first section called `name` rewritten in place as `newName` (nullptr: the same name) with
// the keys of `hash` in its order (nullptr: the body kept); later sections of that name go. 0 when
// there is none; -1 with EEXIST when `newName` names another section.
int set(const char *text, size_t len, const char *name, const char *newName, const TLIBC_SZHASH *hash, Buffer *out);
// Every section called `name` dropped (0 when there is none).
int remove(const char *text, size_t len, const char *name, Buffer *out);

}  // namespace talv::sections
