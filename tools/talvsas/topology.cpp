// talvsas hosts, expanders: the host adapters and expanders the kernel shows.
#include "cli.h"

namespace talvcli {

void register_topology(CLI::App &) {}

}  // namespace talvcli
