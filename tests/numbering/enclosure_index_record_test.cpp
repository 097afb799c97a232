// The enclosure index record and its faulty map, on both copies of the record.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "forked.h"
#include "oom.h"
#include "record_probe.h"
#include "records.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"
#include "timing.h"

namespace {

using talvtest::InfoPtr;
using talvtest::make_merged;

// Lookups read the first, working copy; the second is the persistent copy. After a successful
// change the tests expect both to hold the same sections.
constexpr const char kCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kPersistent[] = TALV_PATH_INDEX_RECORD;

// A section is named after the unit's 64-bit address in lowercase hex without a prefix, so
// kSectionA is kUniqueA printed that way. The two pairs have to be changed together.
constexpr uint64_t kUniqueA = 0x500143801f2a3b3fULL;
constexpr uint64_t kUniqueB = 0x500143802c4d5e7fULL;
constexpr const char kSectionA[] = "500143801f2a3b3f";
constexpr const char kSectionB[] = "500143802c4d5e7f";
// A map has one digit for each index from 0 to encMax, and the buffer needs a terminating NUL as
// well, hence encMax + 2 bytes. With the largest accepted maximum, 256, that makes 258.
constexpr int kFaultyBuf = 258;

using Keys = std::map<std::string, std::string>;
using Sections = std::map<std::string, Keys>;

class IndexRecordTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run"));
        talvtest::make_dirs(path("/var/lib"));
        // With a maximum of 4 a faulty map has five digits, which is the length used by the map
        // literals of most tests below.
        set_enc_max(4);
    }

    // Tests call this again in mid-run and expect the new limit to apply to the next library call,
    // so the setting must not be kept from an earlier read.
    void set_enc_max(int n) const {
        write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"" + std::to_string(n) + "\"\n");
    }

    // The sections of one copy, parsed from its "[section]" / "key=value" text.
    Sections read_copy(const char *kpath) const {
        // A small parser separate from the library's own, so a test does not check the library
        // against itself. Lines before the first header are dropped, a section that occurs twice
        // is merged with later values winning, and a missing file gives an empty result, which
        // makes two absent copies compare equal.
        Sections out;
        std::istringstream in(read_file(kpath));
        std::string line;
        std::string current;
        while (std::getline(in, line)) {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                current = line.substr(1, line.size() - 2);
                // Naming the section is enough to create it, so a header without keys still counts
                // as a section when copies are compared.
                out[current];
            } else if (auto eq = line.find('='); eq != std::string::npos && !current.empty()) {
                // The split is at the first "=" and nothing is trimmed, so a value may itself
                // contain "=" and blanks around a key or value are kept.
                out[current][line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return out;
    }
    bool exists(const char *kpath) const {
        struct stat st {};
        return stat(path(kpath).c_str(), &st) == 0;
    }
    ino_t inode(const char *kpath) const {
        struct stat st {};
        // A copy that is replaced by a new file gets another inode, so an unchanged number shows
        // that no rewrite took place even when the text would be the same. A missing file gives 0.
        return stat(path(kpath).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Both copies with the same text.
    void write_copies(const std::string &text) const {
        write_file(kCache, text);
        write_file(kPersistent, text);
    }
    static std::string faulty_text(const std::string &map) { return "[Faulty_Section]\nfaulty_map=" + map + "\n"; }
    // The faulty map of one copy ("" when there is none).
    std::string faulty(const char *kpath = kCache) const {
        Sections s = read_copy(kpath);
        auto it = s.find("Faulty_Section");
        if (it == s.end()) return "";
        auto key = it->second.find("faulty_map");
        return key == it->second.end() ? "" : key->second;
    }
    // Both copies hold the same content; returns it.
    Sections coherent() const {
        // The comparison is of parsed sections, not bytes. It is an EXPECT, so on a mismatch the
        // test goes on with the working copy's sections.
        Sections cache = read_copy(kCache);
        EXPECT_EQ(cache, read_copy(kPersistent)) << "copies differ";
        return cache;
    }
};

// ---- faulty map

TEST_F(IndexRecordTest, FaultyMapTransitionsAndRefusals) {
    // The three calls have different results. Set gives 0 or -1. Get gives 1 with a map, 0 without
    // a record and -1 on failure. Check gives 0 without a record, 1 when the index may be used
    // next, 2 when it may not and -1 on failure.
    enum Kind { kSet, kCheck, kGet };
    struct Case {
        const char *desc;
        int encMax;
        const char *map;  // stored map; nullptr: no record at all
        Kind kind;
        int arg;         // index, or buffer size for a get
        unsigned value;  // set only
        int ret;
        const char *after;  // map afterwards (get: the text handed back)
        const char *line;   // a log line the call writes
    };
    // The digit at position n is the state of index n: 0 free, 1 vacated, 2 taken; position 0
    // stays 0. In 02102, index 1 is taken, 2 is a hole, 3 is free and 4 is taken. A record is one
    // digit longer than encMax, and a stored map of another length or with another character is
    // refused, not repaired.
    const Case cases[] = {
        {"first set creates the map", 4, nullptr, kSet, 2, 2, 0, "00200", "Set faulty_map to 00200, encIdx=2, value=2"},
        {"free to taken", 4, "00000", kSet, 1, 2, 0, "02000", nullptr},
        {"vacated to taken", 4, "02102", kSet, 2, 2, 0, "02202", nullptr},
        {"taken stays taken", 4, "02200", kSet, 2, 2, 0, "02200", nullptr},
        {"taken to vacated", 4, "02220", kSet, 2, 1, 0, "02120", nullptr},
        {"taken to free", 4, "02200", kSet, 2, 0, 0, "02000", nullptr},
        {"freeing keeps a taken neighbour", 4, "02212", kSet, 3, 0, 0, "02202", nullptr},
        {"freeing collapses the hole below", 4, "02112", kSet, 3, 0, 0, "02002",
         "Set faulty_map to 02002 due to encIdx=3 & value=0, i=2"},
        {"collapse runs down to index 1", 4, "01112", kSet, 4, 0, 0, "00000",
         "Set faulty_map to 00000 due to encIdx=4 & value=0, i=1"},
        {"vacating does not collapse", 4, "01112", kSet, 4, 1, 0, "01111", nullptr},
        {"collapse stops at a taken index", 4, "01212", kSet, 4, 0, 0, "01200",
         "Set faulty_map to 01200 due to encIdx=4 & value=0, i=3"},
        {"index 0", 4, "00000", kSet, 0, 2, -1, "00000", "encIdx(0) should > 0 and <= encMax(4)"},
        {"index above encMax", 4, "00000", kSet, 5, 2, -1, "00000", "encIdx(5) should > 0 and <= encMax(4)"},
        {"value 3", 4, "00000", kSet, 2, 3, -1, "00000", "value(3) must in [0,2]"},
        {"encMax 257", 257, nullptr, kSet, 2, 2, -1, nullptr,
         "invalid encIdx(2), it should less than or equal to TALV_NR_ENCLOSURE_MAX(256)"},
        {"encMax 0 refuses every set", 0, nullptr, kSet, 1, 2, -1, nullptr, "encIdx(1) should > 0 and <= encMax(0)"},
        {"stored map of another length", 4, "0220", kSet, 1, 2, -1, "0220", "faulty_map value length mismatch(4 != 5)"},
        {"stored map with a letter", 4, "02a00", kSet, 1, 2, -1, "02a00",
         "faulty_map value has 'a' at position 2, not 0, 1 or 2"},
        {"stored map with a 3", 4, "02300", kSet, 4, 0, -1, "02300", "faulty_map value has '3' at position 2"},
        {"check: taken", 4, "02212", kCheck, 4, 0, 2, "02212", nullptr},
        {"check: hole", 4, "02212", kCheck, 3, 0, 1, "02212", nullptr},
        {"check: hole at 2", 4, "02100", kCheck, 2, 0, 1, "02100", nullptr},
        {"check: free behind a hole", 4, "02100", kCheck, 3, 0, 2, "02100", nullptr},
        {"check: last free behind a hole", 4, "02100", kCheck, 4, 0, 2, "02100", nullptr},
        {"check: free, no hole before", 4, "02200", kCheck, 3, 0, 1, "02200", nullptr},
        {"check without record, index 1", 4, nullptr, kCheck, 1, 0, 0, nullptr, nullptr},
        {"check without record, index 4", 4, nullptr, kCheck, 4, 0, 0, nullptr, nullptr},
        {"check index 0", 4, "02200", kCheck, 0, 0, -1, "02200", "parameters error, nextExpectedEncIdx(0)"},
        {"check encMax 0", 0, nullptr, kCheck, 1, 0, -1, nullptr, "parameters error, nextExpectedEncIdx(1)"},
        {"check of a map of another length", 4, "0220", kCheck, 1, 0, -1, "0220", "fail to get faultyMap"},
        {"get into encMax + 1 bytes", 4, "02212", kGet, 5, 0, -1, "02212", "TALVSAS: parameters error"},
        {"get into encMax + 2 bytes", 4, "02212", kGet, 6, 0, 1, "02212", nullptr},
        {"get without record", 4, nullptr, kGet, 6, 0, 0, nullptr, nullptr},
        {"get of a map of another length", 4, "0220", kGet, 6, 0, -1, "0220", "value length mismatch(4 != 5)"},
        {"get of a map with a blank", 4, "02 00", kGet, 6, 0, -1, "02 00", "faulty_map value has ' ' at position 2"},
        {"check of a map with a letter", 4, "0x000", kCheck, 2, 0, -1, "0x000", "fail to get faultyMap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // Both folders go first, so a case with a null map really starts without a record, and a
        // map written by the previous case cannot be taken for this one's result.
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        set_enc_max(c.encMax);
        if (c.map != nullptr) write_copies(faulty_text(c.map));
        clear_log();
        int ret = 0;
        std::string got;
        switch (c.kind) {
        case kSet:
            // Freeing an index also frees the vacated ones directly below it. Setting index 3 of
            // 02112 to 0 clears 3, then the hole at 2, and stops at the taken 1, giving 02002.
            // Setting 1 instead of 0 leaves the holes alone, so 01112 becomes 01111.
            ret = TALVEnclosureFaultyMapSet(c.arg, c.value);
            break;
        case kCheck:
            // Holes are to be filled before new indexes. In 02100, index 2 is a hole and gives 1,
            // while 3 and 4 are free but lie behind that hole and give 2. In 02200 no hole comes
            // before 3, so it gives 1.
            ret = TALVEnclosureNextIndexValidationCheck(c.arg);
            break;
        case kGet: {
            // The buffer has exactly the size passed to the call and is filled with x, so reading
            // it back as a string below depends on the call having written the terminating NUL.
            // For encMax 4 that takes 6 bytes: five digits and the NUL.
            std::vector<char> buf(static_cast<size_t>(c.arg), 'x');
            ret = TALVEnclosureFaultyMapGet(buf.data(), c.arg);
            if (ret == 1) got.assign(buf.data());
            break;
        }
        }
        EXPECT_EQ(ret, c.ret) << log_text();
        if (c.after == nullptr) {
            // A refused set or a check without a record must not create one as a side effect.
            EXPECT_FALSE(exists(kCache)) << "nothing written";
        } else {
            EXPECT_EQ(faulty(kCache), c.after);
            EXPECT_EQ(faulty(kPersistent), c.after);
            if (c.kind == kGet && c.ret == 1) {
                EXPECT_EQ(got, c.after);
            }
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log_contains(c.line)) << log_text();
        }
    }
}

TEST_F(IndexRecordTest, FaultyMapGetRefusesANullBuffer) {
    // A size of 100 would be ample for the five-digit map, so the refusal here is due to the null
    // pointer alone.
    EXPECT_EQ(TALVEnclosureFaultyMapGet(nullptr, 100), -1);
    EXPECT_TRUE(log_contains("TALVSAS: parameters error"));
}

// ---- recording

TEST_F(IndexRecordTest, RecordingWritesBothCopiesAndTakesTheIndex) {
    InfoPtr enc = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    clear_log();
    // There is no record yet, so this one call has to create both copies, add the section and
    // start a map with index 1 taken.
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(enc.get(), 1), 0) << log_text();
    Sections s = coherent();
    EXPECT_EQ(s[kSectionA], (Keys{{"enclosure_index", "1"},
                                  {"primary_enclosure_name", "expander-6:0"},
                                  {"secondary_enclosure_name", "expander-7:0"}}));
    EXPECT_EQ(faulty(), "02000");
    EXPECT_TRUE(log_contains("TALVSAS: Add 500143801f2a3b3f at index=1")) << log_text();
    EXPECT_TRUE(log_contains("TALVSAS: primary_enclosure_name=expander-6:0")) << log_text();

    // Recorded alike: nothing written, nothing logged, the map unchanged.
    const ino_t cacheInode = inode(kCache);
    const ino_t persistentInode = inode(kPersistent);
    const std::string before = read_file(kCache);
    clear_log();
    EXPECT_EQ(TALVEnclosureAddIndexToRecord(enc.get(), 1), 0);
    EXPECT_EQ(log_text(), "");
    // Comparing inodes catches a rewrite with identical text, which the comparison of contents
    // below would miss.
    EXPECT_EQ(inode(kCache), cacheInode);
    EXPECT_EQ(inode(kPersistent), persistentInode);
    EXPECT_EQ(read_file(kCache), before);

    int idx = 0;
    // The two lookups report success differently: by record, 1 means found and 0 not found; by
    // address, 0 means found and -1 covers both not found and failure. Mixing them up turns a hit
    // into a miss.
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(enc.get(), &idx), 1);
    EXPECT_EQ(idx, 1);
    idx = 0;
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(kUniqueA, &idx), 0);
    EXPECT_EQ(idx, 1);
}

TEST_F(IndexRecordTest, ChangedValuesReplaceTheSection) {
    struct Case {
        const char *desc;
        std::vector<talvtest::Path> paths;
        int index;
        Keys expected;
        const char *map;
    };
    // The new section replaces the old one as a whole instead of being merged into it, so a path
    // that is gone takes its name along. In the case with another index the map goes from 02000 to
    // 02020: index 3 is marked, and the mark of index 1 is still there.
    const Case cases[] = {
        {"other secondary name",
         {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-8:0"}},
         1,
         {{"enclosure_index", "1"},
          {"primary_enclosure_name", "expander-6:0"},
          {"secondary_enclosure_name", "expander-8:0"}},
         "02000"},
        {"one path left",
         {{SECONDARY_PATH, "expander-7:0"}},
         1,
         {{"enclosure_index", "1"}, {"secondary_enclosure_name", "expander-7:0"}},
         "02000"},
        {"other index",
         {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}},
         3,
         {{"enclosure_index", "3"},
          {"primary_enclosure_name", "expander-6:0"},
          {"secondary_enclosure_name", "expander-7:0"}},
         "02020"},
        {"path without master expander: recorded without its name",
         {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, nullptr}},
         1,
         {{"enclosure_index", "1"}, {"primary_enclosure_name", "expander-6:0"}},
         "02000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        // Every case starts from the same two-path recording at index 1, so the expected keys and
        // map show the effect of the second call alone.
        InfoPtr first = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
        ASSERT_EQ(TALVEnclosureAddIndexToRecord(first.get(), 1), 0);
        InfoPtr changed = make_merged(kUniqueA, c.paths);
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(changed.get(), c.index), 0) << log_text();
        Sections s = coherent();
        EXPECT_EQ(s[kSectionA], c.expected);
        EXPECT_EQ(faulty(), c.map);
    }
}

TEST_F(IndexRecordTest, PathRecordOfAnotherRoleIsRefused) {
    for (int role : {MULTIPATH_MERGED, SINGLE_PATH}) {
        SCOPED_TRACE(role);
        // The first path record is valid and the second is not. The refusal therefore has to come
        // before anything is stored, or a section with just the primary name would be left behind.
        InfoPtr enc = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {role, "expander-7:0"}});
        clear_log();
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(enc.get(), 1), -1);
        EXPECT_TRUE(log_contains("TALVSAS: Invalid TALV_SAS_ENC_TYPE")) << log_text();
        EXPECT_FALSE(exists(kCache));
        EXPECT_FALSE(exists(kPersistent));
    }
    EXPECT_EQ(TALVEnclosureAddIndexToRecord(nullptr, 1), -1);
    EXPECT_TRUE(log_contains("TALVSAS: parameter error"));
}

// A recording ends with the same section in both copies, whichever copy lagged behind; a
// persistent copy without a working copy is the record of an earlier boot, not yet restored, and
// nothing is rebuilt piecemeal from it.
TEST_F(IndexRecordTest, RecordingBringsTheLaggingCopyUpToDate) {
    // This section has the right index but lacks the primary name, so it does not count as
    // recorded alike and has to be replaced.
    const std::string stale = std::string("[") + kSectionA + "]\nenclosure_index=1\n";
    const Keys recorded{{"enclosure_index", "1"}, {"primary_enclosure_name", "expander-6:0"}};
    InfoPtr enc = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}});
    struct Case {
        const char *desc;
        std::string cache;  // nullptr-like "": no file
        std::string persistent;
        int ret;
    };
    // The first three cases have a working copy, which is the base for both copies: the result is
    // the same whether the working or the persistent copy lacks the section. The fourth has a
    // persistent copy alone, and the recording is refused even though that copy holds this very
    // unit.
    const Case cases[] = {
        {"persistent copy holds an older section", faulty_text("00000"), stale, 0},
        {"persistent copy lacks the section",
         faulty_text("02000") + "\n[" + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n",
         faulty_text("00000"), 0},
        {"persistent copy missing",
         faulty_text("02000") + "\n[" + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n", "",
         0},
        {"working copy lost, persistent copy not restored", "", stale, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        if (!c.cache.empty()) write_file(kCache, c.cache);
        if (!c.persistent.empty()) write_file(kPersistent, c.persistent);
        clear_log();
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(enc.get(), 1), c.ret) << log_text();
        if (c.ret == 0) {
            Sections s = coherent();
            EXPECT_EQ(s[kSectionA], recorded);
            EXPECT_EQ(faulty(kCache), "02000");
            EXPECT_EQ(faulty(kPersistent), "02000");
        } else {
            EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + kCache + " is missing while " + kPersistent +
                                     " holds the record"))
                << log_text();
            EXPECT_FALSE(exists(kCache)) << "nothing rebuilt from scratch";
            EXPECT_EQ(read_file(kPersistent), stale);
            // The other operations refuse this state too. The lookup gives -1 and not 0, and the
            // index check gives -1 and not 0, so a caller cannot mistake a record that is not
            // restored yet for an empty one and hand out an index in use.
            int idx = 0;
            EXPECT_EQ(TALVEnclosureIndexGetFromRecord(enc.get(), &idx), -1);
            EXPECT_EQ(TALVEnclosureNextIndexValidationCheck(1), -1);
            EXPECT_EQ(TALVEnclosureFaultyMapSet(1, 2), -1);
            EXPECT_FALSE(exists(kCache));
        }
    }
}

TEST_F(IndexRecordTest, PersistentCopyIsWrittenUntilItAgreesAtMostThreeTimes) {
    using recordtest::Write;
    const std::string record = faulty_text("02200") + "\n[" + kSectionA +
                               "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                               "secondary_enclosure_name=expander-7:0\n\n[" +
                               kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    constexpr uint64_t kUniqueC = 0x5001438033333333ULL;
    const std::string sectionC = "5001438033333333";
    InfoPtr fresh = make_merged(kUniqueC, {{PRIMARY_PATH, "expander-6:3"}});
    InfoPtr changed = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-8:0"}});
    // Unit C has no section yet, so its recording adds one, while unit A's section exists and is
    // set. The persistent write to be refused has to be watched under the matching kind.
    auto record_fresh = [&] { return TALVEnclosureAddIndexToRecord(fresh.get(), 3); };
    auto record_changed = [&] { return TALVEnclosureAddIndexToRecord(changed.get(), 1); };
    auto remove_b = [] { return TALVEnclosureRemoveFromRecord("expander-6:2"); };
    auto take_3 = [] { return TALVEnclosureFaultyMapSet(3, 2); };
    struct Case {
        const char *desc;
        Write kind;
        std::string section;
        int refused;  // persistent writes refused before one reaches the file
        std::function<int()> call;
        int ret;
        int writes;        // persistent writes of that kind and section made
        const char *line;  // coherence line; nullptr: none
    };
    // An operation makes at most three persistent writes. With two refusals the third write gets
    // through, so three are counted and the call succeeds. With three refusals the count is again
    // three, but the call fails and there is no fourth attempt.
    const Case cases[] = {
        {"add agrees at once", Write::Add, sectionC, 0, record_fresh, 0, 1, nullptr},
        {"add agrees at the third attempt", Write::Add, sectionC, 2, record_fresh, 0, 3, nullptr},
        {"add gives up after three attempts", Write::Add, sectionC, 3, record_fresh, -1, 3, "coherence add "},
        {"set agrees at the second attempt", Write::Set, kSectionA, 1, record_changed, 0, 2, nullptr},
        {"set gives up after three attempts", Write::Set, kSectionA, 3, record_changed, -1, 3, "coherence set "},
        {"remove agrees at the third attempt", Write::Remove, kSectionB, 2, remove_b, 0, 3, nullptr},
        {"remove gives up after three attempts", Write::Remove, kSectionB, 3, remove_b, -1, 3, "coherence remove "},
        {"faulty map set gives up after three attempts", Write::Set, "Faulty_Section", 3, take_3, -1, 3,
         "coherence set "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // Successful cases change the record, so both copies are put back before each case; the
        // failing ones are then compared with this state.
        write_copies(record);
        const Sections before = read_copy(kCache);
        clear_log();
        // The refusals apply to one kind of write, one file and one section. Writes to the working
        // copy go through, which creates the situation the retries and the undo are for.
        recordtest::watch(c.kind, kPersistent, c.section, c.refused);
        EXPECT_EQ(c.call(), c.ret) << log_text();
        // The watch ends before the checks and before the next case writes the copies again.
        recordtest::unwatch();
        EXPECT_EQ(recordtest::writes(), c.writes);
        if (c.line == nullptr) {
            coherent();
            EXPECT_FALSE(log_contains("coherence")) << log_text();
        } else {
            EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + c.line + c.section + " fail(" + kCache + ")(" +
                                     kPersistent + ")"))
                << log_text();
            EXPECT_EQ(read_copy(kCache), read_copy(kPersistent)) << "the working copy's change is undone";
            // Equal copies are not enough: both could hold half of the change. They also have to
            // match the sections from before the call.
            EXPECT_EQ(read_copy(kCache), before);
            EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + kCache + " section " + c.section + " left as it was"))
                << log_text();
        }
    }
}

// A short failure of the persistent copy, or a map left unmarked after the section was written:
// the next successful recording leaves the same section in both copies and the index taken.
TEST_F(IndexRecordTest, ShortPersistentFailureIsRepairedByTheNextRecording) {
    using recordtest::Write;
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    const std::string sectionA = std::string("[") + kSectionA +
                                 "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                                 "secondary_enclosure_name=expander-7:0\n";
    struct Case {
        const char *desc;
        std::string before;                 // both copies, "" none
        std::function<void()> fault, mend;  // around the first call; no fault: one call only
    };
    const std::string folder = path("/var/lib/talvsas");
    // The first two cases make a first recording fail and then retry it. The last two start with
    // the section already present in both copies but its index not marked, so a recording may not
    // stop at seeing an identical section; it has to look at the map as well.
    const Case cases[] = {
        {"a plain file where the persistent folder should be", "",
         [&] {
             // With a plain file in the folder's place, the persistent copy can be neither opened
             // nor created, and creating the folder fails too.
             talvtest::remove_tree(folder);
             write_file("/var/lib/talvsas", "not a folder\n");
         },
         [&] { unlink(folder.c_str()); }},
        {"persistent copy refusing every write (a full disk)", "",
         [] { recordtest::watch(Write::Add, kPersistent, kSectionA, 1000); }, [] { recordtest::unwatch(); }},
        {"section in both copies, index not marked in the map", faulty_text("00000") + "\n" + sectionA, nullptr,
         nullptr},
        {"section in both copies, no map at all", sectionA, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(folder);
        if (!c.before.empty()) write_copies(c.before);
        // The copies are not reset between the failed call and the next one, so the second
        // recording has to cope with whatever the first left.
        if (c.fault) {
            c.fault();
            EXPECT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), -1) << log_text();
            c.mend();
        }
        clear_log();
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), 0) << log_text();
        Sections s = coherent();
        EXPECT_EQ(s[kSectionA], (Keys{{"enclosure_index", "1"},
                                      {"primary_enclosure_name", "expander-6:0"},
                                      {"secondary_enclosure_name", "expander-7:0"}}));
        EXPECT_EQ(faulty(kCache), "02000");
        EXPECT_EQ(faulty(kPersistent), "02000");
        // The result 2 means that index 1 may not be used. If the mark were missing, this check
        // would offer the index to a second unit although a section already holds it.
        EXPECT_EQ(TALVEnclosureNextIndexValidationCheck(1), 2) << "index 1 is not offered to another unit";
        // Now recorded alike in both copies: nothing is written any more.
        const std::string text = read_file(kPersistent);
        const ino_t persistentInode = inode(kPersistent);
        // Repeating the call shows that the repair is complete: a record that still differed
        // somewhere would be written again and get a new inode.
        EXPECT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), 0);
        EXPECT_EQ(inode(kPersistent), persistentInode);
        EXPECT_EQ(read_file(kPersistent), text);
    }
}

// A change of the record rewrites each copy in one replace; the bytes are those the core library's
// section calls write when they make the same change one section after the other, so the copies
// stay what other readers of the format expect, whatever text they held before.
TEST_F(IndexRecordTest, EachCopyIsWrittenAsTheSectionCallsWriteIt) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        enum { Put, Drop } what;
        std::string section;
        Pairs keys;
    };
    const std::string sectionB =
        std::string("[") + kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    const Pairs recordedA = {{"enclosure_index", "1"}, {"primary_enclosure_name", "expander-6:0"}};
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}});
    auto record_a = [&] { return TALVEnclosureAddIndexToRecord(a.get(), 1); };
    auto remove_b = [] { return TALVEnclosureRemoveFromRecord("expander-6:2"); };
    struct Case {
        const char *desc;
        std::string before;  // both copies; "" none
        std::function<int()> call;
        std::vector<Step> steps;  // the same change, section by section
    };
    // The steps name the unit's section before the faulty map. The order matters for the bytes,
    // because a section that does not exist yet goes to the end: a first recording yields the
    // unit's section first and Faulty_Section after it.
    const Case cases[] = {
        {"a first recording",
         "",
         record_a,
         {{Step::Put, kSectionA, recordedA}, {Step::Put, "Faulty_Section", {{"faulty_map", "02000"}}}}},
        {"comments, blank lines and an older section kept in place",
         "# written by hand\n\n" + faulty_text("00200") + "\n\n\n[" + kSectionA +
             "]\n# old\nenclosure_index=3\n primary_enclosure_name = expander-9:0\n\n" + sectionB,
         record_a,
         {{Step::Put, kSectionA, recordedA}, {Step::Put, "Faulty_Section", {{"faulty_map", "02200"}}}}},
        {"a last line without a line feed and a section twice",
         sectionB + "\n[" + kSectionA + "]\nenclosure_index=1\n\n" + sectionB.substr(0, sectionB.size() - 1),
         record_a,
         {{Step::Put, kSectionA, recordedA}, {Step::Put, "Faulty_Section", {{"faulty_map", "02000"}}}}},
        {"a removal between two sections",
         faulty_text("02200") + "\n" + sectionB + "\n[" + kSectionA +
             "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n",
         remove_b,
         {{Step::Drop, kSectionB, {}}, {Step::Put, "Faulty_Section", {{"faulty_map", "02000"}}}}},
    };
    constexpr const char kExpected[] = "/run/talvsas/expected";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path("/run/talvsas"));
        talvtest::remove_tree(path("/var/lib/talvsas"));
        talvtest::make_dirs(path("/run/talvsas"));
        if (!c.before.empty()) {
            write_copies(c.before);
            // The reference file starts with the same text as the copies, so comments, blank lines
            // and a missing final line feed have to come through both ways of writing alike. For a
            // first recording there is no file at all.
            write_file(kExpected, c.before);
        }
        for (const Step &step : c.steps) {
            if (step.what == Step::Drop) {
                // These calls return a count, so a result above 0 also proves that the section was
                // there to be removed.
                ASSERT_GT(TLIBCFileRemoveSection(kExpected, step.section.c_str()), 0);
                continue;
            }
            TLIBC_SZHASH *map = TLIBCSzHashAlloc(8);
            for (const auto &[k, v] : step.keys) ASSERT_EQ(TLIBCSzHashSetValue(&map, k.c_str(), v.c_str()), 0);
            // Setting a section gives 0 when the file does not have it, and then it is added
            // instead. A negative result skips the add and fails the assertion below.
            int ret = TLIBCFileSetSection(kExpected, step.section.c_str(), nullptr, map, 0);
            if (ret == 0) ret = TLIBCFileAddSection(kExpected, step.section.c_str(), map, 0);
            // The map is freed before the assertion, which would otherwise leave the test with the
            // map still allocated.
            TLIBCSzHashFree(map);
            ASSERT_GT(ret, 0);
        }
        ASSERT_EQ(c.call(), 0) << log_text();
        const std::string expected = read_file(kExpected);
        // This compares raw text and not parsed sections, since spacing, order and comments are
        // the point here.
        EXPECT_EQ(read_file(kCache), expected);
        EXPECT_EQ(read_file(kPersistent), expected);
    }
}

// A working copy that does not parse is a failure for every operation, never an empty record,
// and nothing is written into either copy.
TEST_F(IndexRecordTest, WorkingCopyThatDoesNotParseIsAFailure) {
    const std::string good =
        faulty_text("02000") + "\n[" + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n";
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}});
    InfoPtr b = make_merged(kUniqueB, {{PRIMARY_PATH, "expander-6:2"}});
    // The binary text is split after \x7f because the hex escape would otherwise take in the E
    // that follows. Its length is given explicitly because it contains NUL bytes, at which
    // building a string from the bare literal would stop.
    const std::pair<const char *, std::string> garbage[] = {
        {"binary junk", std::string("\x7f"
                                    "ELF\x02\x01\x01\0\0\0\x89PNG\r\n",
                                    15)},
        {"text without any section", "hello world\nthis is not a record\n"},
        {"keys before any section", "enclosure_index=1\n" + good},
        {"a header without its bracket", "[500143801f2a3b3f\nenclosure_index=1\n"},
        {"a record with a line of junk in it", good + "junk\n"},
    };
    using Call = std::pair<const char *, std::function<int()>>;
    // Readers and writers are both listed, and so is a recording whose section the persistent copy
    // already holds: even then the intact persistent copy must not stand in for the damaged
    // working copy.
    const Call calls[] = {
        {"index lookup",
         [&] {
             int idx = 0;
             return TALVEnclosureIndexGetFromRecord(a.get(), &idx);
         }},
        {"lookup by address",
         [&] {
             int idx = 0;
             return TALVEnclosureGetIndexFromRecordByUnique(kUniqueA, &idx);
         }},
        {"faulty map get",
         [] {
             char buf[16];
             return TALVEnclosureFaultyMapGet(buf, sizeof buf);
         }},
        {"offered index check", [] { return TALVEnclosureNextIndexValidationCheck(2); }},
        {"recording", [&] { return TALVEnclosureAddIndexToRecord(b.get(), 2); }},
        {"recording what the persistent copy holds", [&] { return TALVEnclosureAddIndexToRecord(a.get(), 1); }},
        {"removal", [] { return TALVEnclosureRemoveFromRecord("expander-6:0"); }},
        {"faulty map set", [] { return TALVEnclosureFaultyMapSet(2, 2); }},
    };
    for (const auto &[what, text] : garbage) {
        SCOPED_TRACE(what);
        // The copies are written once for the whole round of calls. The checks after each call
        // show that neither file changed, so the next call meets the same input.
        write_file(kPersistent, good);
        write_file(kCache, text);
        for (const auto &[name, call] : calls) {
            SCOPED_TRACE(name);
            clear_log();
            EXPECT_EQ(call(), -1) << log_text();
            EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + kCache + " does not parse as a record")) << log_text();
            EXPECT_EQ(read_file(kCache), text);
            EXPECT_EQ(read_file(kPersistent), good);
        }
    }
}

// The largest sas_enclosure_max is held at the int limit; no computation on it overflows.
TEST_F(IndexRecordTest, EnclosureMaximumBeyondTheIntRange) {
    // The stored map still has the five digits of a maximum of 4, so it is far shorter than what
    // the new limit asks for, and none of the calls below may adapt or replace it.
    write_copies(faulty_text("02000") + "\n[" + kSectionA +
                 "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n");
    write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"99999999999\"\n");
    // The configured number does not fit an int and is cut to the largest one. This is asserted
    // first because the cases below depend on it.
    ASSERT_EQ(TALVEnclosureEncMaxGet(), INT_MAX);
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}});
    char buf[kFaultyBuf] = {};
    struct Case {
        const char *desc;
        std::function<int()> call;
        const char *line;
    };
    // A get needs encMax + 2 bytes, which cannot be expressed as an int here, so even a stated
    // size of INT_MAX is refused. The real buffer has 258 bytes, so that call also has to return
    // before it writes.
    const Case cases[] = {
        {"faulty map get", [&] { return TALVEnclosureFaultyMapGet(buf, sizeof buf); }, "TALVSAS: parameters error"},
        {"faulty map get into the largest buffer", [&] { return TALVEnclosureFaultyMapGet(buf, INT_MAX); },
         "TALVSAS: parameters error"},
        {"faulty map set", [] { return TALVEnclosureFaultyMapSet(1, 2); },
         "it should less than or equal to TALV_NR_ENCLOSURE_MAX(256)"},
        {"offered index check", [] { return TALVEnclosureNextIndexValidationCheck(INT_MAX); }, "fail to get faultyMap"},
        {"recording", [&] { return TALVEnclosureAddIndexToRecord(a.get(), INT_MAX); },
         "Failed to update faulty section, encIdx = 2147483647"},
        {"removal", [] { return TALVEnclosureRemoveFromRecord("expander-6:0"); }, "Failed to get faulty section"},
    };
    const Sections before = read_copy(kCache);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        clear_log();
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(log_contains(c.line)) << log_text();
        // Even the recording, which would first add a primary name alike and then mark the map,
        // leaves both copies as they were.
        EXPECT_EQ(coherent(), before);
    }
}

// ---- removal

TEST_F(IndexRecordTest, RemovalByExpanderNameInSteps) {
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    InfoPtr b = make_merged(kUniqueB, {{PRIMARY_PATH, "expander-6:2"}, {SECONDARY_PATH, "expander-7:2"}});
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(a.get(), 1), 0);
    ASSERT_EQ(TALVEnclosureAddIndexToRecord(b.get(), 2), 0);
    // This starting state, with both indexes taken, is what the maps in the steps below are
    // counted from.
    ASSERT_EQ(faulty(), "02200");

    struct Step {
        const char *name;
        int ret;
        Keys sectionA;  // empty: gone
        Keys sectionB;
        const char *map;
        const char *line;
    };
    const Keys bBoth{{"enclosure_index", "2"},
                     {"primary_enclosure_name", "expander-6:2"},
                     {"secondary_enclosure_name", "expander-7:2"}};
    // The steps build on one another. A's first name leaves the map alone, as its section remains.
    // A's last name removes the section, and since index 2 is still taken, index 1 becomes a hole:
    // 01200. Removing B's last name frees index 2 and then the hole below it: 00000. The repeated
    // name at the end is no longer found.
    const Step steps[] = {
        {"expander-6:0",
         0,
         {{"enclosure_index", "1"}, {"secondary_enclosure_name", "expander-7:0"}},
         bBoth,
         "02200",
         "TALVSAS: Remove primary expander-6:0 form record(encIdx=1)"},
        {"expander-7:0",
         0,
         {},
         bBoth,
         "01200",
         "TALVSAS: Remove expander-7:0 and section(500143801f2a3b3f) from record(encIdx=1)"},
        {"expander-7:2",
         0,
         {},
         {{"enclosure_index", "2"}, {"primary_enclosure_name", "expander-6:2"}},
         "01200",
         "TALVSAS: Remove secondary expander-7:2 form record(encIdx=2)"},
        {"expander-6:2", 0, {}, {}, "00000", "TALVSAS: Remove expander-6:2 and section(500143802c4d5e7f)"},
        {"expander-6:2", -1, {}, {}, "00000", "TALVSAS: No such expander name(expander-6:2) in Record"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        clear_log();
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(s.name), s.ret) << log_text();
        Sections copy = coherent();
        if (s.sectionA.empty()) {
            // count() is used for a missing section, since reading it with [] would insert an
            // empty one into the map.
            EXPECT_EQ(copy.count(kSectionA), 0u);
        } else {
            EXPECT_EQ(copy[kSectionA], s.sectionA);
        }
        if (s.sectionB.empty()) {
            EXPECT_EQ(copy.count(kSectionB), 0u);
        } else {
            EXPECT_EQ(copy[kSectionB], s.sectionB);
        }
        EXPECT_EQ(faulty(), s.map);
        EXPECT_TRUE(log_contains(s.line)) << log_text();
    }
}

// A removal the persistent copy refuses leaves both copies as they were, so that a retry finds the
// name and does the whole job.
TEST_F(IndexRecordTest, RemovalThePersistentCopyRefusesIsUndoneAndRetried) {
    using recordtest::Write;
    const std::string record = faulty_text("02200") + "\n[" + kSectionA +
                               "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                               "secondary_enclosure_name=expander-7:0\n\n[" +
                               kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    struct Case {
        const char *desc;
        const char *name;
        Write kind;
        const char *section;
        const char *map;  // after the retry
        bool aGone, bGone;
    };
    // The second case lets the removal of the section through and refuses the change of the map
    // that belongs to it, so both parts have to be undone together. After the retry, B's index 2
    // has no later index in use and is freed, giving 02000; a unit that keeps one name keeps its
    // index.
    const Case cases[] = {
        {"last name: the section removal refused", "expander-6:2", Write::Remove, kSectionB, "02000", false, true},
        {"last name: the faulty map change refused", "expander-6:2", Write::Set, "Faulty_Section", "02000", false,
         true},
        {"one of two names: the section change refused", "expander-7:0", Write::Set, kSectionA, "02200", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_copies(record);
        const Sections before = read_copy(kCache);
        // A thousand refusals are far more than the three attempts of one operation, so the
        // persistent write cannot succeed until the watch ends.
        recordtest::watch(c.kind, kPersistent, c.section, 1000);
        clear_log();
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(c.name), -1);
        recordtest::unwatch();
        // The copies have to agree and also match the state before the call. If the working copy
        // kept the change, the retry below would no longer find the name there.
        EXPECT_EQ(coherent(), before) << log_text();
        clear_log();
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(c.name), 0) << log_text();
        Sections after = coherent();
        EXPECT_EQ(after.count(kSectionA) == 0, c.aGone);
        EXPECT_EQ(after.count(kSectionB) == 0, c.bGone);
        EXPECT_EQ(faulty(), c.map);
    }
}

// A removal that ended after the working copy took it and before the persistent copy did: the
// working copy no longer holds the name, and the next removal of that name finishes the job in
// the persistent copy instead of saying it is not in the record.
TEST_F(IndexRecordTest, ARemovalCutShortBetweenTheCopiesIsFinishedByTheNextOne) {
    const std::string bothNamesA = std::string("[") + kSectionA +
                                   "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                                   "secondary_enclosure_name=expander-7:0\n";
    const std::string secondaryA =
        std::string("[") + kSectionA + "]\nenclosure_index=1\nsecondary_enclosure_name=expander-7:0\n";
    const std::string sectionB =
        std::string("[") + kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    struct Case {
        const char *desc;
        std::string working, persistent;
        const char *name;
        Keys sectionA;  // in both copies afterwards
        bool bGone;
        const char *map;
    };
    // In both cases the working copy is one removal ahead. First it lacks unit B and has index 2
    // free, while the persistent copy has B and 02200. Then it lacks just the primary name of A,
    // so the section and the map stay.
    const Case cases[] = {
        {"the last name of a unit",
         faulty_text("02000") + "\n" + bothNamesA,
         faulty_text("02200") + "\n" + bothNamesA + "\n" + sectionB,
         "expander-6:2",
         {{"enclosure_index", "1"},
          {"primary_enclosure_name", "expander-6:0"},
          {"secondary_enclosure_name", "expander-7:0"}},
         true,
         "02000"},
        {"one of two names",
         faulty_text("02200") + "\n" + secondaryA + "\n" + sectionB,
         faulty_text("02200") + "\n" + bothNamesA + "\n" + sectionB,
         "expander-6:0",
         {{"enclosure_index", "1"}, {"secondary_enclosure_name", "expander-7:0"}},
         false,
         "02200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file(kCache, c.working);
        write_file(kPersistent, c.persistent);
        clear_log();
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(c.name), 0) << log_text();
        // The log line proves the way taken: the name was missed in the working copy and found in
        // the persistent one.
        EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + c.name + " not in " + kCache + " but in " + kPersistent))
            << log_text();
        Sections after = coherent();
        // The whole section is compared, so finishing the removal must not touch the names of A
        // that both copies are to keep.
        EXPECT_EQ(after[kSectionA], c.sectionA);
        EXPECT_EQ(after.count(kSectionB) == 0, c.bGone);
        EXPECT_EQ(faulty(kCache), c.map);
        EXPECT_EQ(faulty(kPersistent), c.map);
        clear_log();
        // With the job finished, the same name is reported as unknown, which a caller can tell
        // apart from the 0 of the call that completed it.
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(c.name), -1) << "done: the name is in neither copy";
        EXPECT_TRUE(log_contains(std::string("TALVSAS: No such expander name(") + c.name + ") in Record"));
    }
}

// A writer that ended between its two replaces (killed, crashed) leaves the working copy with its
// change and the persistent copy without it. The next change of any unit makes the copies equal,
// its faulty map matching the sections in each: a restore from the persistent copy at the next
// start never gives an index taken by no section, or a section whose index is free.
TEST_F(IndexRecordTest, TheNextChangeAfterAWriterEndedBetweenTheCopiesMakesThemEqual) {
    const std::string bothNamesA = std::string("[") + kSectionA +
                                   "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                                   "secondary_enclosure_name=expander-7:0\n";
    const std::string primaryA =
        std::string("[") + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n";
    const std::string sectionB =
        std::string("[") + kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    struct Case {
        const char *desc;
        std::string working, persistent;
        std::function<int()> change;  // of unit A only
        bool b;                       // unit B recorded afterwards
        const char *map;
    };
    // The changes concern unit A, yet unit B has to come out right as well. The working copy
    // decides: where it has B, the persistent copy gains B and index 2, and where it lacks B, the
    // persistent copy loses both. Bringing across just A's section would leave B different in the
    // two copies.
    const Case cases[] = {
        {"unit B's recording ended before the persistent copy, then a name of A goes",
         faulty_text("02200") + "\n" + bothNamesA + "\n" + sectionB, faulty_text("02000") + "\n" + bothNamesA,
         [] { return TALVEnclosureRemoveFromRecord("expander-7:0"); }, true, "02200"},
        {"unit B's removal ended before the persistent copy, then A is recorded with a second name",
         faulty_text("02000") + "\n" + primaryA, faulty_text("02200") + "\n" + primaryA + "\n" + sectionB,
         [&a] { return TALVEnclosureAddIndexToRecord(a.get(), 1); }, false, "02000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_file(kCache, c.working);
        write_file(kPersistent, c.persistent);
        clear_log();
        ASSERT_EQ(c.change(), 0) << log_text();
        Sections after = coherent();
        // B's section and its digit in the map are checked together, because a section without its
        // mark, or a mark without a section, is the state that must not remain.
        EXPECT_EQ(after.count(kSectionB) != 0, c.b);
        EXPECT_EQ(faulty(kCache), c.map);
        EXPECT_EQ(faulty(kPersistent), c.map);
    }
}

TEST_F(IndexRecordTest, RemovingTheLastIndexOrOneWithoutLaterIndexFreesIt) {
    struct Case {
        const char *desc;
        int index;
        const char *before;
        const char *after;
    };
    // What the removed index becomes depends on the indexes above it. With nothing in use or
    // vacated above, it is freed: 02200 becomes 02000. With a taken or a vacated one above, it
    // turns into a hole: 02220 becomes 02120 and 02210 becomes 02110. Index 4 is the highest, so
    // 02222 becomes 02220.
    const Case cases[] = {
        {"highest index encMax", 4, "02222", "02220"},
        {"later index free", 2, "02200", "02000"},
        {"later index taken", 2, "02220", "02120"},
        {"later index vacated", 2, "02210", "02110"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // The position to change comes from enclosure_index in the section. The other digits have
        // no sections here, so the outcome follows from the map alone.
        write_copies(faulty_text(c.before) + "\n[" + kSectionA + "]\nenclosure_index=" + std::to_string(c.index) +
                     "\nprimary_enclosure_name=expander-6:0\n");
        EXPECT_EQ(TALVEnclosureRemoveFromRecord("expander-6:0"), 0) << log_text();
        EXPECT_EQ(faulty(kCache), c.after);
        EXPECT_EQ(faulty(kPersistent), c.after);
        EXPECT_EQ(read_copy(kCache).count(kSectionA), 0u);
    }
}

TEST_F(IndexRecordTest, NamesNotInTheRecordAreNotRemoved) {
    struct Case {
        const char *desc;
        const char *record;
        const char *name;
    };
    // The table below keeps pointers into this string, so it has to outlive the loop.
    const std::string one =
        std::string("[") + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n";
    // The name "1" equals the value of enclosure_index, and the removal must not take it for an
    // expander name; it may match the two name keys and nothing else.
    const Case cases[] = {
        {"unknown name", one.c_str(), "expander-9:0"},
        {"name matching only an index value", one.c_str(), "1"},
        {"record with only the faulty map", "[Faulty_Section]\nfaulty_map=00000\n", "expander-6:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        write_copies(c.record);
        const std::string before = read_file(kCache);
        clear_log();
        EXPECT_EQ(TALVEnclosureRemoveFromRecord(c.name), -1);
        EXPECT_TRUE(log_contains(std::string("No such expander name(") + c.name + ") in Record")) << log_text();
        // A name that is not found leaves the text of the record as it was, byte for byte.
        EXPECT_EQ(read_file(kCache), before);
    }
    EXPECT_EQ(TALVEnclosureRemoveFromRecord(nullptr), -1);
    EXPECT_TRUE(log_contains("TALVSAS: parameter error"));
}

// ---- lookups

TEST_F(IndexRecordTest, Lookups) {
    InfoPtr enc = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}});
    int idx = 77;
    clear_log();
    // Without any record, the lookup by unit gives 0, not recorded, while the lookup by address
    // gives -1. Both leave the caller's 77 in place, which the last check of this group confirms.
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(enc.get(), &idx), 0);
    EXPECT_TRUE(log_contains(std::string("TALVSAS: ") + kCache + " doesn't exist.")) << log_text();
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(kUniqueA, &idx), -1);
    EXPECT_EQ(idx, 77);

    // B comes first and is complete; A comes second and has a name but no index, for the case of a
    // section that is found without yielding a number.
    write_copies(std::string("[") + kSectionB + "]\nenclosure_index=3\nprimary_enclosure_name=expander-6:2\n\n[" +
                 kSectionA + "]\nprimary_enclosure_name=expander-6:0\n");
    // This record has no paths at all, so the match can rest on the address alone and not on
    // expander names.
    InfoPtr b = make_merged(kUniqueB, {});
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(b.get(), &idx), 1);
    EXPECT_EQ(idx, 3);
    idx = 77;
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(kUniqueB, &idx), 0);
    EXPECT_EQ(idx, 3);

    // Recorded without an index: found, the caller's index left alone.
    idx = 77;
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(enc.get(), &idx), 1);
    EXPECT_EQ(idx, 77);
    // For the same section the lookup by address fails, because its 0 promises that an index was
    // delivered.
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(kUniqueA, &idx), -1);

    InfoPtr unknown = make_merged(0x5001438000000001ULL, {});
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(unknown.get(), &idx), 0);
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(0x5001438000000001ULL, &idx), -1);

    clear_log();
    // An address of 0 is refused as a parameter error with its own log line, and is not looked up
    // as a section name.
    EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(0, &idx), -1);
    EXPECT_TRUE(log_contains("TALVSAS: enclosureUnique == 0"));
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(nullptr, &idx), -1);
    EXPECT_EQ(TALVEnclosureIndexGetFromRecord(enc.get(), nullptr), -1);
    EXPECT_TRUE(log_contains("TALVSAS: parameters error"));

    // The result is a truth value, non-zero for an existing file, and not the 0 or -1 of the calls
    // above.
    EXPECT_NE(TALVEnclosureRecordExist(kCache), 0);
    EXPECT_EQ(TALVEnclosureRecordExist("/run/talvsas/absent"), 0);
}

TEST_F(IndexRecordTest, SectionComparisonAndReader) {
    write_file(kCache, std::string("[") + kSectionA + "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n");
    struct Case {
        const char *desc;
        const char *file;
        const char *section;
        Keys map;
        int ret;
        const char *line;
    };
    // The comparison gives 0 for equal, 1 for different and -1 for bad parameters. The number of
    // keys is compared first, so a missing key shows up as a count mismatch; with equal counts the
    // keys of the file are looked up in the map. An absent section has zero keys, and a missing
    // file also counts as different.
    const Case cases[] = {
        {"same keys and values",
         kCache,
         kSectionA,
         {{"enclosure_index", "1"}, {"primary_enclosure_name", "expander-6:0"}},
         0,
         nullptr},
        {"other value",
         kCache,
         kSectionA,
         {{"enclosure_index", "2"}, {"primary_enclosure_name", "expander-6:0"}},
         1,
         "the value(old=1, new=2) of pKey(enclosure_index) mismatch"},
        {"other key count",
         kCache,
         kSectionA,
         {{"enclosure_index", "1"}},
         1,
         "the number of nItem(old=2, new=1) mismatch"},
        {"other key",
         kCache,
         kSectionA,
         {{"enclosure_index", "1"}, {"secondary_enclosure_name", "expander-6:0"}},
         1,
         "the value of pKey(primary_enclosure_name) not found"},
        {"absent section compares as empty",
         kCache,
         kSectionB,
         {{"enclosure_index", "1"}},
         1,
         "the number of nItem(old=0, new=1) mismatch"},
        {"missing file", "/run/talvsas/absent", kSectionA, {{"enclosure_index", "1"}}, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // The map is built anew for each case and freed after it; the comparison leaves the
        // ownership with the caller.
        PTLIBC_SZHASH map = TLIBCSzHashAlloc(16);
        for (const auto &[k, v] : c.map) TLIBCSzHashSetValue(&map, k.c_str(), v.c_str());
        clear_log();
        EXPECT_EQ(TALVEnclosureSectionCompareToRecordNoLock(c.file, c.section, map), c.ret);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_contains(c.line)) << log_text();
        }
        TLIBCSzHashFree(map);
    }
    EXPECT_EQ(TALVEnclosureSectionCompareToRecordNoLock(kCache, kSectionA, nullptr), -1);
    EXPECT_TRUE(log_contains("TALVSAS: error parameters"));

    PTLIBC_SZHASH hash = nullptr;
    PTLIBC_SZLIST keys = nullptr;
    // On success the reader hands out two objects, the values by key and the list of keys, and the
    // caller frees both.
    ASSERT_EQ(TALVEnumSepcificSectionKeysNoLock(kCache, kSectionA, &hash, &keys), 0);
    ASSERT_NE(hash, nullptr);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->nItem, 2);
    EXPECT_STREQ(TLIBCSzHashGetValue(hash, "primary_enclosure_name"), "expander-6:0");
    TLIBCSzHashFree(hash);
    TLIBCSzListFree(keys);
    // The pointers are cleared after the free, so the checks below can show that a failing call
    // hands nothing out and does not leave stale addresses behind.
    hash = nullptr;
    keys = nullptr;
    clear_log();
    // Unlike the comparison, which treats an absent section as an empty one, the reader reports it
    // as a failure.
    EXPECT_EQ(TALVEnumSepcificSectionKeysNoLock(kCache, kSectionB, &hash, &keys), -1);
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(keys, nullptr);
    EXPECT_TRUE(log_contains(std::string("fail to get section or no such section from ") + kCache)) << log_text();
    EXPECT_EQ(TALVEnumSepcificSectionKeysNoLock(kCache, nullptr, &hash, &keys), -1);
    EXPECT_TRUE(log_contains("TALVSAS: parameters error"));
}

// ---- out of memory

TEST_F(IndexRecordTest, AllocationFailuresFailTheCallAndLeakNothing) {
    const std::string record = faulty_text("02200") + "\n[" + kSectionA +
                               "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                               "secondary_enclosure_name=expander-7:0\n\n[" +
                               kSectionB + "]\nenclosure_index=2\nprimary_enclosure_name=expander-6:2\n";
    InfoPtr a = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-7:0"}});
    InfoPtr changed = make_merged(kUniqueA, {{PRIMARY_PATH, "expander-6:0"}, {SECONDARY_PATH, "expander-8:0"}});
    struct Case {
        const char *desc;
        std::function<int()> call;
        int success;
        const char *map;  // faulty map after the successful run
    };
    // The third value is the return value of a run without a failed allocation, and it differs by
    // call: 1 for the lookup by unit and for a usable index, 0 for the others. The map shows the
    // effect: taking index 3 turns 02200 into 02220, and removing unit B turns it into 02000.
    const Case cases[] = {
        {"index lookup",
         [&] {
             int idx = 0;
             return TALVEnclosureIndexGetFromRecord(a.get(), &idx);
         },
         1, "02200"},
        {"lookup by address",
         [&] {
             int idx = 0;
             return TALVEnclosureGetIndexFromRecordByUnique(kUniqueB, &idx);
         },
         0, "02200"},
        {"offered index check", [] { return TALVEnclosureNextIndexValidationCheck(3); }, 1, "02200"},
        {"faulty map set", [] { return TALVEnclosureFaultyMapSet(3, 2); }, 0, "02220"},
        {"recording a changed section", [&] { return TALVEnclosureAddIndexToRecord(changed.get(), 1); }, 0, "02200"},
        {"removing an enclosure", [] { return TALVEnclosureRemoveFromRecord("expander-6:2"); }, 0, "02000"},
    };
    // The process's first log line sets up the system logger for good; let that happen first.
    EXPECT_EQ(TALVEnclosureFaultyMapGet(nullptr, 0), -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::OomCall oom;
        // Every run starts from the same record; a failed change may have left the working copy
        // ahead.
        write_copies(record);
        oom.call = c.call;
        // The record is restored after each failed run as well, since the next run repeats the
        // same call: a removal that had partly gone through would otherwise meet a record without
        // the name.
        oom.failed = [&](long, int) { write_copies(record); };
        oom.success = c.success;
        // The map is read after the successful run, which shows that the earlier failures did not
        // turn the change into a different one.
        oom.succeeded = [&](int) { EXPECT_EQ(faulty(), c.map); };
        EXPECT_GT(talvtest::run_out_of_memory(oom), 0);
    }
}

// The record's enclosure sections as the command-line tool shows them: read whole under the read
// lock, the faulty map's section left out, texts as stored and cut to their fields.
TEST_F(IndexRecordTest, EntriesOfTheWorkingCopy) {
    const std::string longName(200, 'x');
    struct Case {
        const char *desc;
        const char *text;  // the working copy; nullptr: none
        int rc;
        std::vector<std::vector<std::string>> entries;  // section, index, primary, secondary
    };
    const std::string two = faulty_text("02020") + "\n[" + kSectionA +
                            "]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\n"
                            "secondary_enclosure_name=expander-7:0\n\n[" +
                            kSectionB + "]\nenclosure_index=3\nsecondary_enclosure_name=expander-7:2\n";
    // The name is 200 characters long and 127 of them are expected back. The section named "empty"
    // has no keys and still has to appear as an entry, with its three texts empty.
    const std::string cut = std::string("[") + kSectionA + "]\nprimary_enclosure_name=" + longName + "\n[empty]\n";
    // The return value tells three states apart: 0 without a working copy, 1 when one was read and
    // -1 when it does not parse. A record with just the faulty map gives 1 and no entries, so 1
    // does not promise a non-null array.
    const Case cases[] = {
        {"no working copy", nullptr, 0, {}},
        {"only the faulty map", "[Faulty_Section]\nfaulty_map=00000\n", 1, {}},
        {"two enclosures, a name missing",
         two.c_str(),
         1,
         {{kSectionA, "1", "expander-6:0", "expander-7:0"}, {kSectionB, "3", "", "expander-7:2"}}},
        {"a name longer than its field, a section without keys",
         cut.c_str(),
         1,
         {{kSectionA, "", longName.substr(0, 127), ""}, {"empty", "", "", ""}}},
        {"a copy that does not parse", "[a]\nno equals sign\n", -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        talvtest::remove_tree(path(kCache));
        if (c.text != nullptr) write_file(kCache, c.text);
        TALV_RECORD_ENTRY stale{};
        // The pointer starts at a local object, so a call that failed to set it would show up in
        // the null check below.
        TALV_RECORD_ENTRY *entries = &stale;  // the call sets it on every path
        int count = -1;
        EXPECT_EQ(TALVEnclosureRecordEntriesGet(&entries, &count), c.rc);
        std::vector<std::vector<std::string>> got;
        for (int i = 0; i < count; ++i) {
            got.push_back({entries[i].section, entries[i].encIndex, entries[i].primaryName, entries[i].secondaryName});
        }
        EXPECT_EQ(got, c.entries);
        // The array is null exactly when there are no entries, on failure as well as for an empty
        // record.
        EXPECT_EQ(entries == nullptr, c.entries.empty());
        // This also runs for the cases that handed out null, so the free has to accept it.
        TALVEnclosureRecordEntriesFree(entries);
    }

    // An allocation failure fails the read and hands nothing out.
    write_file(kCache, two);
    talvtest::OomCall oom;
    TALV_RECORD_ENTRY *entries = nullptr;
    int count = 0;
    oom.call = [&] { return TALVEnclosureRecordEntriesGet(&entries, &count); };
    // A failed run hands out nothing, so there is nothing to free here; the array of the
    // successful run is freed in the other callback.
    oom.failed = [&](long, int rc) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(entries, nullptr);
        EXPECT_EQ(count, 0);
    };
    oom.success = 1;
    oom.succeeded = [&](int) {
        EXPECT_EQ(count, 2);
        TALVEnclosureRecordEntriesFree(entries);
    };
    EXPECT_GT(talvtest::run_out_of_memory(oom), 0);
}

// ---- several processes at once

TEST_F(IndexRecordTest, ProcessesRecordingAtOnceLeaveCoherentCopies) {
    // Polls a fifth of a second apart: the contenders wait for each other well within the budget.
    setenv("TALVSAS_TIME_SCALE", "0.2", 1);
    // With a maximum of 8 the map has nine digits, leaving three indexes free above the five
    // units.
    set_enc_max(8);
    constexpr int kProcesses = 5;
    std::vector<std::unique_ptr<proctest::Child>> children;
    for (int k = 1; k <= kProcesses; ++k) {
        // The number is captured by value, because the loop variable moves on while the child is
        // still using it.
        children.push_back(std::make_unique<proctest::Child>([k](proctest::Child &self) {
            char primary[32];
            char secondary[32];
            snprintf(primary, sizeof primary, "expander-6:%d", k);
            snprintf(secondary, sizeof secondary, "expander-7:%d", k);
            // The record is built before the child waits for its signal, so the contention after
            // the start is over the recording itself.
            InfoPtr enc = make_merged(0x5001438000000000ULL + static_cast<uint64_t>(k),
                                      {{PRIMARY_PATH, primary}, {SECONDARY_PATH, secondary}});
            self.recv();  // start together
            return TALVEnclosureAddIndexToRecord(enc.get(), k) == 0 ? 0 : 1;
        }));
    }
    // All children exist before the first one is released, which makes their recordings overlap.
    for (auto &c : children) c->send('g');
    for (auto &c : children) EXPECT_EQ(c->join(), 0);

    Sections s = coherent();
    std::string expected = "0";
    // For five units this gives 022222000. A recording that worked from an outdated read of the
    // map would wipe another child's mark and show up here.
    for (int k = 1; k <= 8; ++k) expected += k <= kProcesses ? '2' : '0';
    EXPECT_EQ(faulty(), expected);
    for (int k = 1; k <= kProcesses; ++k) {
        SCOPED_TRACE(k);
        char section[32];
        // The section name is formed from the address in the same way as kSectionA: lowercase hex
        // without a prefix.
        snprintf(section, sizeof section, "%llx", 0x5001438000000000ULL + static_cast<unsigned long long>(k));
        EXPECT_EQ(s[section]["enclosure_index"], std::to_string(k));
        int idx = 0;
        EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(0x5001438000000000ULL + static_cast<uint64_t>(k), &idx), 0);
        EXPECT_EQ(idx, k);
    }
    // The extra section is the faulty map, so the five units give six sections.
    EXPECT_EQ(s.size(), static_cast<size_t>(kProcesses) + 1);
}

// Eight processes record, remove and read the same eight units at random while the persistent
// folder is briefly replaced by a plain file; then each finishes with its own unit (unit k at
// index k stays recorded when k is even, leaves the record when k is odd). Both copies end equal,
// and the faulty map marks exactly the recorded indexes, with holes only below a taken one.
TEST_F(IndexRecordTest, EightProcessesAndAShortPersistentFailureEndCoherent) {
    setenv("TALVSAS_TIME_SCALE", "0.02", 1);
    // Sixteen indexes leave room above the eight units; the parent uses index 9 for its own
    // attempt.
    set_enc_max(16);
    constexpr int kProcesses = 8;
    constexpr int kRandomOps = 40;
    constexpr uint64_t kBase = 0x5001438000000000ULL;
    auto unit = [](int u) {
        char primary[32];
        char secondary[32];
        snprintf(primary, sizeof primary, "expander-6:%d", u);
        snprintf(secondary, sizeof secondary, "expander-7:%d", u);
        return make_merged(kBase + static_cast<uint64_t>(u), {{PRIMARY_PATH, primary}, {SECONDARY_PATH, secondary}});
    };
    auto name = [](int path, int u) { return "expander-" + std::to_string(path) + ":" + std::to_string(u); };
    // The exit status of a child: 0, or 1 when its final steps did not succeed.
    auto body = [&](int k) {
        // The number is copied because it is a parameter of the outer lambda, whose call is over
        // when the child runs; the other names are locals of the test and outlive the children.
        return [&, k](proctest::Child &self) {
            self.recv();
            // The seed depends on the child's number alone, so each child repeats its own series
            // of operations from run to run and just the interleaving varies. The unsigned
            // arithmetic wraps around by definition.
            unsigned seed = static_cast<unsigned>(k) * 2654435761u;
            for (int i = 0; i < kRandomOps; ++i) {
                seed = seed * 1103515245u + 12345u;
                // The choices are taken from the higher bits, since the low bits of such a
                // generator repeat after short periods. The unit comes out between 1 and 8.
                const int u = static_cast<int>((seed >> 8) % kProcesses) + 1;
                int idx = 0;
                char map[kFaultyBuf];
                // Two of the five values record and one removes, so units tend to be present for
                // the removals and lookups to find. The results are ignored, because another child
                // may have changed the unit in the meantime.
                switch ((seed >> 16) % 5) {
                case 0:
                case 1:
                    (void)TALVEnclosureAddIndexToRecord(unit(u).get(), u);
                    break;
                case 2:
                    (void)TALVEnclosureRemoveFromRecord(name(6 + static_cast<int>(seed >> 24) % 2, u).c_str());
                    break;
                case 3:
                    (void)TALVEnclosureIndexGetFromRecord(unit(u).get(), &idx);
                    (void)TALVEnclosureGetIndexFromRecordByUnique(kBase + static_cast<uint64_t>(u), &idx);
                    break;
                default:
                    (void)TALVEnclosureFaultyMapGet(map, sizeof map);
                    (void)TALVEnclosureNextIndexValidationCheck(u);
                    break;
                }
            }
            // The child reports the end of its random part and waits. The parent answers after it
            // has heard from all children, so no random operation can undo the final step of
            // another child.
            self.send('d');
            self.recv();
            // A lock may time out under the contention; each final step is tried again until it
            // succeeds.
            bool ok = false;
            for (int attempt = 0; attempt < 50 && !ok; ++attempt)
                ok = TALVEnclosureAddIndexToRecord(unit(k).get(), k) == 0;
            // An odd unit has to lose both names, first its primary and then its secondary; the
            // section goes with the last one. The second removal is not tried unless the first
            // succeeded.
            for (int path = 6; path <= 7 && ok && k % 2 == 1; ++path) {
                ok = false;
                for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
                    ok = TALVEnclosureRemoveFromRecord(name(path, k).c_str()) == 0;
                }
            }
            return ok ? 0 : 1;
        };
    };
    std::vector<std::unique_ptr<proctest::Child>> children;
    for (int k = 1; k <= kProcesses; ++k) children.push_back(std::make_unique<proctest::Child>(body(k)));
    for (auto &c : children) c->send('g');

    // Midway, the persistent folder is a plain file for a fifth of a second (scaled). The folder
    // and the plain file trade places in one step each way, so no child can create the folder
    // again in between.
    usleep(static_cast<useconds_t>(talv::scaled_us(5000)));
    const std::string folder = path("/var/lib/talvsas");
    const std::string standin = path("/var/lib/talvsas.standin");
    // The exchange below needs both paths to exist, and the children may not have created the
    // folder yet.
    talvtest::make_dirs(folder);
    write_file("/var/lib/talvsas.standin", "not a folder\n");
    ASSERT_EQ(renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, standin.c_str(), RENAME_EXCHANGE), 0) << strerror(errno);
    // Unit 9 belongs to no child, so this attempt cannot disturb their results. The final loop
    // also covers index 9 and expects neither a section nor a mark, so the failed recording must
    // have been undone.
    EXPECT_EQ(TALVEnclosureAddIndexToRecord(unit(9).get(), 9), -1) << "the failure is in effect";
    usleep(static_cast<useconds_t>(talv::scaled_us(10000)));
    // The same exchange in the other direction puts the real folder back, together with the
    // persistent copy it held.
    ASSERT_EQ(renameat2(AT_FDCWD, standin.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0) << strerror(errno);
    // After the second exchange this path is the plain file again; unlink would fail on a folder,
    // so the assertion also confirms the swap.
    ASSERT_EQ(unlink(standin.c_str()), 0);

    // Collecting a report from each child before sending the next signal forms the barrier that
    // the final steps rely on.
    for (auto &c : children) EXPECT_EQ(c->recv(), 'd');
    for (auto &c : children) c->send('f');
    for (auto &c : children) EXPECT_EQ(c->join(), 0);

    Sections s = coherent();
    const std::string map = faulty();
    // Sixteen indexes and position 0 make 17 digits. The loop below indexes the string up to 16,
    // so the length has to be certain first.
    ASSERT_EQ(map.size(), 17u) << map;
    int lastTaken = 0;
    for (int u = 1; u <= 16; ++u) {
        SCOPED_TRACE(u);
        char section[32];
        snprintf(section, sizeof section, "%llx", static_cast<unsigned long long>(kBase) + static_cast<unsigned>(u));
        const bool recorded = u <= kProcesses && u % 2 == 0;
        EXPECT_EQ(s.count(section), recorded ? 1u : 0u);
        // A digit other than 2 is accepted for an index that is not recorded; whether it may be a
        // hole or has to be free is settled after the loop.
        EXPECT_EQ(map[static_cast<size_t>(u)] == '2', recorded) << map;
        if (map[static_cast<size_t>(u)] == '2') lastTaken = u;
        int idx = 0;
        EXPECT_EQ(TALVEnclosureGetIndexFromRecordByUnique(kBase + static_cast<uint64_t>(u), &idx), recorded ? 0 : -1);
        if (recorded) {
            EXPECT_EQ(idx, u);
        }
    }
    // Below index 8, the highest even unit, the odd ones may remain as holes, for example
    // 01212121200000000. Above it, a 1 would mean that freeing the upper indexes did not collapse
    // the holes beneath them.
    EXPECT_EQ(map.find_first_not_of('0', static_cast<size_t>(lastTaken) + 1), std::string::npos)
        << "no hole above the last taken index: " << map;
    // Four even units and the faulty map make five sections; a leftover section of another name
    // would raise the count.
    EXPECT_EQ(s.size(), 1u + kProcesses / 2);
}

}  // namespace
