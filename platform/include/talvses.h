/* talvses.h - the appliance's enclosure-services library (libtalvses.so.1) as talvsas calls it.
 *
 * `path` is "/dev/" plus an expander's device node, in kernel form; the library applies the root
 * folder (TALVSAS_ROOT) itself. Results are -1 on failure unless noted. In the virtual appliance
 * the device is a state file; its format is documented in platform/README.md. */
#ifndef TALVSES_H
#define TALVSES_H

#include "talvcore.h"

#if defined(__GNUC__)
#define TSES_API __attribute__((visibility("default")))
#else
#define TSES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the kernel name ("expander-H:E") of every enclosure-services expander; 0 or -1. */
TSES_API int TALVSESExpanderEnum(PTLIBC_SZLIST *list);
/* The expander's enclosure-services device node name ("sgN"); 0 or -1. */
TSES_API int TALVSESExpanderDevNodeGet(const char *name, char *buf, int size);

TSES_API int TALVSESTempGet(const char *path, int *temperature);
TSES_API int TALVSESFanSpeedGet(const char *path, int *speeds, int count);
TSES_API int TALVSESFanSpeedRPMGet(const char *path, int *rpms, int count);
TSES_API int TALVSESFanStatusGet(const char *path, int *status, int count);
TSES_API int TALVSESRedundantPowerStatusGet(const char *path, int *status, int count);
// Fan speed levels the enclosure services take (the requested speed codes; stopping is
// TALVSESFanStop); a level outside is refused with the bad-parameter error.
#define TALVSES_FAN_LEVEL_MIN 1
#define TALVSES_FAN_LEVEL_MAX 7
TSES_API int TALVSESFanSpeedSet(const char *path, int fan, int level);
TSES_API int TALVSESFanStop(const char *path, int fan);

TSES_API int TALVSESBoardLocGet(const char *path, int *location);
TSES_API int TALVSESButtonDetectGet(const char *path, int *state);
TSES_API int TALVSESCheckPartnerModuleGet(const char *path, int *state);
TSES_API int TALVSESHeartbeatGet(const char *path, int *beat);
TSES_API int TALVSESHeartbeatTimerGet(const char *path, int *seconds);

TSES_API int TALVSESBuzzerMute(const char *path, int first, int second);
TSES_API int TALVSESDisplayDisable(const char *path);
TSES_API int TALVSESFaultySet(const char *path, int faulty);
TSES_API int TALVSESHeartbeatSet(const char *path);
TSES_API int TALVSESHeartbeatTimerSet(const char *path, int seconds); /* 0 resets */
TSES_API int TALVSESPowerOffRequest(const char *path);
TSES_API int TALVSESIDSet(const char *path, const char *idText); /* decimal text */

/* EEPROM string: the read yields 0 on success. */
TSES_API int TALVSESSendStrInDiag(const char *path, char *buf, int len, int *flag);
TSES_API int TALVSESSendStrOutDiag(const char *path, const char *str, int len);

/* kind 0 firmware, 1 configuration. */
// The largest image an expander takes; an empty or larger image is refused with the bad-parameter
// error before the device is touched.
#define TALVSES_IMAGE_SIZE_MAX (16ll << 20)
TSES_API int TALVSESFirmwareUpdate(const char *path, const char *file, int kind);

/* Array-device element from 1. LED status 0..3; power status 0 or 1 (results 0 and 1 succeed). */
TSES_API int TALVSESDiskLedSet(const char *path, int element, int status);
TSES_API int TALVSESDiskPowerSet(const char *path, int element, int status);

#ifdef __cplusplus
}
#endif

#endif
