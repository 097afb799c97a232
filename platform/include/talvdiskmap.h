/* talvdiskmap.h - the appliance's disk-map library (libtalvdiskmap.so.1) as talvsas calls it:
 * SAS management-protocol phy tables and the physical disk behind a block device. */
#ifndef TALVDISKMAP_H
#define TALVDISKMAP_H

#include <stdint.h>

#if defined(__GNUC__)
#define TDMAP_API __attribute__((visibility("default")))
#else
#define TDMAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One phy of an expander, as the library lays it out. */
typedef struct _TALV_SMP_PHY {
    int32_t phyId;               /* byte 0 */
    uint64_t attachedSasAddress; /* byte 8; 0 when nothing is attached */
    int32_t attachedPhyId;       /* byte 16 */
    int32_t attachedDeviceType;  /* byte 20: 0 none, 1 end device, other values an expander */
    struct _TALV_SMP_PHY *next;  /* byte 24; NULL at the end */
} TALV_SMP_PHY;

/* Phy table of the expander with that SAS address, in phy order; <0 on failure (then *phys is
 * NULL). Released with TALVSMPExpanderPhyFree. */
TDMAP_API int TALVSMPExpanderPhyEnum(uint64_t sasAddress, TALV_SMP_PHY **phys);
TDMAP_API void TALVSMPExpanderPhyFree(TALV_SMP_PHY *phys);

/* Block device name ("sas12") behind a device path ("/dev/sas12", "sas12", "/dev/sas12p3");
 * 0 on success, -1 on failure. */
TDMAP_API int TALVDiskPhysicalDiskNameGet(const char *device, char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
