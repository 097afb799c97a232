// Enumerates the ordered enclosure list and serializes it into one new block of exactly its size;
// the serialization alone serves a list the caller already holds.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "alloc.h"
#include "cache/list_block.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "talvsas.h"
#include "timing.h"

namespace {

// Ten enumerations have nine pauses between them, so a list that stays unready costs about 4.5 s
// of unscaled waiting.
constexpr int kEnumAttempts = 10;
constexpr int kRetryPauseMs = 500;

}  // namespace

namespace talv::cache {

int serialize_new(const ENCLOSURE_LIST *list, ENCLOSURE_LIST **ppBlock) {
    // One counting pass, one allocation of exactly the block's length.
    const size_t length = talv::cache::serialized_length(list);
    if (length == 0 || length > INT_MAX) {
        if (length != 0) TALV_SET_ERR(TLIBC_ERR_BUFFER_TOO_SMALL);
        TALV_ERR("%s:%d failed to serialize enclosure list, %zu bytes[0x%04X %s:%d]", length, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    talv::Malloced<void> block(talv::mem::alloc(length));
    if (!block) {
        TALV_ERR("%s:%d failed to create intra-process memory, %d", errno);
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const int written = TALVEnclosureListSerialization(list, block.get(), static_cast<unsigned int>(length));
    if (written <= 0) {
        TALV_ERR("%s:%d failed to serialize enclosure list, %zu bytes[0x%04X %s:%d]", length, TALV_ERR_TAIL_ARGS);
        return -1;
    }
    *ppBlock = static_cast<ENCLOSURE_LIST *>(block.release());
    return written;
}

}  // namespace talv::cache

extern "C" TALVSAS_API int TALVEnclosureSerializedListGet(ENCLOSURE_LIST **ppBlock) {
    TALV_BAD_PARAM_IF(ppBlock == nullptr, -1);
    talv::EncList list;
    for (int attempt = 1;; ++attempt) {
        int allLinkValid = 1;
        TALV_ERR_RETURN_IF(TALVEnclosureEnumByValidLink(list.out(), &allLinkValid) != 0, -1,
                           "%s:%d failed to enum enclosure lists");
        if (!list) return -1;
        if (list->notReady != 1) break;
        if (attempt >= kEnumAttempts) {
            TALV_ERR("%s:%d Enclosure enumernation retry up to limit. Be aware of incompelete information.");
            break;
        }
        list.reset();
        TALV_ERR("%s:%d Enclosure list not ready yet. Retry after 500ms. Count:%d", attempt);
        talv::sleep_ms(kRetryPauseMs);
    }

    return talv::cache::serialize_new(list.get(), ppBlock);
}
