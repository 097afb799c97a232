// talvsas status, fan, buzzer, display, heartbeat: enclosure services of one enclosure.
#include "cli.h"

namespace talvcli {

void register_services(CLI::App &) {}

}  // namespace talvcli
