// Watches the replaces this process makes of one section file, so that a test can count the
// attempts of one kind of change of one section and refuse the first ones.
#pragma once

#include <string>

namespace recordtest {

enum class Write { Add, Set, Remove };

// From now on, every replace of the file `kpath` (kernel form, as the library names it) whose new
// content adds (`Write::Add`), changes (`Write::Set`) or drops (`Write::Remove`) the section
// `section` is counted; the first `refused` of them fail at the rename, leaving the file as it was.
void watch(Write kind, const std::string &kpath, const std::string &section, int refused = 0);
void unwatch();
int writes();

}  // namespace recordtest
