// root.h - every absolute path the system touches is resolved under the root folder
// (TALVSAS_ROOT, read with secure_getenv at each call; unset or empty means "/").
//
// Callers work with kernel-form paths ("/sys/class/sas_host"). These wrappers add the root at the
// system call and strip it again from what realpath and glob return, so parsing is the same with
// and without a root. Overlong paths fail with ENAMETOOLONG, never silently cut.
#pragma once

#include <dirent.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace talv::root {

// The root folder, without trailing slashes; "" when none is set.
const char *get();
// Whether a root is set (a virtual appliance rather than the machine itself).
bool is_set();

// Writes the rooted form of kernel path `kpath` into `out`. 0, or -1 with errno (ENAMETOOLONG,
// EINVAL for a relative or missing path).
int resolve(const char *kpath, char *out, std::size_t size);

int open(const char *kpath, int flags, mode_t mode = 0);
FILE *fopen(const char *kpath, const char *mode);
DIR *opendir(const char *kpath);
int stat(const char *kpath, struct stat *st);
int lstat(const char *kpath, struct stat *st);
int access(const char *kpath, int mode);
int mkdir(const char *kpath, mode_t mode);
int rmdir(const char *kpath);
int unlink(const char *kpath);
int remove(const char *kpath);
int rename(const char *kfrom, const char *kto);
ssize_t readlink(const char *kpath, char *buf, std::size_t size);
int symlink(const char *target, const char *klinkpath);

// Canonical path of `kpath` in kernel form, written to `resolved` (PATH_MAX bytes) and returned;
// NULL with errno on failure. A path that resolves outside the root fails with EXDEV.
char *realpath(const char *kpath, char *resolved);

// glob(3) of a kernel-form pattern; matches come back in kernel form. Release with globfree.
int glob(const char *kpattern, int flags, glob_t *out);

}  // namespace talv::root
