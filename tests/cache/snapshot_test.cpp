// The list snapshot: debounced and immediate requests, the time file, the reader, failed refreshes.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "../numbering/forked.h"
#include "appliance.h"
#include "state_paths.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char kSnapshot[] = TALV_PATH_SNAPSHOT;
constexpr const char kUpdateTime[] = TALV_PATH_SNAPSHOT_TIME;

// Mirrors the 16 bytes of the time file, seconds first. stored() copies the file straight into it,
// so the field order and widths must not change.
struct Stamp {
    int64_t sec;
    int64_t nsec;
};

Stamp monotonic_now() {
    struct timespec ts {};
    // Must be the clock used for the stamps in the time file, since the tests subtract one from
    // the other.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, ts.tv_nsec};
}

class SnapshotTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // 15 seconds of quiet period become 300 milliseconds.
        setenv("TALVSAS_TIME_SCALE", "0.02", 1);
    }
    void TearDown() override {
        TALVEnclosureListSnapShotFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }
    void build() {
        talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
        want_ = cachetest::ordered_uniques();
        ASSERT_FALSE(want_.empty()) << log_text();
    }
    bool exists(const char *kpath) const {
        struct stat st {};
        return ::stat(path(kpath).c_str(), &st) == 0;
    }
    Stamp stored() const {
        const std::string bytes = read_file(kUpdateTime);
        Stamp s{-1, -1};
        if (bytes.size() == sizeof s) memcpy(&s, bytes.data(), sizeof s);
        return s;
    }
    std::vector<uint64_t> want_;
    ENCLOSURE_LIST *list_ = nullptr;
};

// The order is strict, so equal times give 0. Nanoseconds count only when the seconds are equal: 3
// s and 0 ns is not less than 2 s and 999999999 ns.
TEST(LessThanTest, SecondsFirstThenNanoseconds) {
    struct Case {
        const char *what;
        int64_t as, an, bs, bn;
        int want;
    } cases[] = {
        {"earlier second", 1, 900, 2, 100, 1},
        {"later second", 3, 0, 2, 999999999, 0},
        {"equal seconds, fewer nanoseconds", 5, 10, 5, 11, 1},
        {"equal seconds, more nanoseconds", 5, 11, 5, 10, 0},
        {"equal times", 7, 42, 7, 42, 0},
        {"negative seconds", -1, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lessThan(c.as, c.an, c.bs, c.bn), c.want);
    }
}

TEST_F(SnapshotTest, TwoDelayedRequestsApartEndInOneRefreshByTheSecond) {
    build();
    // Starts as true so that the expectation holds only if the thread really looked and found no
    // snapshot.
    std::atomic<bool> firstSawSnapshot{true};
    std::thread first([&] {
        TALVEnclosureListSnapShotCtrl(0);
        firstSawSnapshot = exists(kSnapshot);
    });
    // The first request wakes after about 300 ms and the second no earlier than 400 ms, which
    // leaves some 100 ms for the first thread to look before the snapshot appears.
    usleep(100 * 1000);  // 5 seconds, scaled
    // Taken before the request, so the measured wait cannot come out shorter than the real one.
    const Stamp secondAsked = monotonic_now();
    TALVEnclosureListSnapShotCtrl(0);
    first.join();
    EXPECT_FALSE(firstSawSnapshot) << "the first request refreshed although a later one came";
    ASSERT_TRUE(exists(kSnapshot)) << log_text();
    ASSERT_EQ(TALVEnclosureListSnapShotGet(&list_), 0) << log_text();
    EXPECT_EQ(list_->isSerialized, 1);
    EXPECT_EQ(cachetest::uniques(list_), want_);
    // The second request's refresh decision is the last stamp: at least a quiet period after it.
    const Stamp s = stored();
    // The nanosecond part may be negative and still add up: from 10.9 s to 11.25 s is 1000000000 -
    // 650000000 = 350000000.
    const int64_t waitedNs = (s.sec - secondAsked.sec) * 1000000000 + (s.nsec - secondAsked.nsec);
    EXPECT_GE(waitedNs, 300 * 1000000LL);
}

TEST_F(SnapshotTest, ADelayedRequestAloneRefreshesAfterTheQuietPeriod) {
    build();
    const Stamp asked = monotonic_now();
    TALVEnclosureListSnapShotCtrl(0);
    const Stamp s = stored();
    EXPECT_EQ(lessThan(asked.sec, asked.nsec, s.sec, s.nsec), 1);
    const int64_t waitedNs = (s.sec - asked.sec) * 1000000000 + (s.nsec - asked.nsec);
    EXPECT_GE(waitedNs, 300 * 1000000LL);
    ASSERT_EQ(TALVEnclosureListSnapShotGet(&list_), 0) << log_text();
    EXPECT_EQ(cachetest::uniques(list_), want_);
}

TEST_F(SnapshotTest, AnImmediateRequestRefreshesAtOnceAndStampsNothing) {
    build();
    setenv("TALVSAS_TIME_SCALE", "100", 1);  // a quiet period would take 25 minutes
    TALVEnclosureListSnapShotCtrl(1);
    ASSERT_TRUE(exists(kSnapshot)) << log_text();
    // The time file is present but has no bytes: an immediate request leaves no stamp in it.
    EXPECT_TRUE(exists(kUpdateTime));
    EXPECT_EQ(read_file(kUpdateTime), "");
    struct stat st {};
    ASSERT_EQ(::stat(path(kSnapshot).c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SnapshotTest, ReadingBeforeAnyRefreshFails) {
    build();
    EXPECT_EQ(TALVEnclosureListSnapShotGet(&list_), -1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_TRUE(log_contains(" Failed to stat /run/talvsas/.encSnapShot")) << log_text();
    EXPECT_FALSE(exists(kSnapshot)) << "the reader created the snapshot";
}

TEST_F(SnapshotTest, ARefreshThatFailsMidwayLeavesThePreviousSnapshotReadable) {
    build();
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0) << log_text();
    const std::string previous = read_file(kSnapshot);
    const rlim_t cut = previous.size() / 2;
    proctest::Child child([cut](proctest::Child &) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {cut, cut};
        setrlimit(RLIMIT_FSIZE, &limit);
        return TALVEnclosureListShapShotUpdate() == -1 ? 0 : 1;
    });
    EXPECT_EQ(child.join(), 0) << "the refresh did not report its failure";
    EXPECT_EQ(read_file(kSnapshot), previous);
    ASSERT_EQ(TALVEnclosureListSnapShotGet(&list_), 0) << log_text();
    EXPECT_EQ(list_->isSerialized, 1);
    EXPECT_EQ(cachetest::uniques(list_), want_);
    EXPECT_FALSE(exists(TALV_PATH_SNAPSHOT_TMP));
}

}  // namespace
