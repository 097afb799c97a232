// talvsas index: the persistent enclosure index record.
#include "cli.h"

namespace talvcli {

void register_index(CLI::App &) {}

}  // namespace talvcli
