// The probe stands in front of the section writes of the core platform library in the test
// program; calls it does not refuse go on to the library.
#include "record_probe.h"

#include <dlfcn.h>

#include "talvcore.h"

namespace recordtest {
namespace {

Write g_kind = Write::Add;
std::string g_path;
std::string g_section;
int g_refused = 0;
int g_writes = 0;
bool g_watching = false;

}  // namespace

void watch(Write kind, const std::string &kpath, const std::string &section, int refused) {
    g_kind = kind;
    g_path = kpath;
    g_section = section;
    g_refused = refused;
    g_writes = 0;
    g_watching = true;
}

void unwatch() { g_watching = false; }

int writes() { return g_writes; }

// True when the call is to be refused; counts the watched calls.
static bool intercept(Write kind, const char *path, const char *section) {
    if (!g_watching || kind != g_kind || path == nullptr || section == nullptr || g_path != path ||
        g_section != section) {
        return false;
    }
    ++g_writes;
    return g_writes <= g_refused;
}

template <typename F>
static F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace recordtest

using recordtest::Write;

extern "C" int TLIBCFileAddSection(const char *path, const char *section, const TLIBC_SZHASH *hash, int flags) {
    static auto real = recordtest::next_definition<int (*)(const char *, const char *, const TLIBC_SZHASH *, int)>(
        "TLIBCFileAddSection");
    if (recordtest::intercept(Write::Add, path, section)) return -1;
    return real(path, section, hash, flags);
}

extern "C" int TLIBCFileSetSection(const char *path, const char *section, const char *newName,
                                   const TLIBC_SZHASH *hash, int flags) {
    static auto real =
        recordtest::next_definition<int (*)(const char *, const char *, const char *, const TLIBC_SZHASH *, int)>(
            "TLIBCFileSetSection");
    if (recordtest::intercept(Write::Set, path, section)) return -1;
    return real(path, section, newName, hash, flags);
}

extern "C" int TLIBCFileRemoveSection(const char *path, const char *section) {
    static auto real =
        recordtest::next_definition<int (*)(const char *, const char *)>("TLIBCFileRemoveSection");
    if (recordtest::intercept(Write::Remove, path, section)) return -1;
    return real(path, section);
}
