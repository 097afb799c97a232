// state_paths.h - every state file and lock file of the library, in kernel form (the root is added
// at the system call, see root.h). The library, the command-line tool and the tests name them from
// here, so each path is spelled once.
//
// Names are composed from the two state folders as string literals, so they work wherever a
// literal does (in a constant, a format argument, a table of the tests).
#pragma once

// The volatile state folder (one boot) and the persistent one.
#define TALV_PATH_RUN_DIR "/run/talvsas/"
#define TALV_PATH_VAR_LIB_DIR "/var/lib/talvsas/"

// The enclosure index record with its faulty map: the working copy, the persistent copy, and the
// lock file that guards both.
#define TALV_PATH_INDEX_RECORD_CACHE TALV_PATH_RUN_DIR "enclosure_index_record_cache"
#define TALV_PATH_INDEX_RECORD TALV_PATH_VAR_LIB_DIR "enclosure_index_record"
#define TALV_PATH_INDEX_LOCK TALV_PATH_RUN_DIR "mp_index_read_write_lock"

// The enclosure ID mapping, its temporary file and the lock of its rebuild ("%s.lock" of the
// temporary file).
#define TALV_PATH_ID_MAPPING TALV_PATH_RUN_DIR "sas_enclosure_id_mapping"
#define TALV_PATH_ID_MAPPING_TMP TALV_PATH_ID_MAPPING ".tmp"
#define TALV_PATH_ID_MAPPING_LOCK TALV_PATH_ID_MAPPING_TMP ".lock"

// The published list (the list cache), its temporary file and the lock its publishers take
// turns on ("%s.lock" of the temporary file), and its persistent copy.
#define TALV_PATH_LIST_CACHE TALV_PATH_RUN_DIR ".encList"
#define TALV_PATH_LIST_CACHE_TMP TALV_PATH_RUN_DIR "encListTmp"
#define TALV_PATH_LIST_CACHE_LOCK TALV_PATH_LIST_CACHE_TMP ".lock"
#define TALV_PATH_SAVED_LIST TALV_PATH_VAR_LIB_DIR ".encList"

// The list snapshot, its temporary file and publisher lock, and the time of the latest refresh
// request.
#define TALV_PATH_SNAPSHOT TALV_PATH_RUN_DIR ".encSnapShot"
#define TALV_PATH_SNAPSHOT_TMP TALV_PATH_RUN_DIR ".encSnapShotTmp"
#define TALV_PATH_SNAPSHOT_LOCK TALV_PATH_SNAPSHOT_TMP ".lock"
#define TALV_PATH_SNAPSHOT_TIME TALV_PATH_RUN_DIR ".encUpdateTime"

// The serial number cache, its temporary file and the lock that serialises its rebuilds.
#define TALV_PATH_SN_CACHE TALV_PATH_RUN_DIR "enc_sn_cache"
#define TALV_PATH_SN_CACHE_TMP TALV_PATH_SN_CACHE "_tmp"
#define TALV_PATH_SN_CACHE_LOCK TALV_PATH_SN_CACHE_TMP ".lock"

// Marker file of this boot's start-up sequence (talvsas boot, or the monitor's own start when no
// start-up unit ran it): the monitor runs the sequence only when it is missing.
#define TALV_PATH_BOOTED TALV_PATH_RUN_DIR "booted"

// Marker file: while it exists, the ordering skips the board-location check.
#define TALV_PATH_NO_LOCATION_CHECK TALV_PATH_RUN_DIR "enc_no_check_loc"
