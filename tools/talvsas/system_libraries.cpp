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
#include <type_traits>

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

// `name` of `lib` as a pointer of the type its header declares.
template <typename Function>
Function resolved(Library &lib, const char *name) {
    return reinterpret_cast<Function>(lookup(lib, name));
}

// The call passed on, or `failure` (errno ENOSYS) when the function could not be looked up.
template <typename R, typename... P>
R pass_on(R (*fn)(P...), std::type_identity_t<R> failure, std::type_identity_t<P>... args) {
    if (fn == nullptr) {
        errno = ENOSYS;
        return failure;
    }
    return fn(args...);
}

}  // namespace

// Each function looks its library's own up once.
#define TALV_RESOLVED(lib, name) static const auto fn = resolved<decltype(&(name))>(lib, #name)

extern "C" struct udev *udev_new(void) {
    TALV_RESOLVED(g_udev, udev_new);
    return pass_on(fn, nullptr);
}
extern "C" struct udev *udev_unref(struct udev *udev) {
    TALV_RESOLVED(g_udev, udev_unref);
    return pass_on(fn, nullptr, udev);
}
extern "C" struct udev_monitor *udev_monitor_new_from_netlink(struct udev *udev, const char *name) {
    TALV_RESOLVED(g_udev, udev_monitor_new_from_netlink);
    return pass_on(fn, nullptr, udev, name);
}
extern "C" int udev_monitor_filter_add_match_subsystem_devtype(struct udev_monitor *monitor, const char *subsystem,
                                                               const char *devtype) {
    TALV_RESOLVED(g_udev, udev_monitor_filter_add_match_subsystem_devtype);
    return pass_on(fn, -ENOSYS, monitor, subsystem, devtype);
}
extern "C" int udev_monitor_enable_receiving(struct udev_monitor *monitor) {
    TALV_RESOLVED(g_udev, udev_monitor_enable_receiving);
    return pass_on(fn, -ENOSYS, monitor);
}
extern "C" int udev_monitor_get_fd(struct udev_monitor *monitor) {
    TALV_RESOLVED(g_udev, udev_monitor_get_fd);
    return pass_on(fn, -ENOSYS, monitor);
}
extern "C" struct udev_device *udev_monitor_receive_device(struct udev_monitor *monitor) {
    TALV_RESOLVED(g_udev, udev_monitor_receive_device);
    return pass_on(fn, nullptr, monitor);
}
extern "C" struct udev_monitor *udev_monitor_unref(struct udev_monitor *monitor) {
    TALV_RESOLVED(g_udev, udev_monitor_unref);
    return pass_on(fn, nullptr, monitor);
}
extern "C" struct udev_list_entry *udev_device_get_properties_list_entry(struct udev_device *device) {
    TALV_RESOLVED(g_udev, udev_device_get_properties_list_entry);
    return pass_on(fn, nullptr, device);
}
extern "C" struct udev_device *udev_device_unref(struct udev_device *device) {
    TALV_RESOLVED(g_udev, udev_device_unref);
    return pass_on(fn, nullptr, device);
}
extern "C" struct udev_list_entry *udev_list_entry_get_next(struct udev_list_entry *entry) {
    TALV_RESOLVED(g_udev, udev_list_entry_get_next);
    return pass_on(fn, nullptr, entry);
}
extern "C" const char *udev_list_entry_get_name(struct udev_list_entry *entry) {
    TALV_RESOLVED(g_udev, udev_list_entry_get_name);
    return pass_on(fn, nullptr, entry);
}
extern "C" const char *udev_list_entry_get_value(struct udev_list_entry *entry) {
    TALV_RESOLVED(g_udev, udev_list_entry_get_value);
    return pass_on(fn, nullptr, entry);
}

extern "C" int sd_notify(int unset_environment, const char *state) {
    TALV_RESOLVED(g_systemd, sd_notify);
    return pass_on(fn, -ENOSYS, unset_environment, state);
}
extern "C" int sd_watchdog_enabled(int unset_environment, uint64_t *usec) {
    TALV_RESOLVED(g_systemd, sd_watchdog_enabled);
    return pass_on(fn, -ENOSYS, unset_environment, usec);
}
// sd_journal_sendv() is a macro of the header that passes the caller's place in the source on.
extern "C" int sd_journal_sendv_with_location(const char *file, const char *line, const char *func,
                                              const struct iovec *iov, int n) {
    TALV_RESOLVED(g_systemd, sd_journal_sendv_with_location);
    return pass_on(fn, -ENOSYS, file, line, func, iov, n);
}
