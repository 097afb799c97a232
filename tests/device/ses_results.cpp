// Stands in front of two enclosure-services calls so that a test can make them report a result the
// virtual device never gives (a positive read status, an odd temperature result). The real call
// still runs first, so the device file sees the same traffic.
#include <dlfcn.h>

#include "ses_results.h"
#include "talvses.h"

namespace sestest {

std::optional<int> g_eeprom_read_result;
std::optional<int> g_temperature_result;

}  // namespace sestest

namespace {

template <typename F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int TALVSESSendStrInDiag(const char *path, char *buf, int len, int *flag) {
    static auto real = next_definition<int (*)(const char *, char *, int, int *)>("TALVSESSendStrInDiag");
    int ret = real(path, buf, len, flag);
    return sestest::g_eeprom_read_result ? *sestest::g_eeprom_read_result : ret;
}

extern "C" int TALVSESTempGet(const char *path, int *temperature) {
    static auto real = next_definition<int (*)(const char *, int *)>("TALVSESTempGet");
    int ret = real(path, temperature);
    return sestest::g_temperature_result ? *sestest::g_temperature_result : ret;
}
