// One worker of the stress program: a random mix of the writers and readers of the shared state
// files, each call made with the I/O fault seam failing calls at random, until the deadline. Every
// call is reported (kind, result, faults injected), every read with a digest of what it saw, and
// every call that leaked a descriptor or returned success over a fault it could not absorb.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "io_fault.h"
#include "state_paths.h"
#include "stress.h"
#include "talvcore.h"
#include "talvsas.h"

namespace stress {

namespace {

constexpr const char kMapping[] = TALV_PATH_ID_MAPPING;
constexpr const char kSnCache[] = TALV_PATH_SN_CACHE;
constexpr const char kRecordCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kSavedList[] = TALV_PATH_SAVED_LIST;

constexpr int kErrors[] = {EIO, ENOSPC, EACCES, EINTR};

std::uint64_t now_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// splitmix64, the worker's own draws (which operation, which unit, the seam's seed per call).
struct Rng {
    unsigned long long s;
    unsigned long long next() {
        unsigned long long z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned long long>(n)); }
};

// How often each kind is drawn: the writers and the reads of published lists most.
constexpr int kWeights[kKinds] = {
    6, 4, 4, 3,  // record add, remove, lookup, whole read
    6, 4,        // ID mapping rebuild, whole read
    8, 8, 3, 3,  // cache publication, cache read, persistent copy read, serialized list
    4, 4, 6,     // snapshot request, snapshot write, snapshot read
    4, 5, 3,     // serial number rebuild, read, whole read
    1,           // the link record check
};

int pick(Rng &rng) {
    int total = 0;
    for (int w : kWeights) total += w;
    int r = rng.below(total);
    for (int k = 0; k < kKinds; ++k) {
        if (r < kWeights[k]) return k;
        r -= kWeights[k];
    }
    return kCacheGet;
}

unsigned long long fnv(const std::string &s) {
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// One line of the report: newlines and the separator never appear inside a field.
std::string flat(const std::string &s) {
    std::string out;
    for (char c : s) out += (c == '\n' ? '|' : c);
    return out;
}

// What one call did: its result, and for a read the text it saw.
struct Outcome {
    int rc = 0;
    bool reports = true;  // false for calls that report nothing (void)
    bool read = false;
    std::string seen;
};

std::string list_outcome(ENCLOSURE_LIST *list) {
    std::string text = list_text(list);
    TALVEnclosureListFree(list);
    return text;
}

class Worker {
public:
    Worker(const Reference &ref, const Options &o, int number, FILE *out)
        : ref_(ref), o_(o), out_(out), rng_{o.seed * 0x100000001b3ULL + static_cast<unsigned long long>(number) + 1} {}

    void run(std::uint64_t deadlineMs) {
        const int fdsAtStart = iofault::open_fds_under(ref_.root.c_str());
        while (now_ms() < deadlineMs) one(pick(rng_));
        fprintf(out_, "end %d %d\n", fdsAtStart, iofault::open_fds_under(ref_.root.c_str()));
    }

private:
    void one(int kind) {
        const Unit &unit = ref_.units[static_cast<size_t>(rng_.below(static_cast<int>(ref_.units.size())))];
        const int fds = iofault::open_fds_under(ref_.root.c_str());
        iofault::arm_random(o_.faultPerMille, rng_.next(), kErrors, 4, o_.crashPerMille);
        Outcome r = call(kind, unit);
        iofault::Fault faults[32];
        const int n = iofault::take_faults(faults, 32);
        iofault::arm(0, 0);
        // Outside the seam: what a reader of the whole files sees now.
        if (kind == kMappingRead || kind == kSnRead || kind == kRecordRead) r = read_whole_file(kind);
        const int leaked = iofault::open_fds_under(ref_.root.c_str()) - fds;

        fprintf(out_, "op %d %d %d\n", kind, r.rc, n);
        if (r.read && r.rc == 0) {
            const bool known = expected(kind, r.seen);
            fprintf(out_, "read %d %016llx%s%s\n", kind, fnv(r.seen), known ? "" : " ",
                    known ? "" : flat(r.seen).c_str());
        }
        if (leaked != 0) fprintf(out_, "finding %s left %d descriptor(s) open\n", kind_name(kind), leaked);
        // A writer's success means its change is made. (A read's success is judged by what it
        // saw: faults of the rebuild a read may start are the rebuild's, which reports nothing.)
        if (r.reports && !r.read && r.rc == 0) {
            for (int i = 0; i < n && i < 32; ++i) {
                if (absorbed(faults[i])) continue;
                fprintf(out_, "finding %s succeeded although its %s(%s) failed with %s\n", kind_name(kind),
                        faults[i].call, strip(faults[i].path).c_str(), strerrorname(faults[i].error));
            }
        }
    }

    // A fault a successful call may have absorbed:
    // - an interrupted call, made again;
    // - a lock attempt on a lock file: the getters poll again;
    // - a lock on a publication's temporary file: its publisher holds the publisher lock, and no
    //   reader opens the temporary file;
    // - a step of the record's persistent copy: the write of that copy is tried again, and the
    //   end of the run checks that the two copies agree;
    // - a step of the persistent copy of the list cache: best effort, the publication stands (the
    //   end of the run checks that the copy is current);
    // - the sync of the volatile folder after a rename: its content is gone at the next start;
    // - the removal of a temporary file a dead writer left (".NAME.PID.XXXXXX" of another
    //   process): tidying, which the next writer of that file tries again.
    bool absorbed(const iofault::Fault &f) const {
        const std::string call = f.call;
        const std::string path = strip(f.path);
        auto ends = [&](const char *tail) { return path.ends_with(tail); };
        if (f.error == EINTR) return true;
        if (call == "unlink" && others_temporary(path)) return true;
        if (call == "flock" && (ends("_lock") || ends(".lock"))) return true;
        if (call == "flock" && (path == TALV_PATH_LIST_CACHE_TMP || path == TALV_PATH_SNAPSHOT_TMP)) return true;
        if (path == TALV_PATH_SAVED_LIST || path.starts_with("/var/lib/talvsas/..encList.")) return true;
        if (path == "/var/lib/talvsas" || path == TALV_PATH_VAR_LIB_DIR || path.starts_with(TALV_PATH_INDEX_RECORD) ||
            path.starts_with("/var/lib/talvsas/.enclosure_index_record."))
            return true;
        if ((call == "open" || call == "fsync") && (path == "/run/talvsas" || path == TALV_PATH_RUN_DIR)) return true;
        return false;
    }

    // Whether `path` names a durable replace's temporary of a process other than this one.
    static bool others_temporary(const std::string &path) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.size() < 10 || name[0] != '.' || name[name.size() - 7] != '.') return false;
        const size_t dot = name.rfind('.', name.size() - 8);
        if (dot == std::string::npos || dot == 0) return false;
        const std::string pid = name.substr(dot + 1, name.size() - 8 - dot);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
        return pid != std::to_string(getpid());
    }

    static const char *strerrorname(int e) {
        switch (e) {
        case EIO:
            return "EIO";
        case ENOSPC:
            return "ENOSPC";
        case EACCES:
            return "EACCES";
        case EINTR:
            return "EINTR";
        default:
            return "?";
        }
    }

    std::string strip(const char *host) const {
        std::string p = host;
        if (p.compare(0, ref_.root.size(), ref_.root) == 0) p.erase(0, ref_.root.size());
        return p;
    }

    bool expected(int kind, const std::string &seen) const {
        for (const std::string &e : expected_reads(ref_, kind)) {
            if (seen == e) return true;
        }
        return false;
    }

    Outcome read_whole_file(int kind) const {
        Outcome r;
        r.read = true;
        bool present = false;
        const char *kpath = kind == kMappingRead ? kMapping : kind == kSnRead ? kSnCache : kRecordCache;
        if (kind == kRecordRead) {
            // Under the read lock no writer is half way through a change: the working copy's
            // sections and faulty map agree.
            int lock = TALVEnclosureReadLockGet(TALV_PATH_INDEX_LOCK);
            if (lock < 0) {
                r.rc = -1;
                return r;
            }
            r.seen = slurp(ref_.root + kpath, &present);
            TALVEnclosureLockRelease(&lock);
            if (!present) {
                r.seen = "whole";  // no record: the link record check forgot it
            } else {
                const Sections copy = parse_sections(r.seen);
                std::string why = record_problem(ref_, copy);
                if (why.empty()) why = map_problem(ref_, copy);
                r.seen = why.empty() ? "whole" : why + ": " + r.seen;
            }
            return r;
        }
        r.seen = slurp(ref_.root + kpath, &present);
        if (!present) {
            r.seen = "(missing)";
        }
        return r;
    }

    Outcome call(int kind, const Unit &unit) {
        Outcome r;
        switch (kind) {
        case kRecordAdd:
            r.rc = TALVEnclosureAddIndexToRecord(unit.record, unit.index);
            break;
        case kRecordRemove:
            r.rc = TALVEnclosureRemoveFromRecord(
                unit.names[static_cast<size_t>(rng_.below(static_cast<int>(unit.names.size())))].c_str());
            break;
        case kRecordLookup: {
            int idx = 0;
            r.rc = TALVEnclosureGetIndexFromRecordByUnique(unit.unique, &idx);
            r.read = true;
            r.seen = "index " + std::to_string(idx);
            break;
        }
        case kIdMapping:
            r.rc = TALVEnclosureIdMappingUpdate();
            break;
        case kCacheUpdate:
            r.rc = TALVEnclosureListCacheUpdate();
            break;
        case kCacheGet:
        case kSavedListGet:
        case kSnapshotGet:
        case kSerializedGet: {
            ENCLOSURE_LIST *list = nullptr;
            if (kind == kCacheGet) r.rc = TALVEnclosureListCacheGet(&list);
            if (kind == kSavedListGet) r.rc = TALVEnclosureListGetFromFile(&list, kSavedList);
            if (kind == kSnapshotGet) r.rc = TALVEnclosureListSnapShotGet(&list);
            if (kind == kSerializedGet) r.rc = TALVEnclosureSerializedListGet(&list) < 0 ? -1 : 0;
            iofault::arm(0, 0);
            r.read = true;
            r.seen = list_outcome(list);
            break;
        }
        case kSnapshotCtrl:
            // A delayed request keeps its caller for the quiet period: one in eight.
            TALVEnclosureListSnapShotCtrl(rng_.below(8) != 0 ? 1 : 0);
            r.reports = false;
            break;
        case kSnapshotUpdate:
            r.rc = TALVEnclosureListShapShotUpdate();
            break;
        case kRecordCheck:
            r.rc = TALVEnclosureListRecordCheck();
            break;
        case kSnUpdate:
            TALVEnclosureSnCacheUpdate();
            r.reports = false;
            break;
        case kSnGet: {
            char buf[64] = {};
            r.rc = rng_.below(2) == 0 ? TALVEnclosureGetChassisSNFromCache(unit.record, buf, sizeof buf)
                                      : TALVEnclosureGetModuleSNFromCache(unit.record, buf, sizeof buf);
            r.read = true;
            r.seen = std::string("sn ") + buf;
            break;
        }
        default:  // the whole-file reads are made outside the seam
            break;
        }
        return r;
    }

    const Reference &ref_;
    const Options &o_;
    FILE *out_;
    Rng rng_;
};

}  // namespace

int run_worker(const Reference &ref, const Options &o, int number, std::uint64_t deadlineMs,
               const std::string &reportPath) {
    FILE *out = fopen(reportPath.c_str(), "w");
    if (out == nullptr) return 2;
    // A worker may be killed or crash at any moment: each line reaches the report whole as it is
    // written, so the parent has every call and read made before the end (a line cut off by the
    // kill is the last one, without its newline).
    if (setvbuf(out, nullptr, _IOLBF, 0) != 0) return 2;
    Worker(ref, o, number, out).run(deadlineMs);
    return fclose(out) == 0 ? 0 : 2;
}

}  // namespace stress
