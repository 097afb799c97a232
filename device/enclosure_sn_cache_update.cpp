// Rebuilds the serial number cache from the validated enclosure list: every expansion unit's
// chassis and module serial numbers go to a temporary file that then replaces the cache whole.
#include <errno.h>
#include <string.h>

#include "catalogue/model_traits.h"
#include "durable_file.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "root.h"
#include "sn_cache_files.h"
#include "talvcore.h"
#include "talvsas.h"
#include "text_file.h"
#include "timing.h"

namespace {

// A topology that is still settling is enumerated again, at most this many times in all.
constexpr int kEnumAttempts = 10;
constexpr std::uint64_t kEnumPauseMs = 500;
// A serial number read is tried once and retried this many times.
constexpr int kReadRetries = 10;
constexpr std::uint64_t kReadPauseMs = 20;
// The EEPROM string read that holds the chassis serial number.
constexpr int kEepromLength = 40;

// The temporary cache of an earlier rebuild, or an empty folder left at its name (which would fail
// every later rebuild): gone before and after each rebuild.
void remove_temp_file() {
    if (talv::root::remove(talv::sn::kTempFile) != 0 && errno != ENOENT) {
        TALV_ERR("%s:%d Fail to remove %s. err=%m", talv::sn::kTempFile);
    }
}

// One attempt at the value of `type`: 0 with the value in `value` (kValueMax + 1 bytes), or -1.
int read_value(const ENCLOSURE_INFO *rec, int type, char *value, int *word) {
    if (type == talv::sn::kModule) {
        return TALVEnclosureModuleSerialNumGet(rec, value, static_cast<int>(talv::sn::kValueMax + 1));
    }
    if (TALVEnclosureChassisSnExist(rec) != 1) {
        snprintf(value, talv::sn::kValueMax + 1, "%s", "N/A");
        return 0;
    }
    char eeprom[kEepromLength] = {};
    if (TALVEnclosureEepromStrGet(rec, eeprom, kEepromLength, word) != 0) return -1;
    std::size_t n = strnlen(eeprom, sizeof eeprom);
    if (n > talv::sn::kValueMax) n = talv::sn::kValueMax;
    memcpy(value, eeprom, n);
    value[n] = '\0';
    return 0;
}

// What became of one serial number: written to the temporary cache; left out (the unit holds a
// number the file cannot hold, or it could not be read); or the temporary cache could not be
// written, which ends the rebuild.
enum class SetResult { Written, Refused, Unread, Failed };

SetResult set_sn(const ENCLOSURE_INFO *pEnclosureInfo, int type) {
    char key[32] = {};
    TALV_ERR_RETURN_IF(
        !talv::sn::make_key(static_cast<unsigned long long>(pEnclosureInfo->unique), type, key, sizeof key),
        SetResult::Failed, "%s:%d Unknown SN Type");
    const unsigned long long unique = pEnclosureInfo->unique;
    char value[talv::sn::kValueMax + 1] = {};
    int word = 0;
    // A read that ran out of memory says nothing of the unit: it ends the rebuild (the old cache
    // stays) instead of leaving the number out.
    talv::mem::OomWatch oom;
    for (int attempt = 0;; ++attempt) {
        if (oom([&] { return read_value(pEnclosureInfo, type, value, &word); }) == 0) break;
        if (attempt == kReadRetries) {
            TALV_ERR("%s:%d Fail to get enclosure(%llx)'s chassis sn", unique);
            return oom.seen() ? SetResult::Failed : SetResult::Unread;
        }
        TALV_ERR("%s:%d Retry get enclosure(%llx)'s chassis sn:(%d/%d)", unique, attempt, kReadRetries);
        talv::sleep_ms(kReadPauseMs);
    }
    // The serial number comes from the unit: one the cache file cannot hold as it is (a quote
    // would end the value early, a line break start another entry) is left out rather than
    // written cut or changed, and a reader of it gets no number instead of a wrong one.
    if (!talv::textfile::valid_value(value, true)) {
        TALV_ERR("%s:%d The %s serial number of enclosure(%llx) holds a quote or a line break, not kept in %s",
                 type == talv::sn::kChassis ? "chassis" : "module", unique, talv::sn::kCacheFile);
        return SetResult::Refused;
    }
    if (TALVEnclosureRunTalvsasFolderCreate() != 0) return SetResult::Failed;
    if (TLIBCFileSetKeyValue(talv::sn::kTempFile, key, value, 0) < 0) {
        TALV_ERR("%s:%d TLIBCFileSetKeyValue() failed. file:%s, key:%s, value:%s[0x%04X %s:%d]", talv::sn::kTempFile,
                 key, value, TALV_ERR_TAIL_ARGS);
        return SetResult::Failed;
    }
    return SetResult::Written;
}

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureChassisSnExist(const ENCLOSURE_INFO *pEnclosureInfo) {
    if (pEnclosureInfo == nullptr) {
        TALV_ERR("%s:%d NULL param \"pEnclosureInfo\" in TALVEnclosureChassisSnExist");
        return 0;
    }
    return talv::catalogue::model_traits(pEnclosureInfo->modelId).chassisSn ? 1 : 0;
}

TALVSAS_API int TALVEnclosureSetSnToCache(const ENCLOSURE_INFO *pEnclosureInfo, int type) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr, -1);
    return set_sn(pEnclosureInfo, type) == SetResult::Written ? 0 : -1;
}

TALVSAS_API void TALVEnclosureSnCacheUpdate(void) {
    talv::LockHandle lock(TALVEnclosureReadWriteLockGet(talv::sn::kRebuildLock));
    if (!lock.held()) {
        TALV_ERR("%s:%d Fail to lock %s, cache not rebuilt", talv::sn::kRebuildLock);
        return;
    }

    talv::EncList list;
    for (int attempt = 1;; ++attempt) {
        int allLinkValid = 0;
        if (TALVEnclosureEnumByValidLink(list.out(), &allLinkValid) != 0) {
            TALV_ERR("%s:%d failed to enum enclosure lists");
            remove_temp_file();
            return;
        }
        if (!list) {
            remove_temp_file();
            return;
        }
        if (list->notReady != 1) break;
        if (attempt == kEnumAttempts) {
            TALV_ERR("%s:%d Enclosure enumernation retry up to limit. Be aware of incompelete information.");
            break;
        }
        list.reset();
        TALV_ERR("%s:%d Enclosure list not ready yet. Retry after 500ms. Count:%d", attempt);
        talv::sleep_ms(kEnumPauseMs);
    }

    remove_temp_file();
    // A number that cannot be read, or that the file cannot hold, is left out with its lines and
    // the walk goes on: one unit that does not answer costs the others none of theirs. A
    // temporary cache that cannot be written ends the walk, and the old cache stays.
    bool complete = true;
    for (const ENCLOSURE_LIST *node = list.get(); node != nullptr && complete; node = node->next) {
        const ENCLOSURE_INFO *rec = node->info;
        if (rec == nullptr || TALVEnclosureIsInternal(rec) == 1) continue;
        for (const int type : {talv::sn::kChassis, talv::sn::kModule}) {
            const SetResult r = set_sn(rec, type);
            if (r == SetResult::Unread || r == SetResult::Failed) {
                if (type == talv::sn::kChassis) {
                    TALV_ERR("%s:%d Fail to set chassis sn to cache");
                } else {
                    TALV_ERR("%s:%d Fail to set module sn to cache");
                }
            }
            if (r == SetResult::Failed) {
                complete = false;
                break;
            }
        }
    }
    // The temporary cache is durable already (each number went in through a durable replace).
    talv::durable::Failure why;
    if (complete &&
        talv::durable::commit(talv::sn::kTempFile, talv::sn::kCacheFile, talv::durable::Options{}, &why) != 0) {
        if (why.step == talv::durable::Step::Folder) {
            TALV_ERR("%s:%d Fail to sync the folder of %s. err=%m", talv::sn::kCacheFile);
        } else {
            TALV_ERR("%s:%d Fail to rename %s to %s", talv::sn::kTempFile, talv::sn::kCacheFile);
        }
    }
    remove_temp_file();
}

}  // extern "C"
