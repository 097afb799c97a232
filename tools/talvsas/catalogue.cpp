// talvsas catalogue: the built-in hardware catalogues.
#include "cli.h"

namespace talvcli {

void register_catalogue(CLI::App &) {}

}  // namespace talvcli
