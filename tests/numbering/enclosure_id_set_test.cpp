// Showing and mapping enclosure IDs on records built by hand, finding a record by its ID, and
// clearing the mapping.
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::InfoPtr;
using talvtest::make_enclosure;

constexpr const char kMapping[] = TALV_PATH_ID_MAPPING;
// Cases that pass a file of their own use this one, so a later look at kMapping can tell whether
// the default mapping was touched.
constexpr const char kOther[] = "/run/talvsas/other_mapping";

class IdSetTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run"));
        // The nodes are plain files with one key and no "id=" line, so shown() gives "" until a
        // call adds one. There is no file for /dev/sg8, which a later test uses as the unit that
        // does not answer.
        for (const char *node : {"/dev/sg3", "/dev/sg4", "/dev/sg5", "/dev/sg6"}) write_file(node, "temperature=30\n");
    }

    // The "id" value of a unit's enclosure-services state, "" when it was never shown one.
    std::string shown(const std::string &node) const {
        std::istringstream in(read_file(node));
        for (std::string line; std::getline(in, line);) {
            // The search is pinned to position 0, so a key that merely contains "id=" further
            // along does not match; "id=4" gives "4".
            if (line.rfind("id=", 0) == 0) return line.substr(3);
        }
        return "";
    }

    // A merged record of two paths, each seen through its own expanders.
    static InfoPtr merged(bool withPathRecords) {
        // The merged record itself lists sg3 alone. The sg4 slave and the sg5 expander of the
        // other path can be reached through the path records, which is what tells the two variants
        // apart.
        InfoPtr rec = make_enclosure(2, 0x5000a, {{1, "sg3", "expander-6:0"}});
        // ASSERT macros cannot be used in a function that returns a value, so a null record is
        // passed on for the caller to check.
        if (!rec) return rec;
        rec->multipathRole = MULTIPATH_MERGED;
        rec->pathCount = 2;
        if (!withPathRecords) return rec;
        InfoPtr primary = make_enclosure(2, 0x5000a, {{1, "sg3", "expander-6:0"}, {0, "sg4", "expander-6:1"}});
        InfoPtr secondary = make_enclosure(2, 0x5000a, {{1, "sg5", "expander-7:0"}});
        primary->multipathRole = PRIMARY_PATH;
        secondary->multipathRole = SECONDARY_PATH;
        // release() ends the ownership of the two pointers here; from now on the merged record
        // holds them.
        rec->pathInfo[0] = primary.release();
        rec->pathInfo[1] = secondary.release();
        return rec;
    }
};

TEST_F(IdSetTest, ShowsOnTheHandlerAndMapsEveryExpander) {
    struct Case {
        const char *what;
        InfoPtr rec;
        int id;
        std::string mapping;  // the file afterwards
        std::vector<std::string> shownOn;
    };
    std::vector<Case> cases;
    cases.push_back({"head unit: nothing shown, nothing mapped",
                     make_enclosure(4, 0x5001, {{1, "sg3", "expander-1:0"}}),
                     0,
                     "",
                     {}});
    // The slave comes first in the record, so the mapping lists sg4 before sg3, while the ID is
    // shown on sg3, the expander flagged 1.
    cases.push_back({"master and slave both mapped, shown on the master",
                     make_enclosure(2, 0x5002, {{0, "sg4", "expander-6:1"}, {1, "sg3", "expander-6:0"}}),
                     4,
                     "/dev/sg4=\"4\"\n/dev/sg3=\"4\"\n",
                     {"/dev/sg3"}});
    // sg3 is in the merged record's own list and in the primary's, yet the mapping is to hold it
    // once, followed by sg4 and then the secondary's sg5.
    cases.push_back({"merged record: the expanders of both paths",
                     merged(true),
                     2,
                     "/dev/sg3=\"2\"\n/dev/sg4=\"2\"\n/dev/sg5=\"2\"\n",
                     {"/dev/sg3"}});
    cases.push_back({"merged record without its path records (read from a block): its own expanders",
                     merged(false),
                     3,
                     "/dev/sg3=\"3\"\n",
                     {"/dev/sg3"}});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.rec);
        ::remove(path(kOther).c_str());
        // Fresh node files remove the ID that the previous case showed.
        for (const char *node : {"/dev/sg3", "/dev/sg4", "/dev/sg5"}) write_file(node, "temperature=30\n");
        EXPECT_EQ(TALVEnclosureIdSetToPath(c.rec.get(), c.id, kOther), 0) << log_text();
        EXPECT_EQ(read_file(kOther), c.mapping);
        for (const char *node : {"/dev/sg3", "/dev/sg4", "/dev/sg5"}) {
            // Nodes outside shownOn must read "", so an ID shown on a slave or on the second path
            // fails the case too.
            const bool want = std::find(c.shownOn.begin(), c.shownOn.end(), node) != c.shownOn.end();
            EXPECT_EQ(shown(node), want ? std::to_string(c.id) : "") << node;
        }
    }
    EXPECT_EQ(read_file(kMapping), "") << "the default mapping file is not touched";
}

TEST_F(IdSetTest, SetWritesTheMappingFileInPlace) {
    // The starting file has a foreign entry and an outdated one. The foreign sg9 line keeps its
    // place, sg3 changes from 7 to 2 where it stands, and the new sg4 goes to the end.
    write_file(kMapping, "/dev/sg9=\"1\"\n/dev/sg3=\"7\"\n");
    InfoPtr rec = make_enclosure(2, 0x5002, {{1, "sg3", "expander-6:0"}, {0, "sg4", "expander-6:1"}});
    ASSERT_EQ(TALVEnclosureIdSet(rec.get(), 2), 0) << log_text();
    EXPECT_EQ(read_file(kMapping), "/dev/sg9=\"1\"\n/dev/sg3=\"2\"\n/dev/sg4=\"2\"\n");
    int id = -7;
    EXPECT_EQ(TALVEnclosureIdGet(rec.get(), &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(shown("/dev/sg3"), "2");
}

TEST_F(IdSetTest, FailuresAreLoggedAndStopTheMapping) {
    struct Case {
        const char *what;
        std::vector<talvtest::Expander> expanders;
        const char *file;
        std::string line;  // logged by enclosure_id_set (up to the error tail)
        bool mapped;       // whether the file got an entry
    };
    // Expected lines stop at "[0x", where the variable error tail begins. In the last case the
    // second key contains "=", and its refusal leaves the sg3 entry already written, so a failed
    // call may have mapped part of a unit.
    const std::vector<Case> cases = {
        {"no master expander", {{0, "sg3", "expander-6:1"}}, kOther, "TALVEnclosureHandlerSelect() failed. [0x", false},
        {"the unit does not answer",
         {{1, "sg8", "expander-6:0"}},
         kOther,
         "TALVSESIDSet() failed. path:/dev/sg8 id:5[0x0400 ",
         false},
        {"the mapping cannot be written",
         {{1, "sg3", "expander-6:0"}},
         "/run/talvsas/none/mapping",
         "TLIBCFileSetKeyValue() failed. file:/run/talvsas/none/mapping, key:/dev/sg3, value:5[0x",
         false},
        {"the second entry cannot be written: the first stays",
         {{1, "sg3", "expander-6:0"}, {0, "sg=9", "expander-6:1"}},
         kOther,
         "TLIBCFileSetKeyValue() failed. file:/run/talvsas/other_mapping, key:/dev/sg=9, value:5[0x",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::remove(path(kOther).c_str());
        clear_log();
        ENCLOSURE_INFO *raw = nullptr;
        ASSERT_EQ(TALVEnclosureInfoInit(&raw, 2), 0);
        InfoPtr rec(raw);
        talvtest::append_expanders(rec.get(), c.expanders);
        EXPECT_EQ(TALVEnclosureIdSetToPath(rec.get(), 5, c.file), -1);
        EXPECT_NE(log_text().find(c.line), std::string::npos) << log_text();
        EXPECT_NE(log_text().find("enclosure_id_set:"), std::string::npos) << log_text();
        // The case that targets another path is checked here as well: its failure must not leave
        // an entry in kOther.
        EXPECT_EQ(read_file(kOther), c.mapped ? "/dev/sg3=\"5\"\n" : "");
    }
}

TEST_F(IdSetTest, BadParameters) {
    InfoPtr rec = make_enclosure(2, 0x5002, {{1, "sg3", "expander-6:0"}});
    InfoPtr odd = make_enclosure(2, 0x5003, {{1, "sg3", "expander-6:0"}});
    odd->multipathRole = MULTIPATH_MERGED;
    odd->pathCount = 3;
    struct Case {
        const char *what;
        int rc;
    };
    // The calls run while this table is being built, before the loop. The error code read after
    // the loop is therefore the one left by the last entry, the merged record of three paths.
    const std::vector<Case> cases = {
        {"set: no record", TALVEnclosureIdSet(nullptr, 1)},
        {"to path: no record", TALVEnclosureIdSetToPath(nullptr, 1, kOther)},
        {"to path: no file", TALVEnclosureIdSetToPath(rec.get(), 1, nullptr)},
        {"merged record of three paths", TALVEnclosureIdSetToPath(odd.get(), 1, kOther)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, -1);
    }
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(shown("/dev/sg3"), "");
    EXPECT_EQ(read_file(kOther), "");
}

TEST_F(IdSetTest, ClearDeletesTheMapping) {
    write_file(kMapping, "/dev/sg3=\"1\"\n");
    EXPECT_EQ(TALVEnclosureIdClearAll(), 0);
    struct stat st;
    // The file itself has to be gone, not just emptied; the second clear then fails because it
    // finds nothing to delete.
    EXPECT_NE(::stat(path(kMapping).c_str(), &st), 0);
    EXPECT_EQ(TALVEnclosureIdClearAll(), -1) << "nothing left to delete";
}

// A list of records built by hand, freed with the list.
class FindByIdTest : public IdSetTest {
protected:
    void TearDown() override {
        TALVEnclosureListFree(list_);
        IdSetTest::TearDown();
    }
    // The node takes the record over through release(), after its own allocation succeeded, so a
    // failed init still lets InfoPtr free the record. The ASSERTs leave this helper, not the
    // calling test.
    void append(InfoPtr rec) {
        ENCLOSURE_LIST *node = nullptr;
        ASSERT_EQ(TALVEnclosureListInit(&node), 0);
        node->info = rec.release();
        ASSERT_EQ(TALVEnclosureListAdd(&list_, node), 0);
    }
    ENCLOSURE_LIST *list_ = nullptr;
};

TEST_F(FindByIdTest, FindsTheRecordOfAnId) {
    // sg5 has no entry and sg6 has one that is not a number, so the walk for ID 2 has to pass a
    // record without an ID to reach sg4, and the walk for 99 passes both.
    write_file(kMapping, "/dev/sg3=\"1\"\n/dev/sg4=\"2\"\n/dev/sg6=\"junk\"\n");
    append(make_enclosure(4, 0x5001, {}));                            // head unit: 0
    append(make_enclosure(2, 0x5003, {{1, "sg3", "expander-6:0"}}));  // 1
    append(make_enclosure(2, 0x5005, {{1, "sg5", "expander-6:2"}}));  // no entry
    append(make_enclosure(2, 0x5004, {{1, "sg4", "expander-6:1"}}));  // 2
    append(make_enclosure(2, 0x5006, {{1, "sg6", "expander-6:3"}}));  // unreadable entry
    struct Case {
        const char *what;
        int id;
        int rc;
        uint64_t unique;  // of the record found; 0 none
    };
    const std::vector<Case> cases = {
        {"0 is the head unit", 0, 0, 0x5001},
        {"the second expansion unit", 2, 0, 0x5004},
        {"the first", 1, 0, 0x5003},
        {"an ID no record has", 3, -1, 0},
        {"a record without an ID never matches", 99, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        // This address is compared and not dereferenced. Being non-null, it separates an untouched
        // out parameter from one that was set to null.
        ENCLOSURE_INFO *sentinel = reinterpret_cast<ENCLOSURE_INFO *>(0x1);
        ENCLOSURE_INFO *found = sentinel;
        EXPECT_EQ(TALVEnclosureGetByEnclosureId(list_, c.id, 77, &found), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(found, nullptr);
            ASSERT_NE(found, sentinel);
            EXPECT_EQ(found->unique, c.unique);
        } else {
            EXPECT_EQ(found, sentinel) << "the out parameter is not written";
            EXPECT_NE(log_text().find("enclosure_info_get_by_id:"), std::string::npos) << log_text();
            EXPECT_NE(log_text().find(" failed to find matching enclosure of id :" + std::to_string(c.id) + "[0x"),
                      std::string::npos)
                << log_text();
        }
    }
}

TEST_F(FindByIdTest, WalkEndingOnANodeWithoutRecordEmptiesTheOutParameter) {
    write_file(kMapping, "/dev/sg3=\"1\"\n");
    append(make_enclosure(2, 0x5003, {{1, "sg3", "expander-6:0"}}));
    // This node keeps a null info. Looking for ID 5 passes sg3 and ends here with return value 0
    // and a null result, so a caller has to test the pointer as well as the return value.
    ENCLOSURE_LIST *empty = nullptr;
    ASSERT_EQ(TALVEnclosureListInit(&empty), 0);
    ASSERT_EQ(TALVEnclosureListAdd(&list_, empty), 0);
    ENCLOSURE_INFO *found = reinterpret_cast<ENCLOSURE_INFO *>(0x1);
    EXPECT_EQ(TALVEnclosureGetByEnclosureId(list_, 5, 0, &found), 0);
    EXPECT_EQ(found, nullptr);
    // The match comes first, whatever follows.
    EXPECT_EQ(TALVEnclosureGetByEnclosureId(list_, 1, 0, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->unique, 0x5003u);
}

TEST_F(FindByIdTest, BadParameters) {
    append(make_enclosure(4, 0x5001, {}));
    ENCLOSURE_INFO *found = nullptr;
    struct Case {
        const char *what;
        ENCLOSURE_LIST *list;
        int id;
        ENCLOSURE_INFO **out;
    };
    for (const Case &c : std::vector<Case>{{"no list", nullptr, 0, &found},
                                           {"no out parameter", list_, 0, nullptr},
                                           {"a negative ID", list_, -1, &found}}) {
        SCOPED_TRACE(c.what);
        // The error is reset so that the code checked below comes from this call and not from the
        // previous case.
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TALVEnclosureGetByEnclosureId(c.list, c.id, 0, c.out), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(found, nullptr);
}

}  // namespace
