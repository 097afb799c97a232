// Number of SAS expanders the kernel shows.
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureCount(void) {
    talv::sysfs::Path pattern;
    talv::Glob matches;
    if (talv::sysfs::glob_of(matches, pattern, "%s/*", talv::sysfs::kSasExpanderClass) != 0) return 0;
    return static_cast<int>(matches.count());
}
