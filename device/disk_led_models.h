// disk_led_models.h - models whose "on" LED is sent as the stronger code when forced.
#pragma once

namespace talv::led {

inline bool is_force_model(int modelId) {
    switch (modelId) {
    case 9:
    case 10:
    case 11:
    case 22:
    case 24:
    case 25:
    case 26:
        return true;
    default:
        return false;
    }
}

}  // namespace talv::led
