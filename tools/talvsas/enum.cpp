// talvsas enum, led: the discovered enclosure list and disk LEDs.
#include "cli.h"

namespace talvcli {

void register_enum(CLI::App &) {}

}  // namespace talvcli
