// The serialized enclosure list: one contiguous block holding every list node, every record with
// its arrays and list images, each enclosure's ID and the layout trailer; and the two in-place
// conversions between the in-process form (links are addresses) and the file form (offsets).
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "cache/list_block.h"
#include "errors.h"
#include "log.h"
#include "talvsas.h"

namespace {

using namespace talv::cache;

// Fields of the images, read and written without assuming alignment: pieces of a block may start
// at any byte.
template <typename T>
T get(const unsigned char *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void put(unsigned char *p, T v) {
    memcpy(p, &v, sizeof v);
}

constexpr size_t kInfo = offsetof(ENCLOSURE_LIST, info);
constexpr size_t kNext = offsetof(ENCLOSURE_LIST, next);
constexpr size_t kListSerialized = offsetof(ENCLOSURE_LIST, isSerialized);
constexpr size_t kDiskMax = offsetof(ENCLOSURE_INFO, diskMax);
constexpr size_t kPortCount = offsetof(ENCLOSURE_INFO, widePortNumber);
constexpr size_t kCacheMax = offsetof(ENCLOSURE_INFO, cacheMax);
constexpr size_t kModel = offsetof(ENCLOSURE_INFO, model);
constexpr size_t kDiskIds = offsetof(ENCLOSURE_INFO, diskIds);
constexpr size_t kCacheIds = offsetof(ENCLOSURE_INFO, cacheIds);
constexpr size_t kHbaList = offsetof(ENCLOSURE_INFO, HBAInfoList);
constexpr size_t kExpanderList = offsetof(ENCLOSURE_INFO, expanderInfoList);
constexpr size_t kPorts = offsetof(ENCLOSURE_INFO, widePorts);
constexpr size_t kIsPseudo = offsetof(ENCLOSURE_INFO, isPseudo);
constexpr size_t kLedSet = offsetof(ENCLOSURE_INFO, diskLedSet);
constexpr size_t kLedSetAll = offsetof(ENCLOSURE_INFO, diskLedSetAll);
constexpr size_t kPathInfo = offsetof(ENCLOSURE_INFO, pathInfo);
constexpr size_t kRecordSerialized = offsetof(ENCLOSURE_INFO, isSerialized);
constexpr size_t kHbaNext = offsetof(HBA_INFO, next);
constexpr size_t kExpanderNext = offsetof(EXPANDER_INFO, next);

// The link fields of a record image that point at its own arrays.
constexpr size_t kArrayLinks[] = {kDiskIds, kCacheIds, kPorts, kHbaList, kExpanderList};

// Bytes of the arrays of a record; false for a count below 0 that comes with its array.
bool array_bytes(const ENCLOSURE_INFO *rec, size_t *disks, size_t *caches, size_t *ports) {
    if ((rec->diskIds != nullptr && rec->diskMax < 0) || (rec->cacheIds != nullptr && rec->cacheMax < 0) ||
        (rec->widePorts != nullptr && rec->widePortNumber < 0)) {
        return false;
    }
    *disks = rec->diskIds != nullptr ? sizeof(int) * static_cast<size_t>(rec->diskMax) : 0;
    *caches = rec->cacheIds != nullptr ? sizeof(int) * static_cast<size_t>(rec->cacheMax) : 0;
    *ports = rec->widePorts != nullptr ? kPortSize * static_cast<size_t>(rec->widePortNumber) : 0;
    return true;
}

// Appends pieces to the caller's buffer, each only when it fits in what is left.
class Writer {
public:
    Writer(unsigned char *buf, size_t len) : buf_(buf), len_(len) {}
    unsigned char *at() const { return buf_ + pos_; }
    size_t pos() const { return pos_; }
    bool fits(size_t n) const { return n <= len_ - pos_; }
    // Copies n bytes from src (n may be 0); the address of the copy, or nullptr when it does not fit.
    unsigned char *append(const void *src, size_t n) {
        if (!fits(n)) return nullptr;
        unsigned char *dst = buf_ + pos_;
        if (n > 0) memcpy(dst, src, n);
        pos_ += n;
        return dst;
    }

private:
    unsigned char *buf_;
    size_t len_;
    size_t pos_ = 0;
};

// Sets the link field at `field` of an image to `target` (an address inside the block).
void link_to(unsigned char *field, const unsigned char *target) {
    put<uintptr_t>(field, reinterpret_cast<uintptr_t>(target));
}

int too_small() {
    TALV_SET_ERR(TLIBC_ERR_BUFFER_TOO_SMALL);
    return -1;
}

int bad_parameter() {
    TALV_SET_ERR(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// Appends one record image with its arrays, list images and ID.
int serialize_record(Writer &w, const ENCLOSURE_INFO *rec) {
    size_t diskBytes = 0, cacheBytes = 0, portBytes = 0;
    if (!array_bytes(rec, &diskBytes, &cacheBytes, &portBytes)) return bad_parameter();
    unsigned char *image = w.append(rec, kRecordSize);
    if (image == nullptr) return too_small();
    put<int>(image + kRecordSerialized, 1);
    memset(image + kPathInfo, 0, sizeof rec->pathInfo);
    // Links without a copy in the block are emptied, so the image never points outside it.
    for (size_t field : kArrayLinks) put<uintptr_t>(image + field, 0);

    if (rec->diskIds != nullptr) {
        unsigned char *copy = w.append(rec->diskIds, diskBytes);
        if (copy == nullptr) return too_small();
        link_to(image + kDiskIds, copy);
    }
    if (rec->cacheIds != nullptr) {
        unsigned char *copy = w.append(rec->cacheIds, cacheBytes);
        if (copy == nullptr) return too_small();
        link_to(image + kCacheIds, copy);
    }
    if (rec->widePorts != nullptr) {
        unsigned char *copy = w.append(rec->widePorts, portBytes);
        if (copy == nullptr) return too_small();
        link_to(image + kPorts, copy);
    }
    unsigned char *prev = image + kHbaList;
    for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
        unsigned char *copy = w.append(h, kHbaSize);
        if (copy == nullptr) return too_small();
        put<uintptr_t>(copy + kHbaNext, 0);
        link_to(prev, copy);
        prev = copy + kHbaNext;
    }
    prev = image + kExpanderList;
    for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
        unsigned char *copy = w.append(e, kExpanderSize);
        if (copy == nullptr) return too_small();
        put<uintptr_t>(copy + kExpanderNext, 0);
        link_to(prev, copy);
        prev = copy + kExpanderNext;
    }

    int id = 0;
    if (TALVEnclosureIdGet(rec, &id) != 0) {
        TALV_ERR("%s:%d TALVSAS: Failed to get enclosure id, it may not be assigned yet %llx",
                 static_cast<unsigned long long>(rec->unique));
        id = 0;
    }
    if (w.append(&id, kIdSize) == nullptr) return too_small();
    return 0;
}

// The LED operations a record read from a file gets, as enumeration chooses them.
void choose_led_operations(unsigned char *image) {
    const bool pseudo = get<int>(image + kIsPseudo) == 1;
    TALV_DISK_LED_SET_FUNC one = pseudo ? TALVEnclosureHBADiskLedSet : TALVEnclosureSESDiskLedSet;
    TALV_DISK_LED_SET_ALL_FUNC all = pseudo ? TALVEnclosureHBADiskLedSetAll : TALVEnclosureSESDiskLedSetAll;
    put(image + kLedSet, one);
    put(image + kLedSetAll, all);
    memset(image + kPathInfo, 0, sizeof(ENCLOSURE_INFO::pathInfo));
}

// An offset of the file form: the low 32 bits of its 64-bit field.
uint64_t offset_at(const unsigned char *field) { return get<uint64_t>(field) & 0xffffffffu; }

// True when the text field of `size` bytes ends within itself.
bool text_ends(const unsigned char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// The arrays of a record image, each where the pieces before it end.
struct ArrayField {
    size_t field;
    size_t count;  // offset of the count field
    size_t size;
};
constexpr ArrayField kArrays[] = {
    {kDiskIds, kDiskMax, sizeof(int)}, {kCacheIds, kCacheMax, sizeof(int)}, {kPorts, kPortCount, kPortSize}};

// The list images of a record image: a chain of fixed-size images, each right after the one
// before.
struct ListField {
    size_t field;
    size_t size;
    size_t next;
};
constexpr ListField kLists[] = {{kHbaList, kHbaSize, kHbaNext}, {kExpanderList, kExpanderSize, kExpanderNext}};

// Whether every text field of a list image ends within its field.
bool item_texts_end(const ListField &l, const unsigned char *item) {
    if (l.field == kHbaList) return text_ends(item + offsetof(HBA_INFO, name), sizeof(HBA_INFO::name));
    return text_ends(item + offsetof(EXPANDER_INFO, devNode), sizeof(EXPANDER_INFO::devNode)) &&
           text_ends(item + offsetof(EXPANDER_INFO, name), sizeof(EXPANDER_INFO::name)) &&
           text_ends(item + offsetof(EXPANDER_INFO, model), sizeof(EXPANDER_INFO::model));
}

// Checks the record image at `image` and its pieces within `room` bytes: the image itself, each
// array and list image exactly where the pieces before it end, the enclosure ID after them. The
// bytes they take, or 0 when the image is damaged.
size_t record_extent(const unsigned char *image, size_t room) {
    if (room < kRecordSize) return 0;
    if (get<int>(image + kRecordSerialized) != 1 || !text_ends(image + kModel, sizeof(ENCLOSURE_INFO::model))) {
        return 0;
    }
    size_t cursor = kRecordSize;
    for (const ArrayField &a : kArrays) {
        const int count = get<int>(image + a.count);
        const uint64_t off = offset_at(image + a.field);
        if (count < 0) return 0;
        const uint64_t bytes = static_cast<uint64_t>(count) * a.size;
        if (off == 0 ? count > 0 : off != cursor) return 0;
        if (bytes > room - cursor) return 0;
        if (off != 0) cursor += bytes;
    }
    for (const ListField &l : kLists) {
        const uint64_t off = offset_at(image + l.field);
        if (off == 0) continue;
        if (off != cursor) return 0;
        for (const unsigned char *item = image + off;; item += l.size) {
            if (room - cursor < l.size || !item_texts_end(l, item)) return 0;
            cursor += l.size;
            if (get<uint64_t>(item + l.next) == 0) break;
        }
    }
    if (room - cursor < kIdSize) return 0;
    return cursor + kIdSize;
}

// Whether `limit` bytes of node blocks (the block without its trailer) in the file form may be
// relinked: every header marked serialized with its record right behind it, every record whole
// (record_extent), every next header where the node block before it ends, and the last node
// block ending where the trailer begins. Reads only.
bool validate(const unsigned char *base, size_t limit) {
    for (size_t pos = 0;;) {
        const unsigned char *header = base + pos;
        if (limit - pos < kHeaderSize) return false;
        if (get<int>(header + kListSerialized) != 1 || offset_at(header + kInfo) != kHeaderSize) return false;
        const size_t extent = record_extent(header + kHeaderSize, limit - pos - kHeaderSize);
        if (extent == 0) return false;
        const uint64_t next = offset_at(header + kNext);
        if (next == 0) return pos + kHeaderSize + extent == limit;
        if (next != kHeaderSize + extent) return false;
        pos += next;
    }
}

// The record image at `image` to the in-process form: its offsets become addresses, its LED
// operations are chosen afresh.
void relink_record(unsigned char *image) {
    for (const ArrayField &a : kArrays) {
        // A link whose low 32 bits are 0 is no link, whatever its high bits hold.
        const uint64_t off = offset_at(image + a.field);
        if (off != 0) {
            link_to(image + a.field, image + off);
        } else {
            put<uintptr_t>(image + a.field, 0);
        }
    }
    for (const ListField &l : kLists) {
        const uint64_t off = offset_at(image + l.field);
        if (off == 0) {
            put<uintptr_t>(image + l.field, 0);
            continue;
        }
        link_to(image + l.field, image + off);
        for (unsigned char *item = image + off; get<uint64_t>(item + l.next) != 0; item += l.size) {
            link_to(item + l.next, item + l.size);
        }
    }
    choose_led_operations(image);
}

// A block in the file form to the in-process form in place, following its offsets as they
// stand: nothing to fail on a block that validate accepted.
void relink(unsigned char *base) {
    for (unsigned char *header = base;;) {
        const uint64_t info = offset_at(header + kInfo);
        if (info == 0) {
            put<uintptr_t>(header + kInfo, 0);
        } else {
            relink_record(header + info);
            link_to(header + kInfo, header + info);
        }
        const uint64_t next = offset_at(header + kNext);
        if (next == 0) {
            put<uintptr_t>(header + kNext, 0);
            return;
        }
        link_to(header + kNext, header + next);
        header += next;
    }
}

}  // namespace

namespace talv::cache {

size_t serialized_length(const ENCLOSURE_LIST *list) {
    if (list == nullptr) {
        bad_parameter();
        return 0;
    }
    size_t total = kTrailerSize;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *rec = n->info;
        size_t diskBytes = 0, cacheBytes = 0, portBytes = 0;
        if (rec == nullptr || !array_bytes(rec, &diskBytes, &cacheBytes, &portBytes)) {
            bad_parameter();
            return 0;
        }
        total += kHeaderSize + kRecordSize + diskBytes + cacheBytes + portBytes + kIdSize;
        for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) total += kHbaSize;
        for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) total += kExpanderSize;
    }
    return total;
}

int transfer_from_read(void *block, size_t len) {
    if (block == nullptr || len < kTrailerSize + kHeaderSize) return -1;
    if (!validate(static_cast<const unsigned char *>(block), len - kTrailerSize)) return -1;
    relink(static_cast<unsigned char *>(block));
    return 0;
}

}  // namespace talv::cache

extern "C" {

TALVSAS_API int TALVEnclosureListSerialization(const ENCLOSURE_LIST *pList, void *pBuf, unsigned int len) {
    if (pList == nullptr || pBuf == nullptr || len == 0) return bad_parameter();
    const size_t size = len > INT_MAX ? static_cast<size_t>(INT_MAX) : len;
    memset(pBuf, 0, len);
    Writer w(static_cast<unsigned char *>(pBuf), size);
    for (const ENCLOSURE_LIST *n = pList; n != nullptr; n = n->next) {
        unsigned char *header = w.append(n, kHeaderSize);
        if (header == nullptr) return too_small();
        if (n->info == nullptr) return bad_parameter();
        unsigned char *image = w.at();
        if (serialize_record(w, n->info) != 0) return -1;
        link_to(header + kInfo, image);
        put<int>(header + kListSerialized, 1);
        // The next header starts where this node block ends.
        put<uintptr_t>(header + kNext, 0);
        if (n->next != nullptr) link_to(header + kNext, w.at());
    }
    if (w.append(&gEncCacheVerInfo, kTrailerSize) == nullptr) return too_small();
    return static_cast<int>(w.pos());
}

TALVSAS_API int TALVEnclosureListTransferToWrite(ENCLOSURE_LIST *pBlock) {
    if (pBlock == nullptr || pBlock->isSerialized == 0) return -1;
    unsigned char *header = reinterpret_cast<unsigned char *>(pBlock);
    for (;;) {
        const uintptr_t info = get<uintptr_t>(header + kInfo);
        if (info != 0) {
            unsigned char *image = reinterpret_cast<unsigned char *>(info);
            for (size_t field : kArrayLinks) {
                const uintptr_t target = get<uintptr_t>(image + field);
                if (target != 0) put<uint64_t>(image + field, target - info);
            }
            // The file is shared: it carries no address of this process. The LED operations are
            // chosen again when the block is read back, and an image's link only needs to say
            // that another image follows, so it becomes the distance to it.
            put<uint64_t>(image + kLedSet, 0);
            put<uint64_t>(image + kLedSetAll, 0);
            const struct {
                size_t list, next, stride;
            } chains[] = {{kHbaList, kHbaNext, kHbaSize}, {kExpanderList, kExpanderNext, kExpanderSize}};
            for (const auto &c : chains) {
                const uint64_t first = get<uint64_t>(image + c.list);
                if (first == 0) continue;
                for (unsigned char *sub = image + first; get<uintptr_t>(sub + c.next) != 0; sub += c.stride) {
                    put<uint64_t>(sub + c.next, c.stride);
                }
            }
            put<uint64_t>(header + kInfo, info - reinterpret_cast<uintptr_t>(header));
        }
        const uintptr_t next = get<uintptr_t>(header + kNext);
        if (next == 0) return 0;
        put<uint64_t>(header + kNext, next - reinterpret_cast<uintptr_t>(header));
        header = reinterpret_cast<unsigned char *>(next);
    }
}

TALVSAS_API int TALVEnclosureListTransferFromRead(ENCLOSURE_LIST *pBlock) {
    if (pBlock == nullptr) return -1;
    relink(reinterpret_cast<unsigned char *>(pBlock));
    return 0;
}

TALVSAS_API int TALVEnclosureSerializedIdGet(const ENCLOSURE_INFO *pEnclosureInfo, int *pId) {
    return TALVEnclosureIdGet(pEnclosureInfo, pId);
}

}  // extern "C"
