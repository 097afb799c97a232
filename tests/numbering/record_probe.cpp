// The probe stands in front of rename() in the test program: a file is replaced by renaming its
// new content over it, so the probe sees each replace whole, old and new content side by side.
// Calls it does not refuse go on to the C library.
#include "record_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace recordtest {
namespace {

Write g_kind = Write::Add;
std::string g_path;
std::string g_section;
int g_refused = 0;
int g_writes = 0;
bool g_watching = false;

std::string read_all(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The lines of the first section called `name` ("[name]" up to the next header), if there is one.
std::optional<std::string> section_of(const std::string &text, const std::string &name) {
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> body;
    while (std::getline(in, line)) {
        const bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
        if (body && header) break;
        if (body) {
            if (!line.empty()) *body += line + "\n";
        } else if (header && line.substr(1, line.size() - 2) == name) {
            body = std::string();
        }
    }
    return body;
}

// True when the replace of `to` by `from` is to be refused; counts the watched ones.
bool intercept(const char *from, const char *to) {
    if (!g_watching || from == nullptr || to == nullptr) return false;
    const char *root = getenv("TALVSAS_ROOT");
    if (root == nullptr || std::string(root) + g_path != to) return false;
    const auto before = section_of(read_all(to), g_section);
    const auto after = section_of(read_all(from), g_section);
    bool kind = false;
    switch (g_kind) {
    case Write::Add:
        kind = !before && after;
        break;
    case Write::Set:
        kind = before && after && *before != *after;
        break;
    case Write::Remove:
        kind = before && !after;
        break;
    }
    if (!kind) return false;
    ++g_writes;
    return g_writes <= g_refused;
}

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

}  // namespace recordtest

extern "C" int rename(const char *from, const char *to) {
    static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    if (recordtest::intercept(from, to)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
