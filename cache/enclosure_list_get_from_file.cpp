// Reads a serialized enclosure list file back as a list: the block itself in the in-process
// form, or a fresh enumeration when the file belongs to another layout.
//
// List files are replaced by rename, so a reader takes no lock: it meets the previous file or the
// new one, whole. It opens only a regular file (no symlink followed, no FIFO waited on) no larger
// than the largest list the system can write.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "cache/list_block.h"
#include "catalogue/model_catalogue.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "state_open.h"
#include "talvsas.h"

namespace {

// Every catalogued model fits the bound of a node block.
constexpr bool models_fit() {
    for (const talv::catalogue::ModelRow &row : talv::catalogue::kModels) {
        if (static_cast<size_t>(row.diskMax) > talv::cache::kMaxDisksPerRecord ||
            static_cast<size_t>(row.cacheMax) > talv::cache::kMaxCachePerRecord ||
            static_cast<size_t>(row.widePortNumber) > talv::cache::kMaxPortsPerRecord) {
            return false;
        }
    }
    return true;
}
static_assert(models_fit(), "a catalogued model does not fit the list file bound");

// Reads up to `len` bytes; the count read (short at the end of the file or on an error).
ssize_t read_whole(int fd, unsigned char *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

namespace talv::cache {

const char *read_result_text(ReadResult r) {
    switch (r) {
    case ReadResult::Ok:
        return "a current list";
    case ReadResult::Missing:
        return "missing";
    case ReadResult::Refused:
        return "not a regular file of at most the size of a list";
    case ReadResult::Unread:
        return "not readable";
    case ReadResult::Short:
        return "empty or cut short";
    case ReadResult::Stale:
        return "of another layout";
    case ReadResult::Damaged:
        return "damaged";
    case ReadResult::NoMemory:
        return "out of memory";
    }
    return "unknown";
}

ReadResult read_list_file(const char *kpath, void **block, int *err) {
    *block = nullptr;
    *err = 0;
    talv::Fd fd(talv::state::open(kpath, O_RDONLY, 0, kMaxListFileSize));
    if (!fd.ok()) {
        *err = errno;
        if (errno == ENOENT) return ReadResult::Missing;
        if (errno == ELOOP || errno == EISDIR || errno == EINVAL || errno == EFBIG) return ReadResult::Refused;
        return ReadResult::Unread;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        *err = errno;
        return ReadResult::Unread;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // One byte more than the size, to see a file that grew while it was read.
    talv::Malloced<unsigned char> buf(static_cast<unsigned char *>(talv::mem::zalloc(1, size + 1)));
    if (!buf) return ReadResult::NoMemory;
    const ssize_t got = read_whole(fd.get(), buf.get(), size + 1);
    if (got < 0 || static_cast<size_t>(got) != size) {
        *err = got < 0 ? errno : 0;
        return ReadResult::Unread;
    }
    if (size < kTrailerSize) return ReadResult::Short;
    if (TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(buf.get() + size - kTrailerSize)) !=
        0) {
        return ReadResult::Stale;
    }
    if (transfer_from_read(buf.get(), size) != 0) return ReadResult::Damaged;
    *block = buf.release();
    return ReadResult::Ok;
}

}  // namespace talv::cache

extern "C" TALVSAS_API int TALVEnclosureListGetFromFile(ENCLOSURE_LIST **ppList, const char *szPath) {
    using talv::cache::ReadResult;
    if (ppList == nullptr || szPath == nullptr) {
        TALV_ERR("%s:%d error parameters %p %p", static_cast<void *>(ppList), static_cast<const void *>(szPath));
        return -1;
    }
    *ppList = nullptr;
    struct stat st {};
    if (talv::root::stat(szPath, &st) != 0) {
        TALV_ERR("%s:%d Failed to stat %s", szPath);
        return -1;
    }
    void *block = nullptr;
    int err = 0;
    const ReadResult r = talv::cache::read_list_file(szPath, &block, &err);
    switch (r) {
    case ReadResult::Ok:
        *ppList = static_cast<ENCLOSURE_LIST *>(block);
        return 0;
    case ReadResult::Missing:
        TALV_ERR("%s:%d Failed to stat %s", szPath);
        return -1;
    case ReadResult::Refused:
        TALV_ERR("%s:%d Failed to open shared status file, %s", szPath);
        TALV_ERR("%s:%d TALVSAS: %s refused: %s", szPath, talv::state::refusal(err));
        return -1;
    case ReadResult::Unread:
        TALV_ERR("%s:%d Failed to read whole file information, read size:%zd, errno:%d",
                 static_cast<ssize_t>(st.st_size), err);
        return -1;
    case ReadResult::NoMemory:
        TALV_ERR("%s:%d Failed to create memory for enclosure status");
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    case ReadResult::Damaged:
        TALV_ERR("%s:%d TALVSAS: failed to transfer list info from read buffer");
        return -1;
    case ReadResult::Short:
    case ReadResult::Stale:
        break;
    }
    // Another layout, or a file cut short before its trailer: not a list to serve.
    TALV_LOG(LOG_WARNING, "%s:%d TALVSAS: Cache header is not the newest version, not using cache.");
    if (r == ReadResult::Short) TALV_LOG(LOG_WARNING, "%s:%d TALVSAS: %s is empty or cut short", szPath);
    ENCLOSURE_LIST *fresh = nullptr;
    int allLinkValid = 1;
    if (TALVEnclosureEnumByValidLink(&fresh, &allLinkValid) != 0) {
        TALV_ERR("%s:%d TALVSAS: failed to enum enclosure lists");
        return -1;
    }
    *ppList = fresh;
    return 0;
}
