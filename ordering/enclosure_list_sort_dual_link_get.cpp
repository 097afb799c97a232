// Dual-link ordering: the chain behind the head, each unit checked before it is placed.
#include <string.h>

#include "catalogue/model_traits.h"
#include "chain_ports.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sorting.h"
#include "state_paths.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

using talv::discovery::ReadCache;

constexpr const char kNoLocationCheckMarker[] = TALV_PATH_NO_LOCATION_CHECK;
// Model names carry this prefix and the hardware version is compared without it, so
// location_checked_on strips it first.
constexpr const char kModelPrefix[] = "Talvoryn-";

// 1 blocked, 0 not, -1 failure.
int ExternalIsBlock(ReadCache *e, const ENCLOSURE_INFO *rec, int headModel) {
    char version[128];
    memset(version, 0, sizeof version);
    if (talv::discovery::hw_version(e, version, sizeof version) != 0) {
        TALV_ERR("%s:%d TalvHWVersionGet failed");
        return -1;
    }
    return talv::catalogue::blocked_behind(rec->modelId, headModel) ? 1 : 0;
}

// Whether the hardware version names one of the host-adapter heads whose expansion units must
// sit at board location 1.
bool location_checked_on(const char *version) {
    // sizeof counts the terminating zero, so 1 is taken off: the array holds 10 bytes and the
    // prefix is 9 characters long.
    const size_t prefixLen = sizeof kModelPrefix - 1;
    for (const talv::catalogue::ModelTraits &row : talv::catalogue::kModelTraits) {
        if (row.location != talv::catalogue::kHeadChecksLocation) continue;
        char name[64];
        // A row whose name can't be resolved, or has another prefix, just doesn't match; the
        // remaining rows are still tried.
        if (TALVEnclosureModelNameGetByID(row.id, name, sizeof name) != 0) continue;
        if (strncmp(name, kModelPrefix, prefixLen) != 0) continue;
        // The whole rest of the name must match: "Talvoryn-AB12" fits the version "AB12" but not
        // "AB12x".
        if (strcmp(name + prefixLen, version) == 0) return true;
    }
    return false;
}

// 1 invalid location, 0 valid, -1 failure.
int ExternalIsInvalidLocation(ReadCache *e, const ENCLOSURE_INFO *rec) {
    if (rec == nullptr) {
        TALV_ERR("%s:%d Error parameter for ExternalIsInvalidLocation().");
        return -1;
    }
    if (talv::catalogue::model_traits(rec->modelId).location == talv::catalogue::kNoLocation) return 0;
    if (e->file_exists(kNoLocationCheckMarker)) {
        TALV_ERR("%s:%d Skip board location check");
        return 0;
    }
    char version[128];
    memset(version, 0, sizeof version);
    if (talv::discovery::file_content(e, talv::sysfs::kHwVersionPath, version, sizeof version) < 0) {
        TALV_ERR("%s:%d Fail to get model name from %s.", talv::sysfs::kHwVersionPath);
        return -1;
    }
    talv::sysfs::hw_version_cut(version);
    if (!location_checked_on(version)) return 0;
    int location = 0;
    if (TALVEnclosureBoardLocGet(rec, &location) < 0) {
        TALV_ERR("%s:%d Fail to get enclosure board location : %llx.", static_cast<unsigned long long>(rec->unique));
        return -1;
    }
    return location == 1 ? 0 : 1;
}

// Clears isValid on every downstream port of `rec` cabled to `unique`.
int DownLinkInvalidSet(ENCLOSURE_INFO *rec, uint64_t unique) {
    if (rec == nullptr) {
        TALV_ERR("%s:%d Error parameter for DownLinkIsVaild().");
        return -1;
    }
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return -1;
    }
    // A record without a port array passes through with nothing cleared and still returns 0. The
    // loop doesn't stop at the first match, since several ports may lead to the same enclosure.
    for (int i = 0; i < n && rec->widePorts != nullptr; ++i) {
        WIDE_PORT_INFO &port = rec->widePorts[i];
        if (port.encPortType == talv::chain::kPortDownstream && port.targetUnique == unique) port.isValid = 0;
    }
    return 0;
}

// 1 when a downstream port of an expansion record is cabled back to the head's adapter.
int DownPortIsCabledToHost(const ENCLOSURE_INFO *rec, const ENCLOSURE_INFO *head) {
    if (rec == nullptr || head == nullptr) {
        TALV_ERR("%s:%d Error parameter.");
        return 0;
    }
    // The question only makes sense for expansion units, so an internal one gets 0. Failures also
    // answer 0, which callers can't tell from "not cabled".
    if (TALVEnclosureIsInternal(rec) == 1) return 0;
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        return 0;
    }
    for (int i = 0; i < n && rec->widePorts != nullptr; ++i) {
        const WIDE_PORT_INFO &port = rec->widePorts[i];
        // Both ends must be downstream ports: this is a chain whose far end returns to the head,
        // not the ordinary downstream-to-upstream link between neighbours.
        if (port.encPortType == talv::chain::kPortDownstream && port.targetPortType == talv::chain::kPortDownstream &&
            port.targetUnique == head->unique)
            return 1;
    }
    return 0;
}

// The head unit's adapter ports on a multipath appliance: 1 valid, 0 not, -1 failure.
int MpHostPortIsValid(ENCLOSURE_INFO *rec) {
    bool bad = false;
    const int n = rec->widePorts != nullptr ? rec->widePortNumber : 0;
    for (const HBA_INFO *hba = rec->HBAInfoList; hba != nullptr; hba = hba->next) {
        talv::HostSpec spec;
        if (TALVEnclosureHostControllerSpecGet(hba->hbaId, spec.out()) != 0 || !spec) {
            TALV_ERR("%s:%d Failed to get model spec: %d", hba->hbaId);
            TALV_ERR("%s:%d MpHostPortIsValid error");
            return -1;
        }
        if (spec->widePortIdx == nullptr) continue;
        int k = spec->widePortIdx[0];
        if (k < 0 || k >= n) {
            TALV_ERR("%s:%d %d out of widePortNumber", k);
            TALV_ERR("%s:%d MpHostPortIsValid error");
            return -1;
        }
        WIDE_PORT_INFO &port = rec->widePorts[k];
        const int wanted =
            spec->multipathRole == PRIMARY_PATH ? talv::chain::kPortUpstream : talv::chain::kPortDownstream;
        if (port.targetUnique != 0 && port.targetPortType != wanted) {
            port.isValid = 0;
            bad = true;
        }
    }
    return bad ? 0 : 1;
}

// All cabled downstream ports must reach upstream ports of one next enclosure, in non-decreasing
// far-side port order. 1 valid, 0 not, -1 failure.
int GeneralDownPortIsValid(ENCLOSURE_INFO *rec) {
    int n = TALVEnclosurePortCountGet(rec);
    if (n == -1) {
        TALV_ERR("%s:%d Fail to TALVEnclosurePortCountGet().");
        TALV_ERR("%s:%d GeneralDownPortIsValid error");
        return -1;
    }
    if (n <= 0 || rec->widePorts == nullptr) return 1;
    uint64_t lastUnique = 0;
    bool haveLastPort = false;
    unsigned lastPort = 0;
    int downCount = 0;
    int badCount = 0;
    for (int i = 0; i < n; ++i) {
        WIDE_PORT_INFO &port = rec->widePorts[i];
        if (port.encPortType != talv::chain::kPortDownstream) continue;
        ++downCount;
        if (port.targetUnique == 0) continue;
        const unsigned farPort = static_cast<unsigned>(port.targetPhyUsage);
        const bool good = port.targetPortType == talv::chain::kPortUpstream &&
                          (lastUnique == 0 || port.targetUnique == lastUnique) &&
                          (!haveLastPort || farPort >= lastPort);
        if (!good) {
            port.isValid = 0;
            ++badCount;
        }
        lastUnique = port.targetUnique;
        lastPort = farPort;
        haveLastPort = true;
    }
    return badCount > 0 && badCount == downCount ? 0 : 1;
}

// 1 valid, 0 not, -1 failure.
int DownLinkIsVaild(ENCLOSURE_INFO *rec, const ENCLOSURE_INFO *head, bool multipath) {
    if (rec == nullptr || head == nullptr) {
        TALV_ERR("%s:%d Error parameter for DownLinkIsVaild().");
        return -1;
    }
    if (multipath && TALVEnclosureIsInternal(rec) == 1) return MpHostPortIsValid(rec);
    // A unit cabled back to the head has a downstream port facing another downstream port, which
    // the general check would mark as bad; on a multipath appliance that link is accepted here
    // first.
    if (multipath && DownPortIsCabledToHost(rec, head) == 1) return 1;
    return GeneralDownPortIsValid(rec);
}

// True for a merged record that holds exactly one path, the secondary one. assign_index gives such
// a unit no new index, so the walk leaves it out of the sorted list.
bool is_secondary_only(const ENCLOSURE_INFO *rec) {
    return rec->multipathRole == MULTIPATH_MERGED && rec->pathCount == 1 && rec->pathInfo[0] != nullptr &&
           rec->pathInfo[0]->multipathRole == SECONDARY_PATH;
}

enum class IndexStep { kPlace, kSkip, kFail };

// Rounds of lookup and index check for one record. Each of them holds the index lock on its own,
// so another process may record or forget this very enclosure in between: an index found taken
// is looked up again.
constexpr int kIndexRounds = 3;

// Persistent index of an expansion record on a multipath appliance.
IndexStep assign_index(ENCLOSURE_INFO *rec, ENCLOSURE_INFO *head, int *encIdx) {
    for (int round = 0; round < kIndexRounds; ++round) {
        // 1 means an index is already on record and is now in *encIdx, 0 means none is; any other
        // answer is a failure.
        const int recorded = TALVEnclosureIndexGetFromRecord(rec, encIdx);
        if (recorded == 1) {
            // A recorded enclosure keeps its index (its names brought up to date).
            if (TALVEnclosureAddIndexToRecord(rec, *encIdx) != 0) return IndexStep::kFail;
            // Moves past the index just used, so the next unrecorded unit is offered the one
            // behind it: after a recorded 4 the counter stands at 5.
            ++*encIdx;
            return IndexStep::kPlace;
        }
        if (recorded != 0) return IndexStep::kFail;
        if (is_secondary_only(rec)) {
            // When this unit is the one cabled back to the head, the head's ports towards it are
            // marked invalid too; the walk itself only marks those of the last placed unit.
            if (DownPortIsCabledToHost(rec, head) == 1 && DownLinkInvalidSet(head, rec->unique) != 0) {
                TALV_ERR("%s:%d SECONDARY_PATH Enclosure Set DownLink invalid fail");
                return IndexStep::kFail;
            }
            return IndexStep::kSkip;
        }
        const int check = TALVEnclosureNextIndexValidationCheck(*encIdx);
        // 2 means the index is taken. The next round starts with the lookup, as this enclosure may
        // have been recorded meanwhile; after three such rounds the unit is skipped.
        if (check == 2) continue;
        if (check != 0 && check != 1) {
            TALV_ERR("%s:%d some error occurred when index validation check, EncIdx=%d, %llx", *encIdx,
                     static_cast<unsigned long long>(rec->unique));
            return IndexStep::kFail;
        }
        // Both 0 and 1 lead here. The counter advances only once the record is written.
        if (TALVEnclosureAddIndexToRecord(rec, *encIdx) != 0) return IndexStep::kFail;
        ++*encIdx;
        return IndexStep::kPlace;
    }
    // The index is another enclosure's.
    return IndexStep::kSkip;
}

// kGo lets the unit be placed, kStop ends the chain in front of it while the walk still succeeds,
// and kFail fails the ordering.
enum class Checked { kGo, kStop, kFail };

// Model mix, blocked models, board location and firmware of an expansion record.
Checked check_expansion(ReadCache *e, ENCLOSURE_INFO *rec, ENCLOSURE_LIST *prevNode, int headModel, int *prevModel,
                        int *pAllLinkValid) {
    bool mixOk = true;
    if (*prevModel != 0) {
        mixOk = talv::catalogue::may_follow(rec->modelId, *prevModel);
    }
    *prevModel = rec->modelId;
    if (!mixOk) {
        *pAllLinkValid = 0;
        return Checked::kStop;
    }

    int blocked = ExternalIsBlock(e, rec, headModel);
    if (blocked < 0) {
        TALV_ERR("%s:%d ExternalIsBlock() failed.");
        return Checked::kFail;
    }
    if (blocked == 1) return Checked::kStop;

    int invalid = ExternalIsInvalidLocation(e, rec);
    if (invalid < 0) {
        TALV_ERR("%s:%d Fail to check is invalid board location");
        return Checked::kFail;
    }
    if (invalid == 1) {
        *pAllLinkValid = 0;
        if (prevNode != nullptr && DownLinkInvalidSet(prevNode->info, rec->unique) != 0) {
            TALV_ERR("%s:%d Enclosure Set DownLink invalid fail");
            return Checked::kFail;
        }
        return Checked::kStop;
    }

    int upToDate = 0;
    if (TALVEnclosureExpanderFirmwareIsUpToDate(rec, &upToDate) != 0) {
        TALV_ERR("%s:%d Failed to check is firmware up to date: %llx", static_cast<unsigned long long>(rec->unique));
        return Checked::kFail;
    }
    return upToDate ? Checked::kGo : Checked::kStop;
}

// The walk itself; placed nodes go to *sorted.
int walk_dual_link(ReadCache *e, ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **sorted, int *pAllLinkValid, int reserved) {
    const int encMax = TALVEnclosureEncMaxGet();
    if (encMax <= 0) return -1;
    ENCLOSURE_LIST *head = TALVEnclosureListHeadGet(*ppList, reserved);
    if (head == nullptr) return -1;
    ENCLOSURE_INFO *headRec = head->info;
    const int headModel = headRec->modelId;
    // An answer lost for want of memory fails the walk rather than order as a single-path one.
    talv::mem::OomWatch caps;
    const bool multipath = caps([e] { return e->support_multipath(); }) != 0;
    if (caps.seen()) return -1;

    ENCLOSURE_LIST *cur = head;
    ENCLOSURE_LIST *prevNode = nullptr;
    int prevModel = 0;
    int encIdx = 0;
    int steps = 0;
    for (;;) {
        ENCLOSURE_INFO *rec = cur->info;
        bool skip = false;
        if (rec != nullptr && TALVEnclosureIsInternal(rec) == 0) {
            switch (check_expansion(e, rec, prevNode, headModel, &prevModel, pAllLinkValid)) {
            case Checked::kGo:
                break;
            case Checked::kStop:
                return 0;
            case Checked::kFail:
                return -1;
            }
        }
        if (multipath) {
            if (rec == nullptr || headRec == nullptr) {
                TALV_ERR("%s:%d parameters error");
                return -1;
            }
            if (TALVEnclosureIsInternal(rec) == 1) {
                ++encIdx;
            } else {
                switch (assign_index(rec, headRec, &encIdx)) {
                case IndexStep::kPlace:
                    break;
                case IndexStep::kSkip:
                    skip = true;
                    break;
                case IndexStep::kFail:
                    return -1;
                }
            }
        }
        if (skip) {
            // Left where it is; the walk goes on behind it.
            if (prevNode != nullptr && DownLinkInvalidSet(prevNode->info, rec->unique) != 0) {
                TALV_ERR("%s:%d Enclosure Set DownLink invalid fail");
                return -1;
            }
        } else {
            if (TALVEnclosureListRemove(ppList, cur) != 0) return -1;
            if (TALVEnclosureListAdd(sorted, cur) != 0) return -1;
            int valid = DownLinkIsVaild(rec, headRec, multipath);
            if (valid < 0) return -1;
            if (valid == 0) {
                *pAllLinkValid = 0;
                return 0;
            }
            prevNode = cur;
        }
        if (talv::chain::next_node(*ppList, cur, head, &cur, e) != 0) return -1;
        ++steps;
        if (cur == nullptr || steps > encMax || *ppList == nullptr) {
            *pAllLinkValid = 1;
            return 0;
        }
    }
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListSortDualLinkGet(ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **ppSorted,
                                                            int *pAllLinkValid, int reserved) {
    ReadCache e;
    return talv::ordering::sort_dual_link_get(&e, ppList, ppSorted, pAllLinkValid, reserved);
}

int talv::ordering::sort_dual_link_get(ReadCache *e, ENCLOSURE_LIST **ppList, ENCLOSURE_LIST **ppSorted,
                                       int *pAllLinkValid, int reserved) {
    ENCLOSURE_LIST *sorted = nullptr;
    if (ppList == nullptr || *ppList == nullptr || ppSorted == nullptr || pAllLinkValid == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListSortedDualLinkGet()");
        if (ppSorted != nullptr) *ppSorted = nullptr;
        return -1;
    }
    int ret = walk_dual_link(e, ppList, &sorted, pAllLinkValid, reserved);
    *ppSorted = sorted;
    // A read that ran out of memory fails the ordering.
    if (TALV_READ_CACHE_RAN_OUT(*e, false)) return -1;
    return ret;
}

extern "C" TALVSAS_API int TALVEnclosureListSortDualLink(ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    ReadCache e;
    return talv::ordering::sort_dual_link(&e, ppList, pAllLinkValid);
}

int talv::ordering::sort_dual_link(ReadCache *e, ENCLOSURE_LIST **ppList, int *pAllLinkValid) {
    return TALV_SORT_IN_PLACE(ppList, pAllLinkValid, "TALVEnclosureListSortDualLink",
                              [e](ENCLOSURE_LIST **list, ENCLOSURE_LIST **sorted, int *allValid) {
                                  return sort_dual_link_get(e, list, sorted, allValid, 0);
                              });
}
