#include "read_cache.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "errors.h"
#include "guards.h"
#include "sysfs.h"
#include "talvcore.h"

namespace talv::discovery {

namespace {

std::size_t hash_of(const char *text) {
    std::size_t h = 1469598103934665603ULL;  // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        h ^= *p;
        h *= 1099511628211ULL;
    }
    return h;
}

// Grows an array of the allocator to room for `need` entries (doubling). False when memory ran out.
template <typename T>
bool reserve(T *&array, std::size_t &cap, std::size_t need) {
    if (need <= cap) return true;
    std::size_t bigger = cap == 0 ? 8 : cap * 2;
    while (bigger < need) bigger *= 2;
    T *grown = static_cast<T *>(mem::zalloc(bigger, sizeof(T)));
    if (grown == nullptr) return false;
    if (array != nullptr) memcpy(grown, array, cap * sizeof(T));
    ::free(array);
    array = grown;
    cap = bigger;
    return true;
}

}  // namespace

// One path's first line: the path and the text share one block.
struct ReadCache::LineEntry {
    std::size_t hash;
    int rc;
    std::size_t len;
    char *text;  // inside this block, after the path
    char path[1];
};

struct ReadCache::ExpanderEntry {
    char name[64];
    bool readable;
    uint64_t address;
};

struct ReadCache::SmpEntry {
    uint64_t address;
    int rc;
    TALV_SMP_PHY *phys;
    int errCode;
    const char *errFile;
    int errLine;
};

struct ReadCache::ExistEntry {
    char *path;
    bool process;  // TLIBCIsProcAlive, else TLIBCFileExist
    int answer;
};

ReadCache::~ReadCache() {
    for (std::size_t i = 0; i < lineCap_; ++i) ::free(lines_[i]);
    ::free(lines_);
    ::free(expanders_);
    for (std::size_t i = 0; i < smpCount_; ++i) TALVSMPExpanderPhyFree(smp_[i].phys);
    ::free(smp_);
    for (std::size_t i = 0; i < existCount_; ++i) ::free(exists_[i].path);
    ::free(exists_);
}

void ReadCache::note_out_of_memory() noexcept {
    oom_ = true;
    TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
}

bool ReadCache::ran_out(bool seen, const char *unit, int line) const noexcept {
    if (!seen && !oom_) return false;
    TLIBCErrSetEx(TLIBC_ERR_OUT_OF_MEMORY, unit, line);
    return true;
}

ReadCache::LineEntry *ReadCache::find_line(const char *kpath, std::size_t hash) const noexcept {
    if (lineCap_ == 0) return nullptr;
    for (std::size_t i = hash & (lineCap_ - 1);; i = (i + 1) & (lineCap_ - 1)) {
        LineEntry *e = lines_[i];
        if (e == nullptr) return nullptr;
        if (e->hash == hash && strcmp(e->path, kpath) == 0) return e;
    }
}

bool ReadCache::grow_lines() noexcept {
    std::size_t cap = lineCap_ == 0 ? 64 : lineCap_ * 2;
    // A table of pointers to entries: the size of one pointer is meant.
    auto **table =
        static_cast<LineEntry **>(mem::zalloc(cap, sizeof(LineEntry *)));  // NOLINT(bugprone-sizeof-expression)
    if (table == nullptr) return false;
    for (std::size_t i = 0; i < lineCap_; ++i) {
        LineEntry *e = lines_[i];
        if (e == nullptr) continue;
        std::size_t j = e->hash & (cap - 1);
        while (table[j] != nullptr) j = (j + 1) & (cap - 1);
        table[j] = e;
    }
    ::free(lines_);
    lines_ = table;
    lineCap_ = cap;
    return true;
}

int ReadCache::line(const char *kpath, const char **text, std::size_t *len) noexcept {
    if (kpath == nullptr || text == nullptr || len == nullptr) return -EINVAL;
    const std::size_t hash = hash_of(kpath);
    LineEntry *e = find_line(kpath, hash);
    if (e == nullptr) {
        Malloced<char> content;
        std::size_t n = 0;
        int rc = sysfs::read_line_alloc(kpath, content, &n);
        if (rc == -ENOMEM || ((lineCount_ + 1) * 2 > lineCap_ && !grow_lines())) {
            note_out_of_memory();
            return -ENOMEM;
        }
        if (rc != 0) n = 0;
        const std::size_t plen = strlen(kpath);
        e = static_cast<LineEntry *>(mem::alloc(sizeof(LineEntry) + plen + n + 1));
        if (e == nullptr) {
            note_out_of_memory();
            return -ENOMEM;
        }
        e->hash = hash;
        e->rc = rc;
        e->len = n;
        memcpy(e->path, kpath, plen + 1);
        e->text = e->path + plen + 1;
        if (n > 0) memcpy(e->text, content.get(), n);
        e->text[n] = '\0';
        std::size_t i = hash & (lineCap_ - 1);
        while (lines_[i] != nullptr) i = (i + 1) & (lineCap_ - 1);
        lines_[i] = e;
        ++lineCount_;
    }
    *text = e->text;
    *len = e->len;
    return e->rc;
}

int ReadCache::list_expanders() noexcept {
    expandersListed_ = true;
    Fd dir(sysfs::open_dir(sysfs::kSasDeviceClass));
    if (!dir.ok()) return 0;  // no class folder: no expander
    sysfs::DirList names;
    if (sysfs::list_dir_at(dir.get(), "expander-", names) == -ENOMEM) {
        note_out_of_memory();
        return -ENOMEM;
    }
    if (names.count() == 0) return 0;
    expanders_ = static_cast<ExpanderEntry *>(mem::zalloc(names.count(), sizeof(ExpanderEntry)));
    if (expanders_ == nullptr) {
        note_out_of_memory();
        return -ENOMEM;
    }
    for (std::size_t i = 0; i < names.count(); ++i) {
        ExpanderEntry &x = expanders_[expanderCount_++];
        snprintf(x.name, sizeof x.name, "%.63s", names.name(i));
        sysfs::Path path;
        if (path.format("%s/%s/sas_address", sysfs::kSasDeviceClass, names.name(i)) != 0) continue;
        const char *text = nullptr;
        std::size_t len = 0;
        int rc = line(path.c_str(), &text, &len);
        if (rc == -ENOMEM) return rc;
        x.readable = rc == 0 && sysfs::u64_hex_of_line(text, len, &x.address) == 0;
    }
    return 0;
}

int ReadCache::expander_by_address(uint64_t address, char *name, std::size_t size) noexcept {
    if (name == nullptr || size == 0) return -1;
    if (!expandersListed_ && list_expanders() != 0) return -1;
    for (std::size_t i = 0; i < expanderCount_; ++i) {
        const ExpanderEntry &x = expanders_[i];
        if (!x.readable || x.address != address) continue;
        snprintf(name, size, "%s", x.name);
        return 0;
    }
    return -1;
}

int ReadCache::smp_phys(uint64_t address, const TALV_SMP_PHY **phys) noexcept {
    if (phys == nullptr) return -1;
    for (std::size_t i = 0; i < smpCount_; ++i) {
        const SmpEntry &s = smp_[i];
        if (s.address != address) continue;
        if (s.rc < 0) TLIBCErrSetEx(s.errCode, s.errFile, s.errLine);
        *phys = s.phys;
        return s.rc;
    }
    if (!reserve(smp_, smpCap_, smpCount_ + 1)) {
        note_out_of_memory();
        *phys = nullptr;
        return -1;
    }
    TALV_SMP_PHY *table = nullptr;
    int rc = TALVSMPExpanderPhyEnum(address, &table);
    // A table that could not be read for want of memory is not an answer to give again.
    if (rc < 0 && TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) {
        *phys = nullptr;
        return rc;
    }
    smp_[smpCount_++] = SmpEntry{address, rc, table, TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine()};
    *phys = table;
    return rc;
}

int ReadCache::support_multipath() noexcept {
    if (multipath_ >= 0) return multipath_;
    int answer = TLIBCSupportMultipath();
    if (TLIBCErrGet() != TLIBC_ERR_OUT_OF_MEMORY) multipath_ = answer != 0 ? 1 : 0;
    return answer;
}

int ReadCache::asked(const char *kpath, bool process) noexcept {
    if (kpath == nullptr) return 0;
    for (std::size_t i = 0; i < existCount_; ++i) {
        if (exists_[i].process == process && strcmp(exists_[i].path, kpath) == 0) return exists_[i].answer;
    }
    char *copy = mem::dup(kpath);
    if (copy == nullptr || !reserve(exists_, existCap_, existCount_ + 1)) {
        ::free(copy);
        note_out_of_memory();
        return 0;
    }
    int answer = process ? TLIBCIsProcAlive(kpath) : TLIBCFileExist(kpath);
    exists_[existCount_++] = ExistEntry{copy, process, answer};
    return answer;
}

int ReadCache::file_exists(const char *kpath) noexcept { return asked(kpath, false); }

int ReadCache::process_alive(const char *kpath) noexcept { return asked(kpath, true); }

}  // namespace talv::discovery
