// device_models.h - the model rules of device control: which units switch disk power through
// their expanders, and which carry a chassis serial number in their EEPROM.
#pragma once

namespace talv::device {

// Units whose expanders switch the power of each disk slot.
inline bool has_disk_power_control(int modelId) { return modelId == 22 || modelId == 24; }

// Units with a chassis serial number string in their EEPROM.
inline bool has_chassis_serial(int modelId) { return modelId != 24 && modelId != 25 && modelId != 26; }

}  // namespace talv::device
