// Results forced onto two enclosure-services calls (see ses_results.cpp); empty means the real one.
#pragma once

#include <optional>

namespace sestest {

extern std::optional<int> g_eeprom_read_result;
extern std::optional<int> g_temperature_result;

}  // namespace sestest
