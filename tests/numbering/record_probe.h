// Watches the section writes this process makes on one section file, so that a test can count the
// attempts of one kind of write and refuse the first ones.
#pragma once

#include <string>

namespace recordtest {

enum class Write { Add, Set, Remove };

// From now on, every `kind` write of `section` to the file `kpath` (kernel form, as the library
// names it) is counted; the first `refused` of them yield -1 without reaching the file.
void watch(Write kind, const std::string &kpath, const std::string &section, int refused = 0);
void unwatch();
int writes();

}  // namespace recordtest
