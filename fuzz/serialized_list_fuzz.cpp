// The reader of serialized list files (the cache and snapshot files): file form to list.
// An input is refused, or read into a list whose every link, array, list image and text lies
// inside the bytes read; a list read is written again and read back the same; the file reader
// gives the verdict of the block reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cache/list_block.h"
#include "fuzz_support.h"
#include "state_paths.h"
#include "talvsas.h"

namespace {

using talv::cache::kTrailerSize;

// A half-open byte range: `hi` is one past the last byte. The size is compared with the bytes left
// after `p` rather than added to the pointer, so a huge `n` cannot wrap round. In a 100-byte
// block, a pointer at offset 90 passes with `n` = 10 and fails with 11.
struct Bounds {
    const unsigned char *lo;
    const unsigned char *hi;
    bool inside(const void *p, size_t n) const {
        const auto *b = static_cast<const unsigned char *>(p);
        return b >= lo && b <= hi && n <= static_cast<size_t>(hi - b);
    }
};

// The search stops at the field's size, so a text without a terminator is reported instead of
// being read past its end.
bool text_ends(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// Checks every piece of the list against the bytes it was read from; the node count.
size_t check_inside(const ENCLOSURE_LIST *list, const Bounds &b) {
    size_t nodes = 0;
    // Each node is checked before its fields are used, and `next` is followed only after that, so
    // a bad link fails the check rather than being dereferenced.
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        FUZZ_CHECK(b.inside(n, sizeof *n));
        FUZZ_CHECK(n->isSerialized == 1);
        ++nodes;
        const ENCLOSURE_INFO *r = n->info;
        if (r == nullptr) continue;
        FUZZ_CHECK(b.inside(r, sizeof *r));
        FUZZ_CHECK(r->isSerialized == 1);
        FUZZ_CHECK(text_ends(r->model, sizeof r->model));
        // Path pointers must come back null whatever the input held in those bytes, while the two
        // `diskLedSet` pointers must be filled in.
        FUZZ_CHECK(r->pathInfo[0] == nullptr && r->pathInfo[1] == nullptr);
        FUZZ_CHECK(r->diskLedSet != nullptr && r->diskLedSetAll != nullptr);
        // A null array is accepted whatever its count says. For a present one the sign is tested
        // first, since -1 cast to `size_t` would become a huge number.
        if (r->diskIds != nullptr)
            FUZZ_CHECK(r->diskMax >= 0 && b.inside(r->diskIds, sizeof(int) * static_cast<size_t>(r->diskMax)));
        if (r->cacheIds != nullptr)
            FUZZ_CHECK(r->cacheMax >= 0 && b.inside(r->cacheIds, sizeof(int) * static_cast<size_t>(r->cacheMax)));
        if (r->widePorts != nullptr) {
            FUZZ_CHECK(r->widePortNumber >= 0 &&
                       b.inside(r->widePorts, sizeof(WIDE_PORT_INFO) * static_cast<size_t>(r->widePortNumber)));
        }
        for (const HBA_INFO *h = r->HBAInfoList; h != nullptr; h = h->next) {
            FUZZ_CHECK(b.inside(h, sizeof *h));
            FUZZ_CHECK(text_ends(h->name, sizeof h->name));
        }
        for (const EXPANDER_INFO *e = r->expanderInfoList; e != nullptr; e = e->next) {
            FUZZ_CHECK(b.inside(e, sizeof *e));
            FUZZ_CHECK(text_ends(e->devNode, sizeof e->devNode) && text_ends(e->name, sizeof e->name) &&
                       text_ends(e->model, sizeof e->model));
        }
    }
    return nodes;
}

// Both arrays must be null or both present. The one `count` serves both sides, so the caller has
// to compare the two counts first; zero or a negative count compares no elements.
template <typename T>
bool same_array(const T *a, const T *b, int count) {
    if ((a == nullptr) != (b == nullptr)) return false;
    return a == nullptr || count <= 0 || memcmp(a, b, sizeof(T) * static_cast<size_t>(count)) == 0;
}

// Compares by content, because the two records lie in different blocks and their array and list
// pointers differ even when equal in meaning. The counts are compared before the arrays that
// depend on them.
bool same_record(const ENCLOSURE_INFO *a, const ENCLOSURE_INFO *b) {
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a == nullptr) return true;
    if (a->isInternal != b->isInternal || a->modelId != b->modelId || a->fanCount != b->fanCount ||
        a->fanModuleCount != b->fanModuleCount || a->powerCount != b->powerCount || a->diskMax != b->diskMax ||
        a->widePortNumber != b->widePortNumber || a->unique != b->unique ||
        memcmp(a->model, b->model, sizeof a->model) != 0 || a->powerOffSupported != b->powerOffSupported ||
        a->expansionUnitFlag != b->expansionUnitFlag || a->cacheMax != b->cacheMax || a->hostId != b->hostId ||
        a->chainId != b->chainId || a->isPseudo != b->isPseudo || a->multipathRole != b->multipathRole ||
        a->pathCount != b->pathCount || a->diskLedSet != b->diskLedSet || a->diskLedSetAll != b->diskLedSetAll) {
        return false;
    }
    if (!same_array(a->diskIds, b->diskIds, a->diskMax) || !same_array(a->cacheIds, b->cacheIds, a->cacheMax) ||
        !same_array(a->widePorts, b->widePorts, a->widePortNumber)) {
        return false;
    }
    const HBA_INFO *ha = a->HBAInfoList, *hb = b->HBAInfoList;
    for (; ha != nullptr && hb != nullptr; ha = ha->next, hb = hb->next) {
        if (ha->hostId != hb->hostId || ha->sasAddress != hb->sasAddress || ha->hbaId != hb->hbaId ||
            memcmp(ha->name, hb->name, sizeof ha->name) != 0) {
            return false;
        }
    }
    // The loop stops at the end of the shorter list, so a node left on either side means the
    // lengths differ.
    if (ha != nullptr || hb != nullptr) return false;
    const EXPANDER_INFO *ea = a->expanderInfoList, *eb = b->expanderInfoList;
    for (; ea != nullptr && eb != nullptr; ea = ea->next, eb = eb->next) {
        if (ea->isMaster != eb->isMaster || ea->sasAddress != eb->sasAddress || ea->expanderId != eb->expanderId ||
            memcmp(ea->devNode, eb->devNode, sizeof ea->devNode) != 0 ||
            memcmp(ea->name, eb->name, sizeof ea->name) != 0 || memcmp(ea->model, eb->model, sizeof ea->model) != 0) {
            return false;
        }
    }
    return ea == nullptr && eb == nullptr;
}

// Order matters: nodes are compared pairwise, and a list that is only a prefix of the other is not
// the same.
bool same_list(const ENCLOSURE_LIST *a, const ENCLOSURE_LIST *b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->notReady != b->notReady || !same_record(a->info, b->info)) return false;
    }
    return a == nullptr && b == nullptr;
}

// Serializes the list again, in the file form, and reads that back: the same list.
void check_round_trip(const ENCLOSURE_LIST *list, size_t size) {
    const size_t len = talv::cache::serialized_length(list);
    FUZZ_CHECK(len == size);  // the reader accepts only blocks laid out exactly as the writer lays them
    auto *again = static_cast<unsigned char *>(malloc(len));
    FUZZ_CHECK(again != nullptr);
    // The order is fixed: serialize into the new block, turn that block into file form, then turn
    // it back into a list. Both transfers work in place on `again`, so the comparison below sees
    // what survived the whole trip, while `list` still points into its own block.
    FUZZ_CHECK(TALVEnclosureListSerialization(list, again, static_cast<unsigned int>(len)) == static_cast<int>(len));
    FUZZ_CHECK(TALVEnclosureListTransferToWrite(reinterpret_cast<ENCLOSURE_LIST *>(again)) == 0);
    FUZZ_CHECK(talv::cache::transfer_from_read(again, len) == 0);
    FUZZ_CHECK(same_list(list, reinterpret_cast<const ENCLOSURE_LIST *>(again)));
    TALVEnclosureListFree(reinterpret_cast<ENCLOSURE_LIST *>(again));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    talvfuzz::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    talvfuzz::root();
    // The size is tested first because the version record is taken from the last `kTrailerSize`
    // bytes; with a shorter input the pointer would fall before `data`. Such an input counts as
    // not current.
    const bool current =
        size >= kTrailerSize &&
        TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(data + size - kTrailerSize)) == 0;
    // The block reader over an allocation of exactly the input.
    int verdict = -1;
    if (current) {
        // With no spare bytes after the input, a memory checker such as AddressSanitizer can
        // notice a read even one byte past the end. The copy is also needed because the reader
        // changes the block in place and libFuzzer's input must stay unmodified.
        auto *block = static_cast<unsigned char *>(malloc(size));
        FUZZ_CHECK(block != nullptr);
        memcpy(block, data, size);
        verdict = talv::cache::transfer_from_read(block, size);
        if (verdict == 0) {
            // The list is not a separate allocation: its first node sits at the start of the
            // block, so both checks must run before the list is freed.
            auto *list = reinterpret_cast<ENCLOSURE_LIST *>(block);
            FUZZ_CHECK(check_inside(list, Bounds{block, block + size}) > 0);
            check_round_trip(list, size);
            TALVEnclosureListFree(list);  // one block, one free
        } else {
            // A refused block never became a list, so it is released as the plain allocation it
            // is.
            free(block);
        }
    }

    // The file reader: the same verdict for a current layout; another layout is enumerated afresh.
    static const char kPath[] = TALV_PATH_SNAPSHOT;
    talvfuzz::write_file(kPath, data, size);
    ENCLOSURE_LIST *list = nullptr;
    const int rc = TALVEnclosureListGetFromFile(&list, kPath);
    if (current) {
        // The exact return codes must agree, not just success or failure. `verdict` is meaningful
        // only for a current layout; otherwise it still holds its initial -1.
        FUZZ_CHECK(rc == verdict);
        FUZZ_CHECK((rc == 0) == (list != nullptr));
        if (rc == 0) FUZZ_CHECK(list->isSerialized == 1);
    } else if (rc != 0) {
        FUZZ_CHECK(list == nullptr);
    }
    // This also runs after a refused read, when `list` is null.
    TALVEnclosureListFree(list);
    return 0;
}
