// Number of SAS expanders the kernel shows.
#include <stdio.h>

#include "guards.h"
#include "root.h"
#include "talvsas.h"

namespace {
constexpr const char *kExpanderClass = "/sys/class/sas_expander/";
}

extern "C" TALVSAS_API int TALVEnclosureCount(void) {
    char pattern[256];
    int n = snprintf(pattern, sizeof pattern, "%s*", kExpanderClass);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return 0;
    talv::Glob matches;
    if (talv::root::glob(pattern, 0, matches.fill()) != 0) return 0;
    return static_cast<int>(matches.count());
}
