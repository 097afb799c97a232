// The start-up check of the saved topology on the multipath example across reboots.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../numbering/forked.h"
#include "appliance.h"
#include "io_fault.h"
#include "state_paths.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kSaved[] = TALV_PATH_SAVED_LIST;
constexpr const char kPersistent[] = TALV_PATH_INDEX_RECORD;
constexpr const char kWorking[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kUnit[] = "<3> enclosure_multipath_link_record_check:";

class RecordCheckTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        topo_ = talvtest::load_example("u08-multipath.json");
        build();
    }
    void build() { built_ = talvtest::build_appliance(topo_, root()); }
    bool exists(const char *kpath) const {
        struct stat st {};
        return ::stat(path(kpath).c_str(), &st) == 0;
    }
    // The indexes the ordering gives the expansion units now, by unique; empty when it fails.
    std::map<uint64_t, int> indexes() {
        std::map<uint64_t, int> out;
        ENCLOSURE_LIST *list = nullptr;
        int valid = 0;
        if (TALVEnclosureEnumByValidLink(&list, &valid) != 0) return out;
        for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
            int idx = 0;
            if (n->info->isInternal == 0 && TALVEnclosureGetIndexFromRecordByUnique(n->info->unique, &idx) == 0) {
                out[n->info->unique] = idx;
            }
        }
        TALVEnclosureListFree(list);
        return out;
    }
    // Numbers the units and publishes the list, as a running appliance has done before a reboot.
    void run_appliance() {
        before_ = indexes();
        ASSERT_EQ(before_.size(), 2u) << log_text();
        ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
        ASSERT_TRUE(exists(kSaved));
        ASSERT_TRUE(exists(kPersistent));
        talvsim::reboot(root());
        ASSERT_FALSE(exists(kWorking));
        clear_log();
    }
    uint64_t unique(const std::string &label) const { return built_.addresses.at(label + ".1"); }
    static std::string hex(uint64_t v) {
        char buf[32];
        snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
        return buf;
    }

    talvsim::Topology topo_;
    talvsim::BuildResult built_;
    std::map<uint64_t, int> before_;
};

TEST_F(RecordCheckTest, UnchangedCablingRestoresTheWorkingCopyAndEveryIndex) {
    run_appliance();
    // Without the check the lost working copy makes the ordering fail for good.
    EXPECT_TRUE(indexes().empty());
    clear_log();
    EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
    EXPECT_TRUE(log_contains(std::string(kUnit))) << log_text();
    EXPECT_TRUE(log_contains(" TALVSAS: EnclosureList are equal.")) << log_text();
    ASSERT_TRUE(exists(kWorking));
    EXPECT_EQ(read_file(kWorking), read_file(kPersistent));
    EXPECT_EQ(indexes(), before_) << log_text();
}

TEST_F(RecordCheckTest, ARecabledUnitForgetsBothCopiesWithTheMismatchLog) {
    run_appliance();
    // unitB's second upstream port now hangs on nothing, unitA's second downstream port as well.
    for (auto it = topo_.cables.begin(); it != topo_.cables.end(); ++it) {
        if (it->to == "unitB port 2") {
            topo_.cables.erase(it);
            break;
        }
    }
    build();
    clear_log();
    EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
    const bool namesA = log_contains(" TALVSAS: widePortInfo mismatch " + hex(unique("unitA")));
    const bool namesB = log_contains(" TALVSAS: widePortInfo mismatch " + hex(unique("unitB")));
    EXPECT_TRUE(namesA || namesB) << log_text();
    for (const char *line : {" TALVSAS: -----------mismatch log-----------", " TALVSAS: EnclosureList are not equal.",
                             " TALVSAS: enclosure widePort max:4", " TALVSAS: enclosure internal:True",
                             " TALVSAS: enclosure internal:False", " TALVSAS: enclosure link info:"}) {
        EXPECT_TRUE(log_contains(line)) << line << "\n" << log_text();
    }
    // Both lists are logged: each unit twice, the port that lost its cable once as empty.
    const std::string log = log_text();
    for (const char *label : {"unitA", "unitB"}) {
        const std::string line = " TALVSAS: enclosure unique:" + hex(unique(label)) + "\n";
        size_t first = log.find(line);
        ASSERT_NE(first, std::string::npos) << label << "\n" << log;
        EXPECT_NE(log.find(line, first + 1), std::string::npos) << label << " logged once";
    }
    EXPECT_TRUE(log_contains(" TALVSAS: \tlink 2 is empty.")) << log;
    EXPECT_TRUE(log_contains(" TALVSAS: \tlink 1 is " + hex(unique("unitA")) + " port 3")) << log;
    EXPECT_FALSE(exists(kWorking));
    EXPECT_FALSE(exists(kPersistent));
    EXPECT_FALSE(indexes().empty()) << "indexes are given out afresh\n" << log_text();
}

TEST_F(RecordCheckTest, OneUnitMoreIsACountMismatch) {
    run_appliance();
    topo_.add_enclosure("unitC", 2).disk(1);
    topo_.cable("unitB port 3", "unitC port 1");
    build();
    EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
    EXPECT_TRUE(log_contains(" TALVSAS: list count mismatch")) << log_text();
    EXPECT_TRUE(log_contains(" TALVSAS: EnclosureList are not equal.")) << log_text();
    EXPECT_FALSE(exists(kWorking));
    EXPECT_FALSE(exists(kPersistent));
}

TEST_F(RecordCheckTest, NothingSavedForgetsTheRecordAndSucceeds) {
    struct Case {
        const char *what;
        const char *remove;
    } cases[] = {{"no saved list", kSaved}, {"no persistent record", kPersistent}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_appliance();
        ASSERT_EQ(::remove(path(c.remove).c_str()), 0);
        write_file(kWorking, "[stale]\nenclosure_index=1\n");
        EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
        EXPECT_FALSE(exists(kWorking));
        EXPECT_FALSE(exists(kPersistent));
        EXPECT_FALSE(log_contains(kUnit)) << "nothing to report\n" << log_text();
    }
}

// Only the saved list itself, whole and valid, vouches for the cabling: a saved list that is
// empty, cut short, of another layout or a symlink is no saved topology, and the record goes as
// when nothing was saved, with a line naming the file and what was wrong. (Read as a list cache,
// such a file would answer with a fresh enumeration, and the cabling would be compared with
// itself.)
TEST_F(RecordCheckTest, ASavedListThatIsNoCurrentListForgetsTheRecord) {
    enum Spoil { kEmpty, kCutBeforeTrailer, kCutHalf, kOtherLayout, kSymlink };
    struct Case {
        const char *what;
        const char *why;
        Spoil spoil;
    } cases[] = {
        {"empty", "empty or cut short", kEmpty},
        {"cut short before its trailer", "empty or cut short", kCutBeforeTrailer},
        {"cut short", "of another layout", kCutHalf},
        {"another layout", "of another layout", kOtherLayout},
        {"a symlink to a copy of the list", "not a regular file of at most the size of a list", kSymlink},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_appliance();
        const std::string saved = read_file(kSaved);
        ASSERT_FALSE(saved.empty());
        // A unit is gone since the list was saved.
        talvsim::Topology less = topo_;
        less.cables.pop_back();
        talvtest::build_appliance(less, root());
        std::string other = saved;
        switch (c.spoil) {
        case kEmpty:
            write_file(kSaved, "");
            break;
        case kCutBeforeTrailer:
            write_file(kSaved, saved.substr(0, 20));
            break;
        case kCutHalf:
            write_file(kSaved, saved.substr(0, saved.size() / 2));
            break;
        case kOtherLayout:
            other[other.size() - 1] ^= 0x01;
            write_file(kSaved, other);
            break;
        case kSymlink:
            write_file("/outside/copy", saved);
            ASSERT_EQ(::remove(path(kSaved).c_str()), 0);
            make_link("../../../outside/copy", kSaved);
            break;
        }
        clear_log();
        EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
        EXPECT_TRUE(log_contains(std::string(" TALVSAS: saved list /var/lib/talvsas/.encList is ") + c.why +
                                 ": the index record is forgotten"))
            << log_text();
        EXPECT_FALSE(log_contains("EnclosureList are equal.")) << log_text();
        EXPECT_FALSE(exists(kWorking));
        EXPECT_FALSE(exists(kPersistent));
        ::remove(path(kSaved).c_str());
        build();
    }
}

// The counted I/O calls of the run the seam's hook watches: "call path" each.
std::vector<std::string> g_calls;
void note_call(const char *call, const char *path) { g_calls.push_back(std::string(call) + " " + path); }

// A record that cannot be forgotten is reported, never left behind with a success.
TEST_F(RecordCheckTest, ARecordThatCannotBeForgottenIsAFailure) {
    // Nothing saved: the check forgets the record, whose working copy a restart left stale.
    auto prepare = [this] {
        run_appliance();
        ASSERT_EQ(::remove(path(kSaved).c_str()), 0);
        write_file(kWorking, "[stale]\nenclosure_index=1\n");
    };
    prepare();
    g_calls.clear();
    iofault::arm_hook(note_call);
    EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
    iofault::arm(0, 0);
    long nth = 0;
    for (size_t i = 0; i < g_calls.size() && nth == 0; ++i) {
        if (g_calls[i] == "unlink " + path(kWorking)) nth = static_cast<long>(i) + 1;
    }
    ASSERT_NE(nth, 0) << "the working copy was not removed";

    // The same run with that removal failing.
    prepare();
    clear_log();
    iofault::arm(nth, EIO);
    EXPECT_EQ(TALVEnclosureListRecordCheck(), -1) << log_text();
    iofault::arm(0, 0);
    EXPECT_TRUE(log_contains(std::string(" TALVSAS: remove ") + kWorking + " fail")) << log_text();
    EXPECT_TRUE(exists(kWorking));
    EXPECT_FALSE(exists(kPersistent));
}

// The check changes the record under the index lock like every writer of it: while another
// process holds the lock it neither restores nor forgets anything; once the lock is free the
// working copy is restored as a new file, whole, so a reader of the one it replaces keeps that.
TEST_F(RecordCheckTest, TheCheckChangesTheRecordOnlyUnderTheIndexLock) {
    run_appliance();
    const std::string persistent = read_file(kPersistent);
    proctest::Child holder([](proctest::Child &c) {
        int fd = TALVEnclosureReadWriteLockGet(TALV_PATH_INDEX_LOCK);
        c.send(fd >= 0 ? 'y' : 'n');
        c.recv();
        TALVEnclosureLockRelease(&fd);
        return 0;
    });
    ASSERT_EQ(holder.recv(), 'y');
    EXPECT_EQ(TALVEnclosureListRecordCheck(), -1);
    EXPECT_TRUE(log_contains(" TALVSAS: lock error")) << log_text();
    EXPECT_FALSE(exists(kWorking)) << "the working copy was written under another writer's lock";
    EXPECT_EQ(read_file(kPersistent), persistent) << "the record was forgotten under another writer's lock";
    holder.send('x');
    EXPECT_EQ(holder.join(), 0);

    write_file(kWorking, "an older copy");
    const int fd = ::open(path(kWorking).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();
    char seen[64] = {};
    const ssize_t n = ::pread(fd, seen, sizeof seen - 1, 0);
    ::close(fd);
    EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "an older copy")
        << "the working copy was rewritten under its reader";
    EXPECT_EQ(read_file(kWorking), persistent);
    EXPECT_FALSE(exists("/run/talvsas/enclosure_index_record_cache.restore"));
    EXPECT_EQ(indexes(), before_) << log_text();
}

// A check that dies at any step of its restore (killed, crashed) leaves the working copy old or
// restored, and nothing the next writer of the record does not clear away (the check runs at
// any time, not only at start-up: the record's writers work on beside it).
TEST_F(RecordCheckTest, ACheckEndedMidRestoreLeavesNothingBehindTheNextRecordWriter) {
    run_appliance();
    std::string persistent = read_file(kPersistent);
    ASSERT_EQ(TALVEnclosureListRecordCheck(), 0) << log_text();  // a unit to record, from the restored record
    ENCLOSURE_LIST *list = nullptr;
    int valid = 0;
    ASSERT_EQ(TALVEnclosureEnumByValidLink(&list, &valid), 0) << log_text();
    const ENCLOSURE_INFO *unit = nullptr;
    for (ENCLOSURE_LIST *n = list; n != nullptr && unit == nullptr; n = n->next) {
        if (n->info->isInternal == 0) unit = n->info;
    }
    ASSERT_NE(unit, nullptr);
    const int index = before_.at(unit->unique);
    std::string name;
    for (const EXPANDER_INFO *e = unit->pathInfo[0]->expanderInfoList; e != nullptr && name.empty(); e = e->next) {
        if (e->isMaster == 1) name = e->name;
    }
    ASSERT_FALSE(name.empty());
    // What /run/talvsas holds besides lock files.
    auto files = [this] {
        std::set<std::string> out;
        if (DIR *d = ::opendir(path("/run/talvsas").c_str())) {
            while (const dirent *e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && !name.ends_with("_lock") && !name.ends_with(".lock"))
                    out.insert(name);
            }
            ::closedir(d);
        }
        return out;
    };
    bool completed = false;
    for (long n = 1; !completed && n < 200; ++n) {
        SCOPED_TRACE(::testing::Message() << "the check ends at I/O call " << n);
        proctest::Child check([n](proctest::Child &) {
            iofault::arm(n, 0, iofault::Action::Crash);
            return TALVEnclosureListRecordCheck() == 0 ? 0 : 1;
        });
        const int status = check.join();
        completed = status != iofault::kCrashStatus;
        if (completed) {
            EXPECT_EQ(status, 0) << log_text();
        }
        if (exists(kWorking)) {
            EXPECT_EQ(read_file(kWorking), persistent) << "a torn working copy";
        }
        persistent = read_file(kPersistent);
        // The next writers of the record: one of the unit's names out, and the unit back whole.
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(name.c_str()), 0) << log_text();
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(unit, index), 0) << log_text();
        const std::set<std::string> want = {"enclosure_index_record_cache"};
        EXPECT_EQ(files(), want) << "left behind in /run/talvsas";
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(completed) << "the check never ran out of calls";
    TALVEnclosureListFree(list);
}

TEST_F(RecordCheckTest, AFailureForgetsTheRecordAndIsReported) {
    run_appliance();
    std::string saved = read_file(kSaved);
    saved[30] ^= 0x7f;  // inside the first record image: the block no longer adds up
    saved[24 + 20] = 0x7f;
    write_file(kSaved, saved);
    EXPECT_EQ(TALVEnclosureListRecordCheck(), -1);
    EXPECT_TRUE(log_contains(" TALVSAS: TALVEnclosureListGetFromFile() failed.")) << log_text();
    EXPECT_FALSE(exists(kWorking));
    EXPECT_FALSE(exists(kPersistent));
}

}  // namespace
