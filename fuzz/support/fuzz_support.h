// fuzz_support.h - what every fuzz target shares: property checks that stop the run on the input
// that broke them, and a private root folder for the readers of files.
//
// A target is a libFuzzer entry point (LLVMFuzzerTestOneInput). The same object runs under
// libFuzzer (make fuzz) and under the small driver of fuzz/driver (the ctest runs of make test);
// both keep the input of a failed check, so it can be replayed: `fuzz_NAME FILE`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace talvfuzz {

// Reports a broken property on stderr and aborts (the runner keeps the input).
[[noreturn]] void fail(const char *file, int line, const char *what);

// The root folder of this process (TALVSAS_ROOT), made on first use under TMPDIR (or /dev/shm)
// and removed at exit. Log lines go nowhere but syslog; waits are scaled to nothing.
const std::string &root();

// Replaces the file at kernel path `kpath` under the root (folders made as needed).
void write_file(const std::string &kpath, const void *data, size_t size);
inline void write_file(const std::string &kpath, std::string_view text) { write_file(kpath, text.data(), text.size()); }
// The content of a file under the root ("" when it cannot be read).
std::string read_file(const std::string &kpath);
// A symbolic link under the root (replaced when present).
void make_link(const std::string &target, const std::string &klink);

// Whether `part` occurs in `whole`.
inline bool occurs_in(std::string_view part, std::string_view whole) {
    return whole.find(part) != std::string_view::npos;
}

}  // namespace talvfuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::talvfuzz::fail(__FILE__, __LINE__, #cond))
