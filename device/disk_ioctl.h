// disk_ioctl.h - the disk driver's LED ioctl, through one seam: a device node gets the real
// ioctl. Only on a virtual appliance (a root is set) does a plain file stand in for the disk
// node: it gets the request recorded as a line "ioctl=0x<request> <status>" and answers as its
// knob `fail.ioctl=1` says. Without a root, nothing but a device node is opened or written.
#pragma once

namespace talv {

// Opens the kernel-form device path read-write under the root. A descriptor, or -1 with errno
// (ENOTTY without a root for anything that is not a device node, which is then not opened).
int disk_led_open(const char *kernel_dev_path);

// Issues `request` with `status` as the argument on a descriptor from disk_led_open. The ioctl
// result (0 on success); -1 with errno on failure (EIO for a plain file holding the fail knob,
// ENOTTY for anything that is neither a device nor, on a virtual appliance, a plain file).
int disk_led_ioctl_fd(int fd, unsigned long request, int status);

// Both steps on a path, closing the descriptor again.
int disk_led_ioctl(const char *kernel_dev_path, unsigned long request, int status);

// On a virtual appliance (a root is set) the kernel's enclosure class shows a disk's LED status
// (0 off, 1 on, 2 fault) once the request succeeded: `fault` and `locate` of every component
// the disk's SCSI device links to (`/sys/block/NAME/device/enclosure_device:*`, kernel form) are
// rewritten. Without a root, or for a disk without such a link, nothing is touched. 0, or -1 with
// errno.
int disk_led_show(const char *kernel_dev_path, int status);

}  // namespace talv
