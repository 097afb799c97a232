// guards.h - small RAII holders so that every path out of a function releases what it took.
#pragma once

#include <dirent.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <utility>

// The owners below need only the names of these types and their free functions; declaring them
// here keeps common/ free of the platform's and the library's headers. The declarations match the
// ones of talvcore.h and talvsas.h.
extern "C" {
typedef struct _TLIBC_SZLIST TLIBC_SZLIST;
typedef struct _TLIBC_SZHASH TLIBC_SZHASH;
typedef struct _ENCLOSURE_LIST ENCLOSURE_LIST;
typedef struct _ENCLOSURE_INFO ENCLOSURE_INFO;
__attribute__((visibility("default"))) void TLIBCSzListFree(TLIBC_SZLIST *list);
__attribute__((visibility("default"))) void TLIBCSzHashFree(TLIBC_SZHASH *hash);
__attribute__((visibility("default"))) void TALVEnclosureListFree(ENCLOSURE_LIST *pEnclosureList);
__attribute__((visibility("default"))) void TALVEnclosureInfoFree(ENCLOSURE_INFO *pEnclosureInfo);
__attribute__((visibility("default"))) void TALVEnclosureLockRelease(int *pFd);
typedef struct _ENCLOSURE_MODEL_SPEC ENCLOSURE_MODEL_SPEC;
typedef struct _EXPANDER_SPEC EXPANDER_SPEC;
typedef struct _HOST_CONTROLLER_SPEC HOST_CONTROLLER_SPEC;
typedef struct _TALV_SMP_PHY TALV_SMP_PHY;
__attribute__((visibility("default"))) void TALVEnclosureModelSpecFree(ENCLOSURE_MODEL_SPEC *pSpec);
__attribute__((visibility("default"))) void TALVEnclosureExpanderSpecFree(EXPANDER_SPEC *pSpec);
__attribute__((visibility("default"))) void TALVEnclosureHostControllerSpecFree(HOST_CONTROLLER_SPEC *pSpec);
__attribute__((visibility("default"))) void TALVSMPExpanderPhyFree(TALV_SMP_PHY *phys);
}

namespace talv {

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class File {
public:
    explicit File(FILE *f = nullptr) noexcept : f_(f) {}
    ~File() { reset(); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    FILE *get() const noexcept { return f_; }
    bool ok() const noexcept { return f_ != nullptr; }
    FILE *release() noexcept { return std::exchange(f_, nullptr); }
    void reset(FILE *f = nullptr) noexcept {
        if (f_ != nullptr) ::fclose(f_);
        f_ = f;
    }

private:
    FILE *f_;
};

class Dir {
public:
    explicit Dir(DIR *d = nullptr) noexcept : d_(d) {}
    ~Dir() {
        if (d_ != nullptr) ::closedir(d_);
    }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    DIR *get() const noexcept { return d_; }
    bool ok() const noexcept { return d_ != nullptr; }

private:
    DIR *d_;
};

// Owns a glob_t filled by glob(); released with globfree once filled.
class Glob {
public:
    Glob() noexcept : g_{} {}
    ~Glob() {
        if (filled_) ::globfree(&g_);
    }
    Glob(const Glob &) = delete;
    Glob &operator=(const Glob &) = delete;
    // The glob_t to pass to glob(); marks it as to be released.
    glob_t *fill() noexcept {
        if (filled_) ::globfree(&g_);
        g_ = glob_t{};
        filled_ = true;
        return &g_;
    }
    size_t count() const noexcept { return filled_ ? g_.gl_pathc : 0; }
    const char *operator[](size_t i) const noexcept { return g_.gl_pathv[g_.gl_offs + i]; }

private:
    glob_t g_;
    bool filled_ = false;
};

// Owns malloc'ed memory, or anything with a free function, e.g. Owned<EXPANDER_SPEC,
// TALVEnclosureExpanderSpecFree>.
template <typename T, auto Free>
class Owned {
public:
    explicit Owned(T *p = nullptr) noexcept : p_(p) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    T **out() noexcept {
        reset();
        return &p_;
    }
    // The held pointer itself, for calls that may replace what it points to (a list that grows
    // by reallocation, a list whose head changes); what it holds afterwards is owned.
    T **inout() noexcept { return &p_; }
    T *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T *p = nullptr) noexcept {
        if (p_ != nullptr) Free(p_);
        p_ = p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T *p_;
};

inline void free_memory(void *p) noexcept { ::free(p); }

template <typename T>
using Malloced = Owned<T, free_memory>;

// Lock handle of the index record and ID mapping locks: a descriptor, -1 when no lock is held;
// given back with TALVEnclosureLockRelease.
class LockHandle {
public:
    explicit LockHandle(int fd = -1) noexcept : fd_(fd) {}
    ~LockHandle() { reset(); }
    LockHandle(const LockHandle &) = delete;
    LockHandle &operator=(const LockHandle &) = delete;
    int get() const noexcept { return fd_; }
    bool held() const noexcept { return fd_ >= 0; }
    // Where a lock getter's result goes; releases a lock held before.
    int *out() noexcept {
        reset();
        return &fd_;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::TALVEnclosureLockRelease(&fd_);
        fd_ = fd;
    }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Owners of what the platform and the enclosure library hand out.
using SzList = Owned<TLIBC_SZLIST, ::TLIBCSzListFree>;
using SzHash = Owned<TLIBC_SZHASH, ::TLIBCSzHashFree>;
using EncList = Owned<ENCLOSURE_LIST, ::TALVEnclosureListFree>;
using EncInfo = Owned<ENCLOSURE_INFO, ::TALVEnclosureInfoFree>;
using ModelSpec = Owned<ENCLOSURE_MODEL_SPEC, ::TALVEnclosureModelSpecFree>;
using ExpanderSpec = Owned<EXPANDER_SPEC, ::TALVEnclosureExpanderSpecFree>;
using HostSpec = Owned<HOST_CONTROLLER_SPEC, ::TALVEnclosureHostControllerSpecFree>;
using PhyTable = Owned<TALV_SMP_PHY, ::TALVSMPExpanderPhyFree>;

// Runs a callable when the scope ends.
template <typename F>
class Defer {
public:
    explicit Defer(F f) noexcept : f_(std::move(f)) {}
    ~Defer() { f_(); }
    Defer(const Defer &) = delete;
    Defer &operator=(const Defer &) = delete;

private:
    F f_;
};

}  // namespace talv
