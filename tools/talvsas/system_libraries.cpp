// system_libraries.cpp - libudev and libsystemd, loaded on the first call that needs them.
//
// Only the monitor verbs listen to udev and talk to systemd and the journal. Linked as usual, the
// two libraries and the six they pull in would be loaded and relocated at every start of the tool,
// for `talvsas --version` as much as for `talvsas monitor`, and would make up about a third of its
// start-up time. So the tool is not linked against them: the functions of theirs that the monitor
// calls are defined here, each loading its library by soname with dlopen(3) on first use and passing
// the call on. A library that cannot be loaded makes its functions fail as their callers expect of
// a failure (NULL, or a negative errno value), with the reason on standard error once.
//
// The declarations come from the libraries' own headers, so a signature that does not match theirs
// does not compile. A monitor that calls a further function of theirs adds it here (the link fails
// until it does).
#include <dlfcn.h>
#include <errno.h>
#include <libudev.h>
#include <stdio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <mutex>

namespace {

struct Library {
    const char *soname;
    void *handle = nullptr;
    std::once_flag loaded;
};

Library g_udev{"libudev.so.1", nullptr, {}};
Library g_systemd{"libsystemd.so.0", nullptr, {}};

// The address of `name` in `lib`, loading it on first use; nullptr when either is missing.
void *lookup(Library &lib, const char *name) {
    std::call_once(lib.loaded, [&lib] {
        lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        if (lib.handle == nullptr) {
            const char *why = dlerror();
            fprintf(stderr, "talvsas: cannot load %s: %s\n", lib.soname, why != nullptr ? why : "unknown error");
        }
    });
    if (lib.handle == nullptr) return nullptr;
    void *fn = dlsym(lib.handle, name);
    if (fn == nullptr) fprintf(stderr, "talvsas: %s has no %s\n", lib.soname, name);
    return fn;
}

}  // namespace

// Defines `ret name params` as the call of the library's own function, which is looked up once;
// `failure` is what the call answers when it cannot be made (errno set to ENOSYS).
#define TALV_PASS_ON(lib, ret, name, params, args, failure)                        \
    extern "C" ret name params {                                                   \
        using Function = ret(*) params;                                            \
        static const Function fn = reinterpret_cast<Function>(lookup(lib, #name)); \
        if (fn == nullptr) {                                                       \
            errno = ENOSYS;                                                        \
            return failure;                                                        \
        }                                                                          \
        return fn args;                                                            \
    }

TALV_PASS_ON(g_udev, struct udev *, udev_new, (void), (), nullptr)
TALV_PASS_ON(g_udev, struct udev *, udev_unref, (struct udev * udev), (udev), nullptr)
TALV_PASS_ON(g_udev, struct udev_monitor *, udev_monitor_new_from_netlink, (struct udev * udev, const char *name),
             (udev, name), nullptr)
TALV_PASS_ON(g_udev, int, udev_monitor_filter_add_match_subsystem_devtype,
             (struct udev_monitor * monitor, const char *subsystem, const char *devtype), (monitor, subsystem, devtype),
             -ENOSYS)
TALV_PASS_ON(g_udev, int, udev_monitor_enable_receiving, (struct udev_monitor * monitor), (monitor), -ENOSYS)
TALV_PASS_ON(g_udev, int, udev_monitor_get_fd, (struct udev_monitor * monitor), (monitor), -ENOSYS)
TALV_PASS_ON(g_udev, struct udev_device *, udev_monitor_receive_device, (struct udev_monitor * monitor), (monitor),
             nullptr)
TALV_PASS_ON(g_udev, struct udev_monitor *, udev_monitor_unref, (struct udev_monitor * monitor), (monitor), nullptr)
TALV_PASS_ON(g_udev, struct udev_list_entry *, udev_device_get_properties_list_entry, (struct udev_device * device),
             (device), nullptr)
TALV_PASS_ON(g_udev, struct udev_device *, udev_device_unref, (struct udev_device * device), (device), nullptr)
TALV_PASS_ON(g_udev, struct udev_list_entry *, udev_list_entry_get_next, (struct udev_list_entry * entry), (entry),
             nullptr)
TALV_PASS_ON(g_udev, const char *, udev_list_entry_get_name, (struct udev_list_entry * entry), (entry), nullptr)
TALV_PASS_ON(g_udev, const char *, udev_list_entry_get_value, (struct udev_list_entry * entry), (entry), nullptr)

TALV_PASS_ON(g_systemd, int, sd_notify, (int unset_environment, const char *state), (unset_environment, state), -ENOSYS)
TALV_PASS_ON(g_systemd, int, sd_watchdog_enabled, (int unset_environment, uint64_t *usec), (unset_environment, usec),
             -ENOSYS)
// sd_journal_sendv() is a macro of the header that passes the caller's place in the source on.
TALV_PASS_ON(g_systemd, int, sd_journal_sendv_with_location,
             (const char *file, const char *line, const char *func, const struct iovec *iov, int n),
             (file, line, func, iov, n), -ENOSYS)
