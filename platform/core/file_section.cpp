// Section files: "[name]" lines, each followed by its key=value lines; sections are separated by a
// blank line. Text before the first section and comment lines are kept on rewrite. The text edits
// themselves are the shared ones of section_text.h.
#include <string.h>

#include "core_internal.h"
#include "errors.h"
#include "guards.h"
#include "section_text.h"

namespace {

// Reads, adds, changes, removes and lists the sections of a text file. The three edits share one
// path: check the arguments, load the file, let a section_text.h function build the new text in a
// second buffer, and pass its result to write_edit, which decides whether the file is replaced.
// Names and maps are checked before the file is opened, so a rejected add or set never touches it.
// Reads fill the caller's map or list, creating it if the caller's pointer is null.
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

// Writes the edited text of an edit that yielded `edited`: its result, -1 (error set) on failure.
int write_edit(const char *path, int edited, const talvcore::Buffer &next) {
    // An edit that changed nothing leaves the file alone, and the caller gets 0.
    if (edited == 0) return 0;
    if (edited < 0 && errno == EEXIST) {
        TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // An edit may leave no text at all and `next` without storage, so an empty string stands in
    // for the null pointer.
    if (edited < 0 || talvcore::replace_file(path, next.data != nullptr ? next.data : "", next.len) != 0) {
        TALVCORE_SET_FILE_ERR();
        return -1;
    }
    return 1;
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
    talv::sections::Span s{};
    // A section that is not there returns 0 before anything is allocated, and the caller's map
    // keeps its contents.
    if (!talv::sections::find(text.data, text.len, section, &s)) return 0;
    // The section is read into a separate map first, so running out of memory halfway leaves the
    // caller's map as it was.
    talv::SzHash fresh(TLIBCSzHashAlloc(0));
    if (!fresh) return -1;
    TLIBC_SZHASH *h = fresh.get();
    if (!talv::sections::read_body(s, &h)) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (*hash == nullptr) {
        *hash = fresh.release();
    } else {
        // The swap leaves the caller's pointer valid and moves the former entries into `fresh`,
        // which frees them on return.
        talvcore::hash_swap(*hash, fresh.get());  // the caller's map now holds exactly the section
    }
    return 1;
}

TLIBC_API int TLIBCFileAddSection(const char *path, const char *section, const TLIBC_SZHASH *hash, int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || !talvcore::valid_name(section, true) || hash == nullptr || !valid_map(hash),
                      -1);
    talvcore::Buffer text;
    const int present = read_for_change(path, &text);
    // Only a read error stops here. A missing file goes on as empty text, unlike in the set and
    // remove calls, which return 0 for it.
    if (present < 0) return -1;
    talvcore::Buffer next;
    // The order in which arguments are evaluated is not fixed. This works because `next` is passed
    // by reference, so write_edit sees it filled in either case.
    return write_edit(path, talv::sections::add(text.data, text.len, section, hash, &next), next);
}

TLIBC_API int TLIBCFileSetSection(const char *path, const char *section, const char *newName, const TLIBC_SZHASH *hash,
                                  int flags) {
    (void)flags;
    TALV_BAD_PARAM_IF(path == nullptr || !talvcore::valid_name(section, true) ||
                          (newName != nullptr && !talvcore::valid_name(newName, true)) ||
                          (hash == nullptr && newName == nullptr) || (hash != nullptr && !valid_map(hash)),
                      -1);
    talvcore::Buffer text;
    const int present = read_for_change(path, &text);
    if (present <= 0) return present;
    talvcore::Buffer next;
    return write_edit(path, talv::sections::set(text.data, text.len, section, newName, hash, &next), next);
}

TLIBC_API int TLIBCFileRemoveSection(const char *path, const char *section) {
    TALV_BAD_PARAM_IF(path == nullptr || section == nullptr, -1);
    talvcore::Buffer text;
    const int present = read_for_change(path, &text);
    if (present <= 0) return present;
    talvcore::Buffer next;
    return write_edit(path, talv::sections::remove(text.data, text.len, section, &next), next);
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
    talv::sections::Span s{};
    // Names are listed in order of first appearance, and a repeated one is listed once: sections
    // a, b, a give the list a, b and the result 2.
    for (const char *p = text.data; talv::sections::next_section(p, limit, &s); p = s.end) {
        // Resetting the length reuses the buffer's storage for the next name.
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
