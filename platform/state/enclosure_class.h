// enclosure_class.h - how the kernel's enclosure class (drivers/misc/enclosure.c, filled by
// drivers/scsi/ses.c) shows the state of one array-device element of an enclosure-services device:
// the component folder `<SCSI device>/enclosure/H:C:T:L/<N>/` of element N + 1 (components carry
// no descriptor text, so the kernel names each by its number from 0). The virtual appliance writes
// the attributes when it builds the tree; the stand-ins rewrite them when they change an element.
#pragma once

namespace talv::enclosure_class {

// The element's LED status (0 off, 1 on, 2 fault, 3 the forced "on") as `fault` and `locate`.
constexpr int fault_of_led(int status) { return status == 2 ? 1 : 0; }
constexpr int locate_of_led(int status) { return status == 1 || status == 3 ? 1 : 0; }
// The element's power status (0 off, else on) as `power_status` shows it.
constexpr const char *power_text(int status) { return status != 0 ? "on\n" : "off\n"; }
constexpr const char *bool_text(int value) { return value != 0 ? "1\n" : "0\n"; }

static_assert(fault_of_led(2) == 1 && locate_of_led(2) == 0 && locate_of_led(3) == 1 && fault_of_led(0) == 0);

}  // namespace talv::enclosure_class
