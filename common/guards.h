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
typedef struct _ENCLOSURE_MODEL_SPEC ENCLOSURE_MODEL_SPEC;
typedef struct _EXPANDER_SPEC EXPANDER_SPEC;
typedef struct _HOST_CONTROLLER_SPEC HOST_CONTROLLER_SPEC;
typedef struct _TALV_SMP_PHY TALV_SMP_PHY;
#define TALV_GUARDS_API __attribute__((visibility("default")))
TALV_GUARDS_API void TLIBCSzListFree(TLIBC_SZLIST *list);
TALV_GUARDS_API void TLIBCSzHashFree(TLIBC_SZHASH *hash);
TALV_GUARDS_API void TALVEnclosureListFree(ENCLOSURE_LIST *pEnclosureList);
TALV_GUARDS_API void TALVEnclosureInfoFree(ENCLOSURE_INFO *pEnclosureInfo);
TALV_GUARDS_API void TALVEnclosureLockRelease(int *pFd);
TALV_GUARDS_API void TALVEnclosureModelSpecFree(ENCLOSURE_MODEL_SPEC *pSpec);
TALV_GUARDS_API void TALVEnclosureExpanderSpecFree(EXPANDER_SPEC *pSpec);
TALV_GUARDS_API void TALVEnclosureHostControllerSpecFree(HOST_CONTROLLER_SPEC *pSpec);
TALV_GUARDS_API void TALVSMPExpanderPhyFree(TALV_SMP_PHY *phys);
#undef TALV_GUARDS_API
}

namespace talv {

// Owns a handle that is an int (-1 for none), given back with `Close`.
template <void (*Close)(int &) noexcept>
class IntHandle {
public:
    explicit IntHandle(int fd = -1) noexcept : fd_(fd) {}
    ~IntHandle() { reset(); }
    IntHandle(const IntHandle &) = delete;
    IntHandle &operator=(const IntHandle &) = delete;
    IntHandle(IntHandle &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    IntHandle &operator=(IntHandle &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    bool held() const noexcept { return fd_ >= 0; }
    // Where a getter's result goes; gives back what was held before.
    int *out() noexcept {
        reset();
        return &fd_;
    }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) Close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

inline void close_fd(int &fd) noexcept { ::close(fd); }
inline void release_lock(int &fd) noexcept { ::TALVEnclosureLockRelease(&fd); }

// An open file descriptor, closed at the end.
using Fd = IntHandle<close_fd>;
// Lock handle of the index record and ID mapping locks: a descriptor, -1 when no lock is held;
// given back with TALVEnclosureLockRelease.
using LockHandle = IntHandle<release_lock>;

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
    bool ok() const noexcept { return p_ != nullptr; }

private:
    T *p_;
};

inline void close_file(FILE *f) noexcept { ::fclose(f); }
inline void close_dir(DIR *d) noexcept { ::closedir(d); }

// An open stdio stream, closed at the end.
using File = Owned<FILE, close_file>;
// An open folder stream, closed at the end.
using Dir = Owned<DIR, close_dir>;

inline void free_memory(void *p) noexcept { ::free(p); }

template <typename T>
using Malloced = Owned<T, free_memory>;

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
