// Reads a serialized enclosure list file back as a list: the block itself in the in-process
// form, or a fresh enumeration when the file belongs to another layout.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "cache/list_block.h"
#include "errors.h"
#include "guards.h"
#include "log.h"
#include "root.h"
#include "talvsas.h"

namespace {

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

extern "C" TALVSAS_API int TALVEnclosureListGetFromFile(ENCLOSURE_LIST **ppList, const char *szPath) {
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
    talv::Fd fd(talv::root::open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        TALV_ERR("%s:%d Failed to open shared status file, %s", szPath);
        return -1;
    }
    // The size of the file this descriptor reads: the path may have been replaced since the stat.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        TALV_ERR("%s:%d Failed to stat %s", szPath);
        return -1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    talv::Malloced<unsigned char> buf(static_cast<unsigned char *>(talv::mem::zalloc(1, size > 0 ? size : 1)));
    if (!buf) {
        TALV_ERR("%s:%d Failed to create memory for enclosure status");
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    ssize_t got = 0;
    int readErrno = 0;
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    got = read_whole(fd.get(), buf.get(), size);
    readErrno = errno;
    ::flock(fd.get(), LOCK_UN);
    if (got < 0 || static_cast<size_t>(got) < size) {
        TALV_ERR("%s:%d Failed to read whole file information, read size:%zd, errno:%d", got, readErrno);
        return -1;
    }

    const size_t trailer = talv::cache::kTrailerSize;
    if (size < trailer ||
        TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(buf.get() + size - trailer)) != 0) {
        TALV_LOG(LOG_WARNING, "%s:%d TALVSAS: Cache header is not the newest version, not using cache.");
        ENCLOSURE_LIST *fresh = nullptr;
        int allLinkValid = 1;
        if (TALVEnclosureEnumByValidLink(&fresh, &allLinkValid) != 0) {
            TALV_ERR("%s:%d TALVSAS: failed to enum enclosure lists");
            return -1;
        }
        *ppList = fresh;
        return 0;
    }
    if (talv::cache::transfer_from_read(buf.get(), size) != 0) {
        TALV_ERR("%s:%d TALVSAS: failed to transfer list info from read buffer");
        return -1;
    }
    *ppList = reinterpret_cast<ENCLOSURE_LIST *>(buf.release());
    return 0;
}
