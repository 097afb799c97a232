// Every file writer of the system with its I/O calls failing one after the other, and with the
// process ending at each of them: the files a reader takes are always the old or the new ones,
// whole; a failure is never reported as success; nothing is leaked; and the next run succeeds
// and leaves no temporaries behind.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appliances.h"
#include "io_fault.h"
#include "records.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kRun[] = "/run/talvsas";
constexpr const char kVarLib[] = "/var/lib/talvsas";

// The files of the watched folders: kernel path to content.
using Files = std::map<std::string, std::string>;

struct Writer {
    const char *name;
    // Puts the old state in place (the watched folders hold exactly these files).
    Files old;
    // The writer itself; 0 is success.
    std::function<int()> call;
    // Files whose content may differ from run to run: whether `content` is a whole new one.
    std::map<std::string, std::function<bool(const std::string &content)>> whole{};
    // A change made of several file replaces: a crash may end it between two of them, each file
    // whole, and the next run completes it. Only the next run's result is checked then.
    bool steps = false;
    // Files the writer changes in several whole steps (an index recorded per unit, say): between
    // two steps they hold neither the old nor the new content, so only the next run's result is
    // checked for them.
    std::set<std::string> partial{};
    // Whether the crash loop runs (a change the next run cannot complete after a crash has none).
    bool crashes = true;
    // The next run after a fault, when it differs from `call`: 0 when it leaves the new state.
    std::function<int()> rerun{};
    // What a reader gets through the library's own reader of what the writer publishes: the
    // previous published state or the new one (only the new one with `done`), whole, never an
    // error where a state was published. Called after every run of the loops.
    std::function<void(bool done)> read{};
};

// The sections of a record copy ("[section]" then "key=value" lines), blank lines aside.
std::map<std::string, std::map<std::string, std::string>> sections(const std::string &text) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::string current;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            out[current];
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            out[current][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

constexpr const char kRecordCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kRecordPersistent[] = TALV_PATH_INDEX_RECORD;

bool is_record(const std::string &k) { return k == kRecordCache || k == kRecordPersistent; }

// A faulty map reader's buffer: every position, position 0 and the terminator.
constexpr int kFaultyMapBuf = 258;

class WriterFaultTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        // Thousands of syncs: on a memory file system they cost nothing (the calls are made all the same).
        if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        RootedTest::SetUp();
    }
    // The files in the watched folders now.
    Files snapshot() const {
        Files out;
        for (const char *folder : folders_) {
            DIR *d = opendir(path(folder).c_str());
            if (d == nullptr) continue;
            while (const dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
                const std::string k = std::string(folder) + "/" + e->d_name;
                struct stat st {};
                if (::lstat(path(k).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[k] = read_file(k);
            }
            closedir(d);
        }
        return out;
    }
    void restore(const Files &files) const {
        for (const char *folder : folders_) talvtest::remove_tree(path(folder));
        for (const char *folder : folders_) talvtest::make_dirs(path(folder));
        for (const auto &[k, content] : files) write_file(k, content);
    }

    // Every file is its old or its new content (or absent where it was absent before); with
    // `done`, every file is the new one.
    void check_old_or_new(const Writer &w, const Files &fresh, bool done) const {
        const Files now = snapshot();
        for (const auto &[k, content] : now) {
            SCOPED_TRACE(k);
            auto n = fresh.find(k);
            auto o = w.old.find(k);
            auto whole = w.whole.find(k);
            bool isNew = (n != fresh.end() && n->second == content) ||
                         (n != fresh.end() && whole != w.whole.end() && whole->second(content));
            bool isOld = o != w.old.end() && o->second == content;
            if (is_record(k)) {
                // A copy rewritten in other words holds the same record; an empty one, none.
                isNew = isNew || sections(n != fresh.end() ? n->second : "") == sections(content);
                isOld = isOld || sections(o != w.old.end() ? o->second : "") == sections(content);
            }
            // Lock files and temporaries are no reader's files: they may be anything here, and
            // the next run is checked to clean them up.
            if (is_scratch(k, w, fresh)) continue;
            if (!done && w.partial.count(k) != 0) continue;
            EXPECT_TRUE(isNew || (!done && isOld)) << "torn or unexpected content (" << content.size() << " bytes):\n"
                                                   << content << "\nold:\n"
                                                   << (o != w.old.end() ? o->second : "(none)") << "\nnew:\n"
                                                   << (n != fresh.end() ? n->second : "(none)");
        }
        for (const auto &[k, content] : fresh) {
            if (is_scratch(k, w, fresh)) continue;
            if (!done && w.partial.count(k) != 0) continue;
            if (now.count(k) == 0) {
                EXPECT_TRUE(!done && w.old.count(k) == 0) << k << " is missing";
            }
        }
    }
    static bool is_scratch(const std::string &k, const Writer &w, const Files &fresh) {
        return (fresh.count(k) == 0 && w.old.count(k) == 0) || k.ends_with(".lock") || k.ends_with("_lock");
    }

    // The names left after the recovering run are those of a clean run.
    void check_clean(const Files &fresh) const {
        std::set<std::string> want, got;
        auto lock = [](const std::string &k) { return k.ends_with(".lock") || k.ends_with("_lock"); };
        for (const auto &[k, c] : fresh) {
            if (!lock(k)) want.insert(k);
        }
        for (const auto &[k, c] : snapshot()) {
            if (!lock(k)) got.insert(k);
        }
        EXPECT_EQ(got, want) << "files left behind or missing after the next run";
    }

    // A clean run from the old state: the new state.
    Files reference(const Writer &w) {
        restore(w.old);
        EXPECT_EQ(w.call(), 0) << log_text();
        return snapshot();
    }

    // The next run after a fault: succeeds and leaves the files of a clean run.
    void recover(const Writer &w, const Files &fresh) {
        const int rc = w.rerun ? w.rerun() : w.call();
        EXPECT_EQ(rc, 0) << "the run after the fault failed\n" << log_text();
        check_old_or_new(w, fresh, true);
        check_clean(fresh);
        if (w.read) w.read(true);
    }

    // The failing loop for every errno, then the crash loop.
    void prove(const Writer &w) {
        SCOPED_TRACE(w.name);
        const Files fresh = reference(w);
        ASSERT_NE(fresh, w.old) << "the writer changed nothing: the loop would prove nothing";
        {
            // The errors take turns: every call of the writer fails with each in some run.
            constexpr int kErrors[] = {EIO, ENOSPC, EACCES, EINTR};
            for (long n = 1;; ++n) {
                const int error = kErrors[n % 4];
                SCOPED_TRACE(strerror(error));
                ASSERT_LT(n, 2000) << "the writer never ran out of calls";
                SCOPED_TRACE(::testing::Message() << "I/O call " << n << " fails");
                restore(w.old);
                const int fds = iofault::open_fds_under(root().c_str());
                iofault::arm(n, error);
                const int rc = w.call();
                const long made = iofault::calls();
                const std::string hit = iofault::hit();
                iofault::arm(0, 0);
                SCOPED_TRACE(hit);
                EXPECT_EQ(iofault::open_fds_under(root().c_str()), fds) << "descriptors leaked";
                if (made < n) {
                    EXPECT_EQ(rc, 0) << "failed with no call failing\n" << log_text();
                    check_old_or_new(w, fresh, true);
                    if (w.read) w.read(true);
                    break;
                }
                check_old_or_new(w, fresh, rc == 0);
                if (w.read) w.read(rc == 0);
                if (rc == 0) {
                    check_clean(fresh);  // the fault did not stop it (a retried EINTR, a spare step)
                } else {
                    recover(w, fresh);
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
        for (long n = 1; w.crashes; ++n) {
            ASSERT_LT(n, 2000) << "the writer never ran out of calls";
            SCOPED_TRACE(::testing::Message() << "the process ends at I/O call " << n);
            restore(w.old);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                iofault::arm(n, 0, iofault::Action::Crash);
                const int rc = w.call();
                _exit(rc == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) != iofault::kCrashStatus) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << "the run without a crash failed";
                check_old_or_new(w, fresh, true);
                if (w.read) w.read(true);
                break;
            }
            if (!w.steps) check_old_or_new(w, fresh, false);
            if (w.read) w.read(false);
            recover(w, fresh);
            if (::testing::Test::HasFailure()) return;
        }
    }

    std::vector<const char *> folders_{kRun, kVarLib};
};

TEST_F(WriterFaultTest, DurableReplaceOfAKeyValueFile) {
    folders_.push_back("/etc/talvsas");
    Writer w{"key/value file", {{"/etc/talvsas/settings.conf", "mode=\"old\"\nother=\"kept\"\n"}}, [] {
                 return TLIBCFileSetKeyValue("/etc/talvsas/settings.conf", "mode", "new", 0) < 0 ? -1 : 0;
             }};
    w.read = [](bool done) {
        char mode[16] = {};
        char other[16] = {};
        EXPECT_GT(TLIBCFileGetKeyValue("/etc/talvsas/settings.conf", "mode", mode, sizeof mode, 0), 0);
        EXPECT_GT(TLIBCFileGetKeyValue("/etc/talvsas/settings.conf", "other", other, sizeof other, 0), 0);
        EXPECT_TRUE(strcmp(mode, "new") == 0 || (!done && strcmp(mode, "old") == 0)) << mode;
        EXPECT_STREQ(other, "kept");
    };
    prove(w);
}

class ApplianceWriterTest : public WriterFaultTest {
protected:
    void SetUp() override {
        WriterFaultTest::SetUp();
        talvtest::build_appliance(talvtest::load_example(example_), root());
    }
    const char *example_ = "faults/u15-single-upstream.json";
};

// The serial number rebuild makes a dozen calls per unit: one unit is enough.
class OneUnitWriterTest : public ApplianceWriterTest {
protected:
    void SetUp() override {
        example_ = "faults/u01-single-link-head.json";
        ApplianceWriterTest::SetUp();
    }
};

// A published list file is whole when it has the length of a clean publication and ends in the
// version trailer (its records are compared by the cache tests; two publications of one
// appliance need not be equal byte for byte).
std::function<bool(const std::string &)> whole_list(size_t length) {
    return [length](const std::string &content) {
        return content.size() == length && length >= sizeof(ENC_CACHE_VER_INFO) &&
               TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(
                   content.data() + content.size() - sizeof(ENC_CACHE_VER_INFO))) == 0;
    };
}

// The SAS addresses of a list's records, in list order.
std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list) {
    std::vector<uint64_t> out;
    for (const ENCLOSURE_LIST *node = list; node != nullptr; node = node->next) {
        if (node->info != nullptr) out.push_back(node->info->unique);
    }
    return out;
}

// A reader of a published list: the list it hands out came from the file (a serialized block, not
// a fresh enumeration standing in for a file it could not take) and holds every enclosure.
using ListReader = std::function<int(ENCLOSURE_LIST **)>;
void expect_published_list(const ListReader &reader, const std::vector<uint64_t> &want, const char *what) {
    SCOPED_TRACE(what);
    ENCLOSURE_LIST *list = nullptr;
    EXPECT_EQ(reader(&list), 0) << "no list where one was published";
    EXPECT_TRUE(list != nullptr && list->isSerialized == 1) << "the published list was not read";
    EXPECT_EQ(uniques(list), want);
    TALVEnclosureListFree(list);
}

ListReader from_file(const char *kpath) {
    return [kpath](ENCLOSURE_LIST **list) { return TALVEnclosureListGetFromFile(list, kpath); };
}

// The published list's enclosures, read from its file.
std::vector<uint64_t> published_uniques(const char *kpath) {
    ENCLOSURE_LIST *list = nullptr;
    EXPECT_EQ(TALVEnclosureListGetFromFile(&list, kpath), 0);
    std::vector<uint64_t> out = uniques(list);
    TALVEnclosureListFree(list);
    EXPECT_FALSE(out.empty());
    return out;
}

TEST_F(ApplianceWriterTest, CachePublication) {
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string published = read_file(TALV_PATH_LIST_CACHE);
    // The old state is a publication in place: readers keep getting it while the new one fails.
    Writer w{"list cache", {{TALV_PATH_LIST_CACHE, published}}, [] { return TALVEnclosureListCacheUpdate(); }};
    w.whole[TALV_PATH_LIST_CACHE] = whole_list(published.size());
    const std::vector<uint64_t> want = published_uniques(TALV_PATH_LIST_CACHE);
    w.read = [want](bool) { expect_published_list(TALVEnclosureListCacheGet, want, "list cache"); };
    prove(w);
}

TEST_F(ApplianceWriterTest, SnapshotPublication) {
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0) << log_text();
    const std::string published = read_file(TALV_PATH_SNAPSHOT);
    Writer w{"list snapshot", {{TALV_PATH_SNAPSHOT, published}}, [] { return TALVEnclosureListShapShotUpdate(); }};
    w.whole[TALV_PATH_SNAPSHOT] = whole_list(published.size());
    const std::vector<uint64_t> want = published_uniques(TALV_PATH_SNAPSHOT);
    w.read = [want](bool) { expect_published_list(TALVEnclosureListSnapShotGet, want, "list snapshot"); };
    prove(w);
}

// The expansion units of the appliance as discovered (the caller frees the list).
std::vector<const ENCLOSURE_INFO *> expansion_units(ENCLOSURE_LIST *list) {
    std::vector<const ENCLOSURE_INFO *> out;
    for (const ENCLOSURE_LIST *node = list; node != nullptr; node = node->next) {
        if (node->info != nullptr && node->info->isInternal == 0) out.push_back(node->info);
    }
    return out;
}

TEST_F(ApplianceWriterTest, IdMappingRebuild) {
    ENCLOSURE_LIST *raw = nullptr;
    ASSERT_EQ(TALVEnclosureListEnum(&raw), 0) << log_text();
    std::unique_ptr<ENCLOSURE_LIST, void (*)(ENCLOSURE_LIST *)> list(raw, TALVEnclosureListFree);
    const std::vector<const ENCLOSURE_INFO *> units = expansion_units(list.get());
    ASSERT_GE(units.size(), 2u);
    // The old mapping numbers the same units 11, 12, ...; the rebuild numbers them from 1.
    std::string mapping;
    for (size_t i = 0; i < units.size(); ++i) {
        for (const EXPANDER_INFO *e = units[i]->expanderInfoList; e != nullptr; e = e->next) {
            mapping += std::string("/dev/") + e->devNode + "=\"" + std::to_string(11 + i) + "\"\n";
        }
    }
    Writer w{"ID mapping", {{TALV_PATH_ID_MAPPING, mapping}}, [] { return TALVEnclosureIdMappingUpdate(); }};
    // Every unit reads its ID from one mapping: all old or all new.
    w.read = [&units](bool done) {
        int base = -1;
        for (size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "unit " << i);
            int id = -1;
            ASSERT_EQ(TALVEnclosureIdGet(units[i], &id), 0) << "no ID where a mapping was published";
            if (base < 0) base = id - static_cast<int>(i);
            EXPECT_TRUE(base == 1 || (!done && base == 11)) << "ID " << id;
            EXPECT_EQ(id, base + static_cast<int>(i)) << "the units read different mappings";
        }
    };
    prove(w);
}

// The writing calls one rebuild makes, by name, counted through the seam's hook.
std::map<std::string, int> gCalls;
void count_call(const char *call, const char *) { ++gCalls[call]; }

// However long the chain, a rebuild of the ID mapping replaces the file once: one rename, the
// temporary and the folder synced, no other file written.
TEST_F(WriterFaultTest, IdMappingRebuildReplacesTheFileOnce) {
    for (int units : {2, 24}) {
        SCOPED_TRACE(::testing::Message() << units << " units");
        talvtest::remove_tree(root());
        talvtest::build_appliance(talvtest::dual_link_chain(units), root());
        gCalls.clear();
        iofault::arm_hook(count_call);
        const int rc = TALVEnclosureIdMappingUpdate();
        iofault::arm_hook(nullptr);
        ASSERT_EQ(rc, 0) << log_text();
        EXPECT_EQ(gCalls["rename"], 1);
        EXPECT_EQ(gCalls["fsync"], 2);
        // The lock file, the temporary and the units' device files, each shown its ID.
        EXPECT_LE(gCalls["open"], 2 + units) << "files opened for writing";
        int entries = 0;
        const std::string mapping = read_file(TALV_PATH_ID_MAPPING);
        for (char ch : mapping) entries += ch == '\n' ? 1 : 0;
        EXPECT_EQ(entries, units) << mapping;
    }
}

// With multipath support the publication also leaves a persistent copy of the list.
class MultipathWriterTest : public ApplianceWriterTest {
protected:
    void SetUp() override {
        example_ = "u08-multipath.json";
        ApplianceWriterTest::SetUp();
    }
};

TEST_F(MultipathWriterTest, CachePublicationWithItsPersistentCopy) {
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string published = read_file(TALV_PATH_LIST_CACHE);
    const std::string saved = read_file(TALV_PATH_SAVED_LIST);
    ASSERT_FALSE(saved.empty()) << "no persistent copy: the appliance has no multipath support";
    Writer w{"list cache and persistent copy", {{TALV_PATH_LIST_CACHE, published}, {TALV_PATH_SAVED_LIST, saved}}, [] {
                 return TALVEnclosureListCacheUpdate();
             }};
    w.whole[TALV_PATH_LIST_CACHE] = whole_list(published.size());
    w.whole[TALV_PATH_SAVED_LIST] = whole_list(saved.size());
    const std::vector<uint64_t> want = published_uniques(TALV_PATH_LIST_CACHE);
    w.read = [want](bool) {
        expect_published_list(TALVEnclosureListCacheGet, want, "list cache");
        expect_published_list(from_file(TALV_PATH_SAVED_LIST), want, "persistent copy");
    };
    // The enumeration records the units' indexes one by one on the way.
    w.partial = {kRecordCache, kRecordPersistent};
    prove(w);
}

TEST_F(OneUnitWriterTest, SerialNumberRebuild) {
    ENCLOSURE_LIST *raw = nullptr;
    ASSERT_EQ(TALVEnclosureListEnum(&raw), 0) << log_text();
    std::unique_ptr<ENCLOSURE_LIST, void (*)(ENCLOSURE_LIST *)> list(raw, TALVEnclosureListFree);
    const std::vector<const ENCLOSURE_INFO *> units = expansion_units(list.get());
    ASSERT_FALSE(units.empty());
    // The old cache holds both numbers of every unit, so that a reader finds them without a
    // rebuild.
    std::string old;
    for (const ENCLOSURE_INFO *unit : units) {
        char hex[32];
        snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(unit->unique));
        old += std::string(hex) + "_chassis_sn=\"OLD-C\"\n" + hex + "_module_sn=\"OLD-M\"\n";
    }
    // The rebuild reports nothing; its result is whether the cache now holds entries.
    Writer w{"serial number cache", {{TALV_PATH_SN_CACHE, old}}, [this] {
                 TALVEnclosureSnCacheUpdate();
                 const std::string c = read_file(TALV_PATH_SN_CACHE);
                 return c.find("OLD") == std::string::npos && !c.empty() ? 0 : -1;
             }};
    // The numbers of each unit after a clean rebuild.
    using Pair = std::pair<std::string, std::string>;
    auto numbers = [](const ENCLOSURE_INFO *unit) {
        char c[64] = {};
        char m[64] = {};
        EXPECT_EQ(TALVEnclosureGetChassisSNFromCache(unit, c, sizeof c), 0) << "no serial number where one was cached";
        EXPECT_EQ(TALVEnclosureGetModuleSNFromCache(unit, m, sizeof m), 0) << "no serial number where one was cached";
        return Pair(c, m);
    };
    std::vector<Pair> fresh;
    restore(w.old);
    ASSERT_EQ(w.call(), 0) << log_text();
    for (const ENCLOSURE_INFO *unit : units) fresh.push_back(numbers(unit));
    ASSERT_NE(fresh[0].first, "OLD-C");
    // Every number comes from one cache: all the old ones or all the new ones.
    w.read = [&](bool done) {
        bool allFresh = true;
        bool allOld = true;
        for (size_t i = 0; i < units.size(); ++i) {
            const Pair got = numbers(units[i]);
            allFresh = allFresh && got == fresh[i];
            allOld = allOld && got == Pair("OLD-C", "OLD-M");
        }
        EXPECT_TRUE(allFresh || (!done && allOld));
    };
    prove(w);
}

}  // namespace

namespace {

class IndexRecordWriterTest : public WriterFaultTest {
protected:
    // Both copies hold the old or the new sections; a change rewritten in other words is the same.
    void same_sections(Writer &w) {
        const Files fresh = reference(w);
        for (const char *copy : {kRecordCache, kRecordPersistent}) {
            const auto want = sections(fresh.count(copy) != 0 ? fresh.at(copy) : "");
            w.whole[copy] = [want](const std::string &content) { return sections(content) == want; };
        }
    }
    void SetUp() override {
        WriterFaultTest::SetUp();
        talvtest::make_dirs(path("/run"));
        talvtest::make_dirs(path("/var/lib"));
        write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"4\"\n");
    }
};

TEST_F(IndexRecordWriterTest, RecordingAnIndex) {
    // The old state: another unit recorded at index 2, the same in both copies.
    talvtest::InfoPtr other = talvtest::make_merged(0x500143802c4d5e7fULL, {{PRIMARY_PATH, "expander-8:0"}});
    restore({});
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(other.get(), 2), 0) << log_text();
    Files old = snapshot();
    ASSERT_EQ(old.at(TALV_PATH_INDEX_RECORD_CACHE), old.at(TALV_PATH_INDEX_RECORD));

    talvtest::InfoPtr unit = talvtest::make_merged(0x500143801f2a3b3fULL,
                                                   {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    Writer w{"index record", old, [&unit] { return TALVEnclosureAddIndexToRecord(unit.get(), 1); }};
    // The unit is recorded at 1 with the map marking 1 taken, or not at all with 1 free; the other
    // unit keeps its index throughout.
    w.read = [&unit, &other](bool done) {
        char map[kFaultyMapBuf] = {};
        ASSERT_EQ(TALVEnclosureFaultyMapGet(map, sizeof map), 1) << "no faulty map where one was recorded";
        int idx = -1;
        const int recorded = TALVEnclosureIndexGetFromRecord(unit.get(), &idx);
        EXPECT_TRUE(recorded == 1 || (!done && recorded == 0)) << recorded;
        if (recorded == 1) {
            EXPECT_EQ(idx, 1);
            EXPECT_STREQ(map, "02200");
        } else {
            EXPECT_STREQ(map, "00200");
        }
        int otherIdx = -1;
        EXPECT_EQ(TALVEnclosureIndexGetFromRecord(other.get(), &otherIdx), 1);
        EXPECT_EQ(otherIdx, 2);
    };
    same_sections(w);
    prove(w);
}

TEST_F(IndexRecordWriterTest, RemovingFromTheRecord) {
    talvtest::InfoPtr a = talvtest::make_merged(0x500143801f2a3b3fULL, {{PRIMARY_PATH, "expander-6:0"}});
    talvtest::InfoPtr b = talvtest::make_merged(0x500143802c4d5e7fULL, {{PRIMARY_PATH, "expander-8:0"}});
    restore({});
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), 0) << log_text();
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(b.get(), 2), 0) << log_text();
    Writer w{"index record removal", snapshot(), [] { return TALVEnclosureRemoveFromRecord("expander-8:0"); }};
    // The removed unit is still recorded at 2 with 2 taken, or gone with 2 free; the other unit
    // keeps index 1 throughout.
    w.read = [](bool done) {
        char map[kFaultyMapBuf] = {};
        ASSERT_EQ(TALVEnclosureFaultyMapGet(map, sizeof map), 1) << "no faulty map where one was recorded";
        int idx = -1;
        const int found = TALVEnclosureGetIndexFromRecordByUnique(0x500143802c4d5e7fULL, &idx);
        EXPECT_TRUE(found == -1 || (!done && found == 0)) << found;
        if (found == 0) {
            EXPECT_EQ(idx, 2);
            EXPECT_STREQ(map, "02200");
        } else {
            EXPECT_STREQ(map, "02000");
        }
        int kept = -1;
        EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(0x500143801f2a3b3fULL, &kept), 0);
        EXPECT_EQ(kept, 1);
    };
    // A crash after both copies were replaced leaves the removal made: the name is then in neither
    // copy, and the next run says so (the files are checked to be the new ones all the same).
    w.rerun = [this] {
        clear_log();
        const int rc = TALVEnclosureRemoveFromRecord("expander-8:0");
        return rc == 0 || log_contains("TALVSAS: No such expander name(expander-8:0) in Record") ? 0 : rc;
    };
    same_sections(w);
    prove(w);
}

TEST_F(IndexRecordWriterTest, RemovingOneOfTwoNames) {
    talvtest::InfoPtr a = talvtest::make_merged(0x500143801f2a3b3fULL,
                                                {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    talvtest::InfoPtr b = talvtest::make_merged(0x500143802c4d5e7fULL, {{PRIMARY_PATH, "expander-8:0"}});
    restore({});
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), 0) << log_text();
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(b.get(), 2), 0) << log_text();
    Writer w{"index record removal of one name", snapshot(),
             [] { return TALVEnclosureRemoveFromRecord("expander-7:0"); }};
    w.rerun = [this] {
        clear_log();
        const int rc = TALVEnclosureRemoveFromRecord("expander-7:0");
        return rc == 0 || log_contains("TALVSAS: No such expander name(expander-7:0) in Record") ? 0 : rc;
    };
    // The unit keeps its index and the map is untouched: only its second name goes.
    w.read = [&a](bool) {
        char map[kFaultyMapBuf] = {};
        ASSERT_EQ(TALVEnclosureFaultyMapGet(map, sizeof map), 1) << "no faulty map where one was recorded";
        EXPECT_STREQ(map, "02200");
        int idx = -1;
        EXPECT_EQ(TALVEnclosureIndexGetFromRecord(a.get(), &idx), 1);
        EXPECT_EQ(idx, 1);
    };
    same_sections(w);
    prove(w);
}

}  // namespace
