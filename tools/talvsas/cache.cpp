// talvsas cache, snapshot, record-check, boot: the published enclosure list, its snapshot, the
// start-up check of the saved topology and the start-up sequence of an appliance.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "cli.h"
#include "common/root.h"
#include "common/state_paths.h"
#include "log.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

constexpr const char kCache[] = TALV_PATH_LIST_CACHE;
constexpr const char kSnapshot[] = TALV_PATH_SNAPSHOT;
constexpr const char kSavedList[] = TALV_PATH_SAVED_LIST;
constexpr const char kRecordPersistent[] = TALV_PATH_INDEX_RECORD;
constexpr const char kRecordWorking[] = TALV_PATH_INDEX_RECORD_CACHE;

// A state file under the appliance root: its inode and size, when it exists.
struct FileState {
    ino_t inode = 0;
    long long bytes = 0;
};
// Any stat failure, not just a missing file, gives no state. The root is read from the environment
// on each call.
std::optional<FileState> file_state(const char *kpath) {
    const char *root = getenv("TALVSAS_ROOT");
    const std::string host = std::string(root != nullptr ? root : "") + kpath;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return std::nullopt;
    return FileState{st.st_ino, static_cast<long long>(st.st_size)};
}

bool exists(const char *kpath) { return file_state(kpath).has_value(); }

// Called right before a library call, so that an error left by earlier work is not still standing
// when that call fails.
void clear_error() { TLIBCErrSetEx(0, "", 0); }

// A list read back from a list file: the block itself, or a fresh enumeration when the file
// belongs to another layout.
void print_read_list(const char *kpath, const ENCLOSURE_LIST *list, bool publishedNow) {
    // A block read from a file has at least one node; an empty list is a fresh enumeration.
    const bool fromFile = list != nullptr && list->isSerialized != 0;
    if (options().json) {
        nlohmann::ordered_json out = {
            {"path", kpath}, {"source", fromFile ? "file" : "enumeration"}, {"publishedOnDemand", publishedNow}};
        out["enclosures"] = enclosures_json(list);
        print_json(out);
        return;
    }
    if (fromFile) {
        notes() << "source: " << kpath << (publishedNow ? " (published on demand, there was none)" : "") << "\n";
    } else {
        notes() << "source: fresh enumeration, " << kpath << " is stale (another layout)\n";
    }
    print_enclosure_table(list);
}

void run_cache_show() {
    // Looked up before the library call, since that call publishes a missing list and the file
    // would then exist in either case.
    const bool had = exists(kCache);
    EnclosureList held;
    clear_error();
    if (TALVEnclosureListCacheGet(held.out()) != 0) {
        fail_call("cannot read the published enclosure list");
        return;
    }
    print_read_list(kCache, held.get(), !had);
}

// 0 published (bytes set), -1 failed (reported).
int publish(long long *bytes) {
    clear_error();
    // `bytes` is left alone on failure, and the callers word the message: `cache update` stops
    // there, while the start-up sequence goes on to its report.
    if (TALVEnclosureListCacheUpdate() != 0) return -1;
    // Measured after publishing; should the file not be found then, the size is given as 0 and the
    // call still counts as a success.
    std::optional<FileState> st = file_state(kCache);
    *bytes = st ? st->bytes : 0;
    return 0;
}

// Whether the persistent copy holds what was just published: a regular file with the same bytes.
// The library keeps the copy best effort (its failure does not fail the publication), so this is
// how the tool learns that the copy failed and an older topology stays saved.
bool copy_matches() {
    const char *root = getenv("TALVSAS_ROOT");
    const std::string base = root != nullptr ? root : "";
    struct stat a {};
    struct stat b {};
    if (::lstat((base + kCache).c_str(), &a) != 0 || ::lstat((base + kSavedList).c_str(), &b) != 0) return false;
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size) return false;
    std::ifstream x(base + kCache, std::ios::binary);
    std::ifstream y(base + kSavedList, std::ios::binary);
    std::istreambuf_iterator<char> end;
    return std::equal(std::istreambuf_iterator<char>(x), end, std::istreambuf_iterator<char>(y), end);
}

void run_cache_update() {
    long long bytes = 0;
    if (publish(&bytes) != 0) {
        fail_call("cannot publish the enclosure list; the previous one stays");
        return;
    }
    const bool wanted = TLIBCSupportMultipath() != 0;
    const bool saved = wanted && copy_matches();
    if (options().json) {
        print_json({{"path", kCache}, {"bytes", bytes}, {"persistentCopy", saved}, {"done", true}});
    } else {
        std_out() << "published " << kCache << " (" << bytes << " bytes)\n";
        if (saved) std_out() << "persistent copy " << kSavedList << "\n";
        if (wanted && !saved) std_out() << "persistent copy: failed\n";
    }
    if (wanted && !saved) {
        std_err() << "talvsas: the persistent copy " << kSavedList << " was not written; the published list counts"
                  << (options().verbose ? "" : " (-v shows the log)") << "\n";
        set_exit(kProblem);
    }
}

void run_snapshot_show() {
    // Checked first so that a missing snapshot gets a hint on how to take one instead of a library
    // error.
    if (!exists(kSnapshot)) {
        fail("no snapshot yet (talvsas snapshot now takes one)");
        return;
    }
    EnclosureList held;
    clear_error();
    if (TALVEnclosureListSnapShotGet(held.out()) != 0) {
        fail_call("cannot read the snapshot");
        return;
    }
    print_read_list(kSnapshot, held.get(), false);
}

// A refresh request; whether this request refreshed the snapshot. An immediate refresh is the
// library's refresh itself, whose result says; a delayed request tells only by a new file in place.
void run_snapshot_request(bool immediate) {
    const std::optional<FileState> before = file_state(kSnapshot);
    clear_error();
    bool refreshed = false;
    if (immediate) {
        refreshed = TALVEnclosureListShapShotUpdate() == 0;
    } else {
        TALVEnclosureListSnapShotCtrl(0);
    }
    const std::optional<FileState> after = file_state(kSnapshot);
    if (!immediate) refreshed = after && (!before || before->inode != after->inode);
    if (immediate && !refreshed) {
        fail_call("the snapshot could not be refreshed");
        return;
    }
    if (options().json) {
        nlohmann::ordered_json out = {{"path", kSnapshot}};
        out["bytes"] = after ? nlohmann::ordered_json(after->bytes) : nlohmann::ordered_json();
        out["refreshed"] = refreshed;
        out["done"] = true;
        print_json(out);
        return;
    }
    if (refreshed) {
        std_out() << "snapshot refreshed: " << kSnapshot << " (" << after->bytes << " bytes)\n";
    } else {
        std_out()
            << "no refresh by this request: a later request takes it over, or the refresh failed (-v shows the log)\n";
    }
}

// What the link record check did with the index record.
enum class Outcome { Restored, CablingChanged, NothingSaved, Failed, FailedUntouched };

Outcome record_check() {
    const bool saved = exists(kSavedList) && exists(kRecordPersistent);
    clear_error();
    const int rc = TALVEnclosureListRecordCheck();
    // A check that failed before it could change anything (the index record lock not had, say)
    // leaves the persistent copy in place: it forgot nothing.
    if (rc != 0) return saved && exists(kRecordPersistent) ? Outcome::FailedUntouched : Outcome::Failed;
    if (exists(kRecordWorking)) return Outcome::Restored;
    return saved ? Outcome::CablingChanged : Outcome::NothingSaved;
}

const char *outcome_name(Outcome o) {
    switch (o) {
    case Outcome::Restored:
        return "restored";
    case Outcome::CablingChanged:
        return "cablingChanged";
    case Outcome::NothingSaved:
        return "nothingSaved";
    case Outcome::Failed:
        return "failed";
    case Outcome::FailedUntouched:
        return "failedUntouched";
    }
    return "?";
}

const char *outcome_text(Outcome o) {
    switch (o) {
    case Outcome::Restored:
        return "index record restored, the cabling is unchanged: every enclosure keeps its index";
    case Outcome::CablingChanged:
        return "index record forgotten, the cabling changed or the saved list is not a current list (the log shows "
               "which): indexes are given out afresh";
    case Outcome::NothingSaved:
        return "index record forgotten, nothing was saved (no published list or no persistent record): indexes are "
               "given out afresh";
    case Outcome::Failed:
        return "index record FORGOTTEN AFTER A FAILURE: indexes are given out afresh";
    case Outcome::FailedUntouched:
        return "the check FAILED before it changed anything: the index record stays as it was";
    }
    return "?";
}

void report_failed_check(Outcome o) {
    if (o == Outcome::FailedUntouched) {
        std_err() << "talvsas: the link record check failed and left the enclosure index record as it was"
                  << (options().verbose ? "" : " (-v shows the log)") << "\n";
    } else {
        std_err() << "talvsas: the link record check failed and forgot the enclosure index record; every expansion "
                     "unit gets a new index"
                  << (options().verbose ? "" : " (-v shows the log)") << "\n";
    }
    set_exit(kProblem);
}

bool failed(Outcome o) { return o == Outcome::Failed || o == Outcome::FailedUntouched; }

void run_record_check() {
    const Outcome o = record_check();
    if (options().json) {
        print_json({{"outcome", outcome_name(o)}, {"done", !failed(o)}});
    } else {
        std_out() << "record check: " << outcome_text(o) << "\n";
    }
    if (failed(o)) report_failed_check(o);
}

// The start-up sequence: the link record check, the enclosure ID mapping, the list cache.
void run_boot() {
    const Outcome check = record_check();
    clear_error();
    // One ordered list serves the ID mapping and the cache. A list that is not ready yet (or no
    // list) leaves both steps to the calls that enumerate and wait for the chain themselves.
    EnclosureList held;
    int allLinkValid = 0;
    const bool haveList = TALVEnclosureEnumByValidLink(held.out(), &allLinkValid) == 0 && held.get() != nullptr &&
                          held.get()->notReady == 0;
    clear_error();
    const bool idsOk =
        (haveList ? TALVEnclosureIdMappingUpdateFromList(held.get()) : TALVEnclosureIdMappingUpdate()) == 0;
    long long bytes = 0;
    bool cacheOk = false;
    if (haveList) {
        clear_error();
        if (TALVEnclosureListCacheUpdateFromList(held.get()) == 0) {
            const std::optional<FileState> st = file_state(kCache);
            bytes = st ? st->bytes : 0;
            cacheOk = true;
        }
    } else {
        cacheOk = publish(&bytes) == 0;
    }
    if (options().json) {
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        steps.push_back({{"step", "recordCheck"}, {"done", !failed(check)}, {"outcome", outcome_name(check)}});
        steps.push_back({{"step", "ids"}, {"done", idsOk}});
        nlohmann::ordered_json cache = {{"step", "cache"}, {"done", cacheOk}};
        cache["bytes"] = cacheOk ? nlohmann::ordered_json(bytes) : nlohmann::ordered_json();
        steps.push_back(cache);
        print_json({{"steps", steps}, {"done", !failed(check) && idsOk && cacheOk}});
    } else {
        std_out() << "record check: " << outcome_text(check) << "\n";
        std_out() << "enclosure IDs: " << (idsOk ? "mapping rebuilt" : "FAILED, the previous mapping stays") << "\n";
        if (cacheOk) {
            std_out() << "list cache: published " << kCache << " (" << bytes << " bytes)\n";
        } else {
            std_out() << "list cache: FAILED, the previous list stays\n";
        }
    }
    mark_booted();
    if (failed(check)) report_failed_check(check);
    if (!idsOk || !cacheOk) {
        std_err() << "talvsas: boot step failed:" << (idsOk ? "" : " enclosure IDs") << (cacheOk ? "" : " list cache")
                  << (options().verbose ? "" : " (-v shows the log)") << "\n";
        set_exit(kFailure);
    }
}

}  // namespace

void mark_booted() {
    // Never a link followed, never a FIFO waited on, never a mode left to the umask.
    const int fd = talv::root::open(TALV_PATH_BOOTED, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        TALV_LOG(LOG_WARNING, "%s:%d cannot create %s: %m", TALV_PATH_BOOTED);
        return;
    }
    if (fchmod(fd, 0644) != 0) TALV_LOG(LOG_WARNING, "%s:%d cannot set the mode of %s", TALV_PATH_BOOTED);
    ::close(fd);
}

void register_cache(Verb app) {
    declare_enclosure_columns();
    Verb cache = app.add_subcommand("cache", "The published enclosure list (" + std::string(kCache) + ")");
    cache.require_subcommand(0, 1);
    Verb show = cache.add_subcommand("show", "The published list, as list shows it (publishes it when missing)");
    show.callback([] { run_cache_show(); });
    Verb update = cache.add_subcommand("update", "Enumerate, order and publish the list now");
    update.callback([] { run_cache_update(); });
    cache.callback([cache] {
        if (!cache.subcommand_chosen()) run_cache_show();
    });

    Verb snap = app.add_subcommand("snapshot", "The list snapshot (" + std::string(kSnapshot) + ")");
    snap.require_subcommand(0, 1);
    Verb snapShow = snap.add_subcommand("show", "The snapshot, as list shows it");
    snapShow.callback([] { run_snapshot_show(); });
    Verb request = snap.add_subcommand("request", "Request a refresh after the quiet period (15 s, scaled)");
    request.callback([] { run_snapshot_request(false); });
    Verb now = snap.add_subcommand("now", "Refresh the snapshot at once");
    now.callback([] { run_snapshot_request(true); });
    snap.callback([snap] {
        if (!snap.subcommand_chosen()) run_snapshot_show();
    });

    Verb check = app.add_subcommand(
        "record-check",
        "Restore the index record when the cabling is unchanged, else forget it; exit 1 after a failure");
    check.callback([] { run_record_check(); });

    Verb boot = app.add_subcommand(
        "boot",
        "The start-up sequence: link record check, enclosure ID mapping, list cache; non-zero when a step failed");
    boot.callback([] { run_boot(); });
}

}  // namespace talvcli
