// The list cache on virtual appliances: publication, readers, stale and damaged files, the
// persistent copy, failed publications and many processes at once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../numbering/forked.h"
#include "appliance.h"
#include "state_paths.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kCache[] = TALV_PATH_LIST_CACHE;
constexpr const char kTemp[] = TALV_PATH_LIST_CACHE_TMP;
constexpr const char kSaved[] = TALV_PATH_SAVED_LIST;
// Prefix and text are searched for separately, so what a log line puts between them is not pinned
// down.
constexpr const char kStale[] = "<4> enclosure_list_get_from_file:";
constexpr const char kStaleText[] = " TALVSAS: Cache header is not the newest version, not using cache.";

// build() sets the appliance and the expected order in want_, and get() reads the cache into
// list_. The fixture owns list_: get() frees the previous list and TearDown the last one, so a
// test must not free it itself.
class ListCacheTest : public talvtest::RootedTest {
protected:
    void TearDown() override {
        // list_ is still null in tests that did not read a list, and the free function is called
        // with that too.
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }
    void build(const std::string &example) {
        topo_ = talvtest::load_example(example);
        talvtest::build_appliance(topo_, root());
        want_ = cachetest::ordered_uniques();
        // An empty expected order would let a comparison with an empty list pass, so it fails
        // here.
        ASSERT_FALSE(want_.empty()) << log_text();
    }
    bool exists(const std::string &kpath) const {
        struct stat st {};
        return ::stat(path(kpath).c_str(), &st) == 0;
    }
    // The names in a folder of the appliance, sorted.
    std::vector<std::string> leftovers(const std::string &kfolder) const {
        std::vector<std::string> names;
        if (DIR *d = opendir(path(kfolder).c_str())) {
            // Names that begin with a dot, such as ".encList", are kept; just "." and ".." are
            // skipped. A folder that cannot be opened gives an empty result.
            while (const dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
            }
            closedir(d);
        }
        // readdir promises no order, and callers compare with a fixed vector.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads the cache into list_; the result.
    int get() {
        // The old list is dropped before the read, so a null list_ after a failed call comes from
        // that call and not from an earlier one.
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        return TALVEnclosureListCacheGet(&list_);
    }
    talvsim::Topology topo_;
    std::vector<uint64_t> want_;
    ENCLOSURE_LIST *list_ = nullptr;
};

TEST_F(ListCacheTest, AMissingCacheIsPublishedByItsFirstReader) {
    build("faults/u15-single-upstream.json");
    ASSERT_FALSE(exists(kCache));
    // With no file present the read publishes one first and then returns the list from it, so a
    // reader can also be the writer.
    ASSERT_EQ(get(), 0) << log_text();
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->isSerialized, 1) << "the list is the published block";
    EXPECT_EQ(cachetest::uniques(list_), want_);
    EXPECT_TRUE(exists(kCache));
    EXPECT_FALSE(exists(kTemp));
    EXPECT_FALSE(log_contains(kStaleText)) << log_text();
    // The published file is the block in the file form: its length, the trailer last.
    const std::string bytes = read_file(kCache);
    // The offset below is size - 32, which would wrap around for a shorter file.
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(
        TALVEnclosureCacheVerInfoCmp(reinterpret_cast<const ENC_CACHE_VER_INFO *>(bytes.data() + bytes.size() - 32)),
        0);
    EXPECT_FALSE(exists(kSaved)) << "no persistent copy without multipath support";
}

TEST_F(ListCacheTest, StaleFilesGiveAFreshEnumerationAndAreLeftAlone) {
    build("faults/u15-single-upstream.json");
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string good = read_file(kCache);
    struct Case {
        const char *what;
        std::string content;
    };
    std::vector<Case> cases;
    // The offsets count within the trailer and touch each part of it: 0 and 27 lie in the two
    // magics, 9, 12 and 16 in the three version numbers and 31 in the spare bytes.
    for (size_t byte : {0u, 9u, 12u, 16u, 27u, 31u}) {
        std::string changed = good;
        changed[changed.size() - 32 + byte] ^= 0x20;
        cases.push_back({"trailer byte changed", changed});
    }
    cases.push_back({"empty file", ""});
    // The last 31 bytes are one short of a trailer, the longest file that cannot hold one.
    cases.push_back({"shorter than a trailer", good.substr(good.size() - 31)});
    // Here the last 32 bytes are whatever the middle of the block holds, so a write that stopped
    // early shows as a wrong trailer.
    cases.push_back({"cut short by a failed write", good.substr(0, good.size() / 2)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kCache, c.content);
        // The log is emptied for each case so that the warning found below belongs to this read.
        clear_log();
        ASSERT_EQ(get(), 0) << log_text();
        ASSERT_NE(list_, nullptr);
        // A file that is not used still gives success. The flag is what separates a list built
        // afresh, 0, from one taken out of the file, 1.
        EXPECT_EQ(list_->isSerialized, 0) << "a fresh enumeration, not the file";
        EXPECT_EQ(cachetest::uniques(list_), want_);
        EXPECT_TRUE(log_contains(kStale)) << log_text();
        EXPECT_TRUE(log_contains(kStaleText)) << log_text();
        EXPECT_EQ(read_file(kCache), c.content) << "the reader changed the file";
    }
}

TEST_F(ListCacheTest, DamagedBlocksBehindAGoodTrailerAreRejected) {
    build("faults/u15-single-upstream.json");
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string good = read_file(kCache);
    const std::string trailer = good.substr(good.size() - 32);
    // Each case ends in the good trailer, so the layout check passes and the blocks themselves
    // must be found wrong. The last case replaces the 24 header bytes with 24 zeros, so the length
    // stays right and the header alone is at fault.
    struct Case {
        const char *what;
        std::string content;
    } cases[] = {
        {"node blocks cut, trailer kept", good.substr(0, good.size() / 2) + trailer},
        {"a node block too many", good.substr(0, good.size() - 32) + good.substr(0, 300) + trailer},
        {"only a trailer", trailer},
        {"first header not serialized", std::string(20, '\0') + std::string(4, '\0') + good.substr(24)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kCache, c.content);
        clear_log();
        // Unlike a wrong trailer, a damaged block is an error: there is no fallback to enumeration
        // and the caller gets no list.
        EXPECT_EQ(get(), -1);
        EXPECT_EQ(list_, nullptr);
        EXPECT_TRUE(log_contains("<3> enclosure_list_get_from_file:")) << log_text();
        EXPECT_TRUE(log_contains(" TALVSAS: failed to transfer list info from read buffer")) << log_text();
    }
}

TEST_F(ListCacheTest, ReaderArgumentsAndMissingFiles) {
    build("faults/u15-single-upstream.json");
    EXPECT_EQ(TALVEnclosureListGetFromFile(nullptr, kCache), -1);
    EXPECT_TRUE(log_contains(" error parameters (nil) ")) << log_text();
    // A pointer that must not be followed shows that the null path is refused before the list is
    // touched. It has to be reset before TearDown, which would pass it to the free function.
    list_ = reinterpret_cast<ENCLOSURE_LIST *>(0x1);
    EXPECT_EQ(TALVEnclosureListGetFromFile(&list_, nullptr), -1);
    list_ = nullptr;
    // Reading a named file does not publish a missing one, as the cache read does; it just fails.
    EXPECT_EQ(TALVEnclosureListGetFromFile(&list_, "/run/talvsas/absent"), -1);
    EXPECT_TRUE(log_contains(" Failed to stat /run/talvsas/absent")) << log_text();
    EXPECT_EQ(list_, nullptr);
}

TEST_F(ListCacheTest, NothingToPublishAndNoFile) {
    // No appliance is built, just the folder, so the attempt to publish on demand finds no
    // enclosures and the read has nothing to fall back on.
    talvtest::make_dirs(path("/run"));
    EXPECT_EQ(get(), -1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_TRUE(log_contains("<3> enclosure_list_cache_get:")) << log_text();
    EXPECT_TRUE(log_contains(" Failed to stat shared status file.")) << log_text();
    EXPECT_TRUE(log_contains(" failed to get serialized enclosure list")) << log_text();
    EXPECT_FALSE(exists(kTemp));
}

TEST_F(ListCacheTest, MultipathAppliancesKeepAPersistentCopyOfEachPublication) {
    build("u08-multipath.json");
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    ASSERT_TRUE(exists(kSaved));
    // The saved copy is byte for byte the published file, trailer included, so the same reader can
    // check both.
    EXPECT_EQ(read_file(kSaved), read_file(kCache));
    EXPECT_FALSE(exists(kTemp));
}

// The persistent copy is replaced whole: a reader that has the saved copy open (the start-up
// check) keeps reading the copy it opened, and a copy that stops short is never put in place.
TEST_F(ListCacheTest, ThePersistentCopyIsReplacedWholeNeverRewrittenInPlace) {
    build("u08-multipath.json");
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string previous = read_file(kSaved);
    ASSERT_FALSE(previous.empty());

    write_file(kSaved, "an older copy");
    // The descriptor is opened before the update and read after it. A replacement by rename leaves
    // it on the old file, while a rewrite in place would show the new bytes through it.
    const int fd = ::open(path(kSaved).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    // One byte is held back from the read, so the buffer stays terminated.
    char seen[64] = {};
    const ssize_t n = ::pread(fd, seen, sizeof seen - 1, 0);
    ::close(fd);
    EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "an older copy")
        << "the open copy was rewritten under its reader";
    EXPECT_EQ(read_file(kSaved), read_file(kCache));
    EXPECT_EQ(leftovers("/var/lib/talvsas"), (std::vector<std::string>{".encList", "enclosure_index_record"}));

    // A publisher that died half way through its copy left its temporary: the next one removes it.
    write_file("/var/lib/talvsas/..encList.2147483646.Ab3dEf", "half a copy");
    // The publication also clears up an abandoned temporary in the folder, so such files do not
    // pile up after crashes.
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    EXPECT_EQ(leftovers("/var/lib/talvsas"), (std::vector<std::string>{".encList", "enclosure_index_record"}));

    // A copy that cannot be put in place (a folder stands where the saved copy goes): the
    // publication itself stands, the folder is untouched and no temporary is left behind.
    ASSERT_EQ(::unlink(path(kSaved).c_str()), 0);
    // The inner folder makes the obstacle non-empty, so it can be neither replaced by a file nor
    // removed as an empty folder.
    talvtest::make_dirs(path(std::string(kSaved) + "/kept"));
    // The persistent copy comes second to the published list: failing to place it is logged, and
    // the call still returns 0.
    EXPECT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    EXPECT_TRUE(exists(std::string(kSaved) + "/kept"));
    // ".encList" in this listing is now the folder made above, so the names are the same as before
    // although the file is gone.
    EXPECT_EQ(leftovers("/var/lib/talvsas"), (std::vector<std::string>{".encList", "enclosure_index_record"}))
        << "a temporary was left behind";
    EXPECT_TRUE(log_contains("cp failed: Src=/run/talvsas/encListTmp Dest=/var/lib/talvsas/.encList")) << log_text();
    EXPECT_TRUE(log_contains("cp failed: Src=/run/talvsas/encListTmp Dest=/var/lib/talvsas/.encList")) << log_text();
}

// A failed publication leaves the previous cache in place, publishes no temporary file left by
// an earlier call, and removes its own.
TEST_F(ListCacheTest, AFailedPublicationKeepsThePreviousCache) {
    build("u08-multipath.json");
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::string previous = read_file(kCache);

    // An earlier publisher died after writing a complete, older file.
    write_file(kTemp, previous.substr(0, previous.size() - 1) + "X");
    // Enumeration fails now: no maximum enclosure count.
    std::string conf = read_file("/etc.defaults/talvinfo.conf");
    const std::string key = "sas_enclosure_max=\"8\"\n";
    // If the setting were not found, the cut below would not remove it and the enumeration would
    // not fail as intended.
    ASSERT_NE(conf.find(key), std::string::npos);
    write_file("/etc.defaults/talvinfo.conf",
               conf.substr(0, conf.find(key)) + conf.substr(conf.find(key) + key.size()));
    EXPECT_EQ(TALVEnclosureListCacheUpdate(), -1);
    // The leftover differs from the cache in its last byte, so publishing it by mistake would show
    // here.
    EXPECT_EQ(read_file(kCache), previous) << "the leftover temporary file was published";
    EXPECT_EQ(read_file(kSaved), previous);
    // The setting is put back so that the next failure can come from the write alone.
    write_file("/etc.defaults/talvinfo.conf", conf);

    // The write of this call's temporary file stops short (file size limit; the log file is beyond
    // it as well, so the child's lines are lost).
    const rlim_t cut = previous.size() / 2;
    // The limit is set in a child process because it would otherwise hold for the rest of the test
    // program. The child's status is 0 when the publication reported its failure.
    proctest::Child child([cut](proctest::Child &) {
        // By default this signal ends the process when the limit is passed. Ignored, it lets the
        // write fail with an error that the publication has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {cut, cut};
        setrlimit(RLIMIT_FSIZE, &limit);
        return TALVEnclosureListCacheUpdate() == -1 ? 0 : 1;
    });
    EXPECT_EQ(child.join(), 0) << "the publication did not report its failure\n" << log_text();
    EXPECT_EQ(read_file(kCache), previous);
    EXPECT_EQ(read_file(kSaved), previous) << "the persistent copy follows only whole publications";
    EXPECT_FALSE(exists(kTemp)) << "the failed call left its temporary file";
    // After both failures the cache is still read as a published block, not replaced by a fresh
    // enumeration.
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(list_->isSerialized, 1);
}

// Publishers and readers at once: every read yields the published block, never a torn file.
TEST_F(ListCacheTest, EightProcessesPublishingAndReadingAtOnce) {
    // Without multipath the publishers meet only at the list files (no index record lock, whose
    // ten-second budget the test's time scale shrinks to milliseconds).
    build("faults/u15-single-upstream.json");
    // A published file exists before the children start, so a reader has no reason to publish on
    // demand.
    ASSERT_EQ(TALVEnclosureListCacheUpdate(), 0) << log_text();
    const std::vector<uint64_t> want = want_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::vector<std::unique_ptr<proctest::Child>> children;
    for (int i = 0; i < 8; ++i) {
        // Even numbers publish and odd ones read, four of each.
        const bool publisher = i % 2 == 0;
        children.push_back(std::make_unique<proctest::Child>([publisher, until, want](proctest::Child &) {
            int rounds = 0;
            // A child that starts after the deadline still does one round, so none can pass
            // without having done anything.
            while (std::chrono::steady_clock::now() < until || rounds == 0) {
                ++rounds;
                if (publisher) {
                    if (TALVEnclosureListCacheUpdate() != 0) return 1;
                    continue;
                }
                ENCLOSURE_LIST *list = nullptr;
                if (TALVEnclosureListCacheGet(&list) != 0) return 2;
                // Both results are taken before the list is freed, and the exits come after it, so
                // no path leaks the list. A torn file would be passed over for an enumeration, and
                // the flag would then be 0.
                const bool fromFile = list != nullptr && list->isSerialized == 1;
                const bool same = cachetest::uniques(list) == want;
                TALVEnclosureListFree(list);
                if (!fromFile) return 3;
                if (!same) return 4;
            }
            return 0;
        }));
    }
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << (i % 2 == 0 ? "publisher " : "reader ") << i);
        EXPECT_EQ(children[i]->join(), 0) << "1 publication failed, 2 read failed, 3 torn or stale file, 4 other list\n"
                                          << log_text();
    }
    // No reader may have met a file with a wrong trailer at any moment, even if its result was
    // right.
    EXPECT_FALSE(log_contains(kStaleText)) << log_text();
    EXPECT_FALSE(exists(kTemp));
}

}  // namespace

// The forms that take the caller's ordered list write what the enumerating forms write, from one
// enumeration the caller already made; the multipath appliance's persistent copy too.
TEST_F(ListCacheTest, FromListFormsWriteWhatTheEnumeratingFormsWrite) {
    // Each row pairs the form that enumerates with the one that takes a list, and the file both
    // write. Lambdas without captures convert to plain function pointers.
    struct Case {
        const char *what;
        const char *kpath;
        int (*enumerating)();
        int (*fromList)(const ENCLOSURE_LIST *);
    };
    const Case cases[] = {
        {"list cache", TALV_PATH_LIST_CACHE, [] { return TALVEnclosureListCacheUpdate(); },
         TALVEnclosureListCacheUpdateFromList},
        {"snapshot", TALV_PATH_SNAPSHOT, [] { return TALVEnclosureListShapShotUpdate(); },
         TALVEnclosureListSnapShotUpdateFromList},
        {"ID mapping", TALV_PATH_ID_MAPPING, [] { return TALVEnclosureIdMappingUpdate(); },
         TALVEnclosureIdMappingUpdateFromList},
    };
    // The first example keeps no saved list and the multipath one does, so the loop covers both
    // ways of publishing.
    for (const char *example : {"u15-dual-link.json", "u08-multipath.json"}) {
        talvtest::build_appliance(talvtest::load_example(example), root());
        ASSERT_EQ(TALVEnclosureIdMappingUpdate(), 0);  // the IDs the published blocks carry
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(example) + ": " + c.what);
            ASSERT_EQ(c.enumerating(), 0) << log_text();
            const std::string fresh = read_file(c.kpath);
            const std::string saved = read_file(TALV_PATH_SAVED_LIST);
            ASSERT_FALSE(fresh.empty());
            // The file is removed so that the second form has to write it; otherwise the first
            // form's output would pass for its own.
            ASSERT_EQ(::unlink(path(c.kpath).c_str()), 0);
            const bool cache = c.fromList == TALVEnclosureListCacheUpdateFromList;
            // The saved list is removed for the cache form alone, which must write it again. For
            // the snapshot and the mapping it stays, and the check below shows they leave it as it
            // was.
            if (cache) ::unlink(path(TALV_PATH_SAVED_LIST).c_str());
            ENCLOSURE_LIST *list = nullptr;
            int allLinkValid = 0;
            // The list belongs to the test from here on. The forms take it as const, and it is
            // freed at the end of the case.
            ASSERT_EQ(TALVEnclosureEnumByValidLink(&list, &allLinkValid), 0);
            EXPECT_EQ(c.fromList(list), 0) << log_text();
            EXPECT_EQ(read_file(c.kpath), fresh);
            EXPECT_EQ(read_file(TALV_PATH_SAVED_LIST), saved) << "the persistent copy (the cache's) as before";
            if (cache && std::string(example) == "u08-multipath.json") {
                // Two empty strings would also compare equal, so on the multipath example the
                // saved copy must have content.
                EXPECT_FALSE(saved.empty());
            }
            // A list that is not ready is the mapping's to refuse; the mapping stays.
            if (c.fromList == TALVEnclosureIdMappingUpdateFromList) {
                // This changes the test's own list after the comparison, so it affects just the
                // refusal checked here.
                list->notReady = 1;
                EXPECT_EQ(c.fromList(list), -1);
                EXPECT_EQ(read_file(c.kpath), fresh);
            }
            TALVEnclosureListFree(list);
        }
    }
}

TEST_F(ListCacheTest, NoListPublishesNothingAndLeavesTheMappingAlone) {
    talvtest::build_appliance(talvtest::load_example("u15-dual-link.json"), root());
    ASSERT_EQ(TALVEnclosureIdMappingUpdate(), 0);
    // The content is taken before the null calls, so that the last check can show it unchanged.
    const std::string mapping = read_file(TALV_PATH_ID_MAPPING);
    struct Case {
        const char *what;
        int (*fromList)(const ENCLOSURE_LIST *);
        const char *kpath;
    };
    const Case cases[] = {
        {"list cache", TALVEnclosureListCacheUpdateFromList, TALV_PATH_LIST_CACHE},
        {"snapshot", TALVEnclosureListSnapShotUpdateFromList, TALV_PATH_SNAPSHOT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The error state is cleared for each case, so the code found below was set by this call.
        TLIBCErrSetEx(0, "test", 0);
        EXPECT_EQ(c.fromList(nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        struct stat st {};
        EXPECT_NE(::stat(path(c.kpath).c_str(), &st), 0) << "nothing published";
    }
    // For the mapping a null list means no enclosures and counts as success, which is why it is
    // not among the cases above that return -1.
    EXPECT_EQ(TALVEnclosureIdMappingUpdateFromList(nullptr), 0) << "no enclosure: the mapping stays as it is";
    EXPECT_EQ(read_file(TALV_PATH_ID_MAPPING), mapping);
}
