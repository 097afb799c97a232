// talvsas monitor on virtual appliances: the events of pulled and inserted disks, a recabling
// burst, a lost path, a failed fan; restarts and kills that raise nothing twice; a subscriber that
// never reads; hooks; SIGTERM.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/monitor.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using nlohmann::json;

std::string source(const std::string &rel) { return std::string(TALV_SOURCE_DIR) + "/" + rel; }

class MonitorTest : public talvtest::RootedTest {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        talvtest::RootedTest::TearDown();
    }

    std::string out_path() const { return root() + "/../monitor.out"; }

    void sim(const std::vector<std::string> &args) {
        const talvtest::ProgramResult r = talvtest::run_program("talvsas-sim", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void build(const std::string &topology) { sim({"build", topology, root(), "--force"}); }

    json cli_json(const std::vector<std::string> &args) {
        std::vector<std::string> a = {"--json"};
        a.insert(a.end(), args.begin(), args.end());
        const talvtest::ProgramResult r = run_talvsas(a);
        return json::parse(r.out, nullptr, false);
    }

    // Starts `talvsas monitor ARGS` with standard output into a file; returns once its socket is up.
    void start(std::vector<std::string> args, const std::map<std::string, std::string> &env = {}) {
        const std::string program = talvtest::program_path("talvsas");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            const int fd = ::open(out_path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            std::vector<std::string> all = {program, "monitor"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &s : all) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // Up once its socket answers (one left by a killed monitor refuses).
        ASSERT_TRUE(wait_for([&] { return connects(); })) << "the monitor never came up";
    }

    bool connects() const {
        const std::string sock = path("/run/talvsas/monitor.sock");
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (sock.size() >= sizeof addr.sun_path) return false;
        memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }

    // SIGTERM, then the exit status (-1 when it did not end in time or not by itself).
    int stop() {
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void kill_hard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Polls `ready` every 10 ms for up to 60 s (a liveness bound, not a timing).
    static bool wait_for(const std::function<bool()> &ready) {
        for (int i = 0; i < 6000; ++i) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<json> printed() const {
        std::vector<json> out;
        std::ifstream in(out_path());
        std::string line;
        while (std::getline(in, line)) {
            json j = json::parse(line, nullptr, false);
            if (!j.is_discarded()) out.push_back(j);
        }
        return out;
    }
    std::vector<json> printed(const std::string &kind) const {
        std::vector<json> out;
        for (const json &e : printed()) {
            if (e.value("event", "") == kind) out.push_back(e);
        }
        return out;
    }

    json saved() const { return json::parse(talvtest::slurp(path("/run/talvsas/monitor.state")), nullptr, false); }
    unsigned long long stat(const char *name) const {
        const json s = saved();
        return s.is_object() && s.contains("stats") ? s["stats"].value(name, 0ULL) : 0ULL;
    }

    // The disk in `slot` of the enclosure `unique`, as `talvsas enum` shows it.
    int disk_in(const std::string &unique, int slot) {
        const json doc = cli_json({"enum"});
        for (const json &e : doc["enclosures"]) {
            if (e.value("unique", "") == unique && e["slots"][slot - 1].is_number()) return e["slots"][slot - 1];
        }
        return 0;
    }
    int id_of(const std::string &unique) {
        const json doc = cli_json({"list"});
        for (const json &e : doc["enclosures"]) {
            if (e.value("unique", "") == unique && e["id"].is_number()) return e["id"];
        }
        return -1;
    }
    std::string ses_node_of(const std::string &unique) {
        const json doc = cli_json({"expanders"});
        for (const json &e : doc["expanders"]) {
            if (e.value("sasAddress", "") == unique && e["devNode"].is_string()) return e["devNode"];
        }
        return "";
    }

    pid_t pid_ = -1;
};

constexpr const char kUnitA[] = "0x500e0ec000020000";  // the first unit of the example appliances

TEST_F(MonitorTest, PulledDiskThenInsertedOneRefreshEach) {
    build(source("examples/u15-dual-link.json"));
    const int disk = disk_in(kUnitA, 5);
    ASSERT_GT(disk, 0);
    start({"--interval", "86400"});
    const int id = id_of(kUnitA);  // the monitor's start-up sequence made the ID mapping
    ASSERT_GT(id, 0);
    const unsigned long long refreshes = stat("refreshes");
    EXPECT_EQ(refreshes, 1u) << "the first snapshot";
    sim({"pull", root(), "sas" + std::to_string(disk)});
    ASSERT_TRUE(wait_for([&] { return !printed("disk-removed").empty(); }));
    const std::vector<json> removed = printed("disk-removed");
    ASSERT_EQ(removed.size(), 1u);
    const json &e = removed[0];
    EXPECT_EQ(e["unique"], kUnitA);
    EXPECT_EQ(e["id"], id);
    const std::string name = e.value("name", "");
    EXPECT_EQ(name.substr(name.rfind('-')), "-" + std::to_string(id)) << name << ": the model and the ID";
    EXPECT_EQ(e["slot"], 5);
    EXPECT_EQ(e["disk"], "sas" + std::to_string(disk));
    EXPECT_EQ(e["version"], 2);
    EXPECT_EQ(stat("refreshes"), refreshes + 1) << "one refresh for the pull's burst";
    EXPECT_EQ(printed().size(), 1u) << "nothing else changed";

    sim({"insert", root(), "sas" + std::to_string(disk)});
    ASSERT_TRUE(wait_for([&] { return !printed("disk-added").empty(); }));
    const std::vector<json> added = printed("disk-added");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["slot"], 5);
    EXPECT_EQ(added[0]["disk"], "sas" + std::to_string(disk));
    EXPECT_EQ(stat("refreshes"), refreshes + 2);
    EXPECT_EQ(stop(), 0) << "SIGTERM ends it cleanly";
    struct stat st {};
    EXPECT_NE(::stat(path("/run/talvsas/monitor.sock").c_str(), &st), 0) << "the socket goes with it";

    // `talvsas events` shows what was raised, from the saved backlog.
    const json shown = cli_json({"events"});
    ASSERT_TRUE(shown.contains("events"));
    ASSERT_EQ(shown["events"].size(), 2u);
    EXPECT_EQ(shown["events"][0]["event"], "disk-removed");
    EXPECT_EQ(shown["events"][1]["event"], "disk-added");
}

// A 16-unit chain recabled: three units gone for others, a unit of another model (and what lies
// behind it) left out, a dual link made single.
json chain_topology(const std::vector<int> &units, int singleInto, int foreign) {
    json t = json::parse(talvtest::slurp(source("examples/u15-dual-link.json")));
    t["appliance"]["enclosure_max"] = 256;
    t["enclosures"] = json::array({t["enclosures"][0]});
    t["cables"] = json::array();
    std::string prev;
    for (int i : units) {
        const std::string name = "u" + std::to_string(i);
        char address[32];
        snprintf(address, sizeof address, "0x500e0ec0%08x", 0x100000 + i * 0x10000);
        json disks = json::array();
        for (int s = 1; s <= 12; ++s) disks.push_back({{"slot", s}, {"id", 100 + i * 12 + s}});
        t["enclosures"].push_back(
            {{"name", name}, {"model", i == foreign ? 2 : 6}, {"sas_address", address}, {"disks", disks}});
        if (prev.empty()) {
            t["cables"].push_back({{"from", "hba4 port 1"}, {"to", name + " port 1"}});
        } else {
            t["cables"].push_back({{"from", prev + " port 3"}, {"to", name + " port 1"}});
            if (i != singleInto) t["cables"].push_back({{"from", prev + " port 4"}, {"to", name + " port 2"}});
        }
        prev = name;
    }
    return t;
}

std::string unique_of(int i) {
    char address[32];
    snprintf(address, sizeof address, "0x500e0ec0%08x", 0x100000 + i * 0x10000);
    return address;
}

TEST_F(MonitorTest, RecablingBurstEndsInOneRefreshAndNamesEveryChangeOnce) {
    std::vector<int> before, after;
    for (int i = 0; i < 16; ++i) before.push_back(i);
    for (int i = 0; i < 9; ++i) after.push_back(i);
    for (int i = 16; i < 23; ++i) after.push_back(i);
    const std::string a = root() + "/../a.json", b = root() + "/../b.json";
    std::ofstream(a) << chain_topology(before, -1, -1).dump();
    std::ofstream(b) << chain_topology(after, 8, 19).dump();
    build(a);
    // Waits a hundredth of the shipped ones: the quiet period 150 ms. No poll runs during the test:
    // the simulator rewrites the tree in place, and a poll in the middle would read half of it.
    start({"--interval", "86400"}, {{"TALVSAS_TIME_SCALE", "0.01"}});
    const unsigned long long refreshes = stat("refreshes");
    build(b);
    size_t uevents = 0;
    for (std::istringstream in(talvtest::slurp(path("/run/talvsim/uevents"))); !in.eof();) {
        std::string line;
        std::getline(in, line);
        if (line.rfind("SEQNUM=", 0) == 0) ++uevents;
    }
    EXPECT_GE(uevents, 200u) << "the burst";
    ASSERT_TRUE(wait_for([&] { return stat("refreshes") > refreshes; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // three quiet periods more
    EXPECT_EQ(stat("refreshes"), refreshes + 1) << "exactly one refresh for " << uevents << " events";
    EXPECT_EQ(stat("refreshFailures"), 0u);

    std::map<std::string, std::set<std::string>> seen;
    std::set<std::string> keys;
    for (const json &e : printed()) {
        const std::string key = e.value("event", "") + " " + e.value("unique", "") + " " +
                                (e.contains("port") ? e["port"].dump() : "") +
                                (e.contains("slot") ? e["slot"].dump() : "");
        EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
        seen[e.value("event", "")].insert(e.value("unique", ""));
    }
    std::set<std::string> gone, came, left;
    for (int i = 9; i < 16; ++i) gone.insert(unique_of(i));
    for (int i = 16; i < 23; ++i) came.insert(unique_of(i));
    for (int i = 19; i < 23; ++i) left.insert(unique_of(i));
    EXPECT_EQ(seen["enclosure-removed"], gone);
    EXPECT_EQ(seen["enclosure-added"], came);
    // The unit of another model and everything behind it are left out.
    EXPECT_EQ(seen["enclosure-left-out"], left);
    // The link made single is bad at both its ends.
    EXPECT_EQ(seen["link-bad"], (std::set<std::string>{unique_of(7), unique_of(8)}));
    EXPECT_TRUE(seen["disk-removed"].empty()) << "disks that stayed keep their names";
    EXPECT_EQ(stop(), 0);
}

TEST_F(MonitorTest, OneOfTwoPathsUnpluggedAndPluggedBack) {
    build(source("examples/u08-multipath.json"));
    start({"--interval", "86400"});
    const int id = id_of(kUnitA);
    ASSERT_GT(id, 0);
    const json index = cli_json({"list"});
    sim({"cable", root(), "hba2 port 1", "unitA port 2", "--unplug"});
    ASSERT_TRUE(wait_for([&] { return !printed("path-lost").empty(); }));
    std::vector<json> lost;
    for (const json &e : printed("path-lost")) {
        if (e["unique"] == kUnitA) lost.push_back(e);
    }
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]["old"], 2);
    EXPECT_EQ(lost[0]["new"], 1);
    EXPECT_EQ(lost[0]["id"], id) << "the unit keeps its ID";
    EXPECT_EQ(id_of(kUnitA), id);
    EXPECT_TRUE(printed("enclosure-removed").empty());
    EXPECT_TRUE(printed("enclosure-left-out").empty());
    sim({"cable", root(), "unitA port 2", "hba2 port 1", "--plug"});
    ASSERT_TRUE(wait_for([&] { return !printed("path-restored").empty(); }));
    bool restored = false;
    for (const json &e : printed("path-restored")) restored = restored || (e["unique"] == kUnitA && e["id"] == id);
    EXPECT_TRUE(restored);
    EXPECT_EQ(id_of(kUnitA), id);
    EXPECT_EQ(cli_json({"list"})["enclosures"], index["enclosures"]) << "indexes and IDs as before";
    EXPECT_EQ(stop(), 0);
}

TEST_F(MonitorTest, FailedFanRaisedOnceAcrossPollsThenRecovered) {
    build(source("examples/u15-dual-link.json"));
    const std::string node = ses_node_of(kUnitA);
    ASSERT_FALSE(node.empty());
    // Polls every 50 ms.
    start({"--interval", "5"}, {{"TALVSAS_TIME_SCALE", "0.01"}});
    sim({"state", root(), node, "fan.1.status=0"});
    ASSERT_TRUE(wait_for([&] { return !printed("fan-failed").empty(); }));
    const unsigned long long polls = stat("polls");
    ASSERT_TRUE(wait_for([&] { return stat("polls") >= polls + 5; }));
    const std::vector<json> failed = printed("fan-failed");
    ASSERT_EQ(failed.size(), 1u) << "raised on the change, not once per poll";
    EXPECT_EQ(failed[0]["unique"], kUnitA);
    EXPECT_EQ(failed[0]["fan"], 1);
    EXPECT_EQ(failed[0]["new"], 0);
    sim({"state", root(), node, "fan.1.status=1"});
    ASSERT_TRUE(wait_for([&] { return !printed("fan-recovered").empty(); }));
    const unsigned long long later = stat("polls");
    ASSERT_TRUE(wait_for([&] { return stat("polls") >= later + 3; }));
    EXPECT_EQ(printed("fan-recovered").size(), 1u);
    EXPECT_EQ(printed("fan-failed").size(), 1u);
    EXPECT_EQ(stop(), 0);
}

TEST_F(MonitorTest, RestartRaisesOnlyWhatChangedWhileDown) {
    build(source("examples/u15-dual-link.json"));
    const int disk = disk_in(kUnitA, 2);
    start({"--interval", "86400"});
    sim({"pull", root(), "sas" + std::to_string(disk)});
    ASSERT_TRUE(wait_for([&] { return !printed("disk-removed").empty(); }));
    ASSERT_EQ(stop(), 0);
    start({"--interval", "86400"});  // the same chain: nothing to raise
    ASSERT_EQ(stop(), 0);
    EXPECT_EQ(printed().size(), 1u) << "the pull is not raised again";
    sim({"insert", root(), "sas" + std::to_string(disk)});  // while no monitor runs
    const talvtest::ProgramResult once = run_talvsas({"monitor", "--once"});
    EXPECT_EQ(once.status, 0) << once.err;
    const json e = json::parse(once.out, nullptr, false);
    ASSERT_TRUE(e.is_object()) << once.out;
    EXPECT_EQ(e["event"], "disk-added") << "--once prints what it raises";
    EXPECT_EQ(e["seq"], 2) << "numbered on from the saved state";
    EXPECT_EQ(run_talvsas({"monitor", "--once"}).out, "") << "and raises it once";
}

// Kills at random moments, most during refreshes (right after a change), alternating a disk out
// and in: every shared file stays whole and the disk's events alternate, none raised twice.
TEST_F(MonitorTest, KilledAtRandomMomentsRaisesNothingTwice) {
    const char *env = getenv("TALVTEST_MONITOR_KILLS");
    // 20 in the suite; TALVTEST_MONITOR_KILLS=50 (or more) by hand.
    const int kills = env != nullptr && atoi(env) > 0 ? atoi(env) : 20;
    build(source("examples/u15-dual-link.json"));
    const std::string disk = "sas" + std::to_string(disk_in(kUnitA, 3));
    ASSERT_NE(disk, "sas0");
    ASSERT_EQ(run_talvsas({"monitor", "--once"}).status, 0);
    std::mt19937 rng(7);
    bool out = false;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        start({"--interval", "86400"});
        sim({out ? "insert" : "pull", root(), disk});
        out = !out;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
        kill_hard();
        // Shared files: old or new, whole.
        for (const char *f : {"/run/talvsas/.encList", "/run/talvsas/.encSnapShot"}) {
            ENCLOSURE_LIST *list = nullptr;
            EXPECT_EQ(TALVEnclosureListGetFromFile(&list, f), 0) << f;
            TALVEnclosureListFree(list);
        }
        EXPECT_TRUE(talvmon::from_json(saved())) << "the monitor's state file is whole";
    }
    start({"--interval", "86400"});
    EXPECT_EQ(stop(), 0);
    // The disk's events over all the monitors: removed and added in turn, ending where the disk is.
    const json s = saved();
    std::string last;
    unsigned long long seq = 0;
    int count = 0;
    for (const json &e : s["backlog"]) {
        EXPECT_GT(e["seq"].get<unsigned long long>(), seq);
        seq = e["seq"];
        const std::string kind = e.value("event", "");
        if ((kind != "disk-removed" && kind != "disk-added") || e.value("disk", "") != disk) continue;
        ++count;
        EXPECT_NE(kind, last) << "raised twice, seq " << seq;
        last = kind;
    }
    EXPECT_GT(count, 0);
    EXPECT_EQ(last, out ? "disk-removed" : "disk-added") << "the last event says where the disk is";
    // The monitors killed while writing left no temporary file the next one did not clean up.
    if (DIR *d = opendir(path("/run/talvsas").c_str())) {
        while (struct dirent *de = readdir(d))
            EXPECT_NE(std::string(de->d_name).rfind("monitor.state.", 0), 0u) << de->d_name;
        closedir(d);
    }
}

TEST_F(MonitorTest, SubscriberThatNeverReadsIsDroppedAndCounted) {
    build(source("examples/u15-dual-link.json"));
    write_file("/etc/talvsas/monitor.conf", "subscriber_backlog=1024\n");
    const std::string node = ses_node_of(kUnitA);
    start({"--interval", "5"}, {{"TALVSAS_TIME_SCALE", "0.01"}});
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sock = path("/run/talvsas/monitor.sock");
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    const int rcv = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    ASSERT_TRUE(wait_for([&] { return stat("subscribers") == 1; }));
    // Fans fail and recover until the monitor has more for it than it keeps.
    std::string v = "1";
    for (int round = 0; round < 400 && stat("subscribersDropped") == 0; ++round) {
        v = round % 2 == 0 ? "0" : "1";
        sim({"state", root(), node, "fan.1.status=" + v, "fan.2.status=" + v, "fan.3.status=" + v,
             "power.1.status=" + v, "power.2.status=" + v});
        const size_t want = static_cast<size_t>(round + 1);
        ASSERT_TRUE(wait_for([&] { return printed("fan-failed").size() + printed("fan-recovered").size() >= want; }));
    }
    EXPECT_EQ(stat("subscribersDropped"), 1u);
    EXPECT_EQ(stat("subscribers"), 0u);
    // The monitor goes on: events, refreshes and polls.
    const unsigned long long refreshes = stat("refreshes"), polls = stat("polls");
    const size_t failedBefore = printed("fan-failed").size(), recoveredBefore = printed("fan-recovered").size();
    sim({"state", root(), node, std::string("fan.1.status=") + (v == "0" ? "1" : "0")});
    ASSERT_TRUE(wait_for([&] {
        return printed("fan-failed").size() + printed("fan-recovered").size() > failedBefore + recoveredBefore;
    }));
    ASSERT_TRUE(wait_for([&] { return stat("refreshes") > refreshes && stat("polls") > polls; }));
    ::close(fd);
    EXPECT_EQ(stop(), 0);
}

TEST_F(MonitorTest, HooksGetTheEventOneAtATimeAndFailuresAreCounted) {
    build(source("examples/u15-dual-link.json"));
    // The default limit of a hook (10 s) is 10 ms at the tests' time scale, which a shell on a busy
    // machine can need to start: the longest limit (3.6 s scaled) keeps this test about order and
    // counting.
    write_file("/etc/talvsas/monitor.conf", "hook_timeout=3600\n");
    const std::string seen = root() + "/../hook.seen";
    write_file("/etc/talvsas/event.d/10-record",
               "#!/bin/sh\necho \"$TALVSAS_EVENT $TALVSAS_ENCLOSURE $TALVSAS_SLOT $(cat)\" >> " + seen + "\n");
    write_file("/etc/talvsas/event.d/20-fails", "#!/bin/sh\nexit 3\n");
    write_file("/etc/talvsas/event.d/30-writable", "#!/bin/sh\necho never >> " + seen + "\n");
    chmod(path("/etc/talvsas/event.d/10-record").c_str(), 0755);
    chmod(path("/etc/talvsas/event.d/20-fails").c_str(), 0755);
    chmod(path("/etc/talvsas/event.d/30-writable").c_str(), 0777);
    const int disk = disk_in(kUnitA, 4);
    start({"--interval", "86400"});
    sim({"pull", root(), "sas" + std::to_string(disk)});
    ASSERT_TRUE(wait_for([&] { return stat("hookFailures") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string text = talvtest::slurp(seen);
    EXPECT_EQ(text.rfind(std::string("disk-removed ") + kUnitA + " 4 {", 0), 0u) << text;
    EXPECT_NE(text.find("\"disk\":\"sas" + std::to_string(disk) + "\""), std::string::npos) << "the event on stdin";
    EXPECT_EQ(text.find("never"), std::string::npos) << "a hook others may change does not run";
    EXPECT_EQ(stat("hookFailures"), 1u);
    EXPECT_EQ(stop(), 0);
}

TEST_F(MonitorTest, OnlyOneMonitorPerAppliance) {
    build(source("examples/u15-dual-link.json"));
    start({"--interval", "86400"});
    const talvtest::ProgramResult second = run_talvsas({"monitor", "--once"});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("another monitor runs"), std::string::npos) << second.err;
    struct stat st {};
    ASSERT_EQ(::stat(path("/run/talvsas/monitor.sock").c_str(), &st), 0);
    // Root and the talvsas group; root alone where there is no such group.
    EXPECT_EQ(st.st_mode & 0777, getgrnam("talvsas") != nullptr ? 0660u : 0600u);
    EXPECT_EQ(stop(), 0);
}

// SIGHUP reads the configuration again: a threshold lowered under the unit's temperature raises
// temperature-high at the next poll, and a shorter interval takes the place of the one read at
// start. The event's journal fields name it and its enclosure.
TEST_F(MonitorTest, HangUpReadsTheConfigurationAgain) {
    build(source("examples/u15-dual-link.json"));
    const std::string node = ses_node_of(kUnitA);
    ASSERT_FALSE(node.empty());
    sim({"state", root(), node, "temperature=61"});
    // A poll every 864 s at this scale: none but the first while the test runs.
    write_file("/etc/talvsas/monitor.conf", "interval=86400\ntemperature_high=90\n");
    start({}, {{"TALVSAS_TIME_SCALE", "0.01"}});
    const unsigned long long polls = stat("polls");
    EXPECT_TRUE(printed("temperature-high").empty()) << "61 is below 90";
    // Polls every 50 ms from now on, against 50.
    write_file("/etc/talvsas/monitor.conf", "interval=5\ntemperature_high=50\n");
    kill(pid_, SIGHUP);
    ASSERT_TRUE(wait_for([&] { return !printed("temperature-high").empty(); }));
    ASSERT_TRUE(wait_for([&] { return stat("polls") >= polls + 3; })) << "the new interval";
    const std::vector<json> high = printed("temperature-high");
    ASSERT_EQ(high.size(), 1u) << "raised on the change, not once per poll";
    EXPECT_EQ(high[0]["unique"], kUnitA);
    EXPECT_EQ(high[0]["new"], 61);
    const std::vector<std::string> fields = talvmon::journal_fields(high[0]);
    EXPECT_NE(std::find(fields.begin(), fields.end(), "TALVSAS_EVENT=temperature-high"), fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(), std::string("TALVSAS_ENCLOSURE=") + kUnitA), fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(),
                        std::string("MESSAGE_ID=") + talvmon::message_id_of("temperature-high")),
              fields.end());
    EXPECT_NE(std::find(fields.begin(), fields.end(), "PRIORITY=" + std::to_string(LOG_WARNING)), fields.end());
    // Back above the unit's temperature: temperature-normal, once.
    write_file("/etc/talvsas/monitor.conf", "interval=5\ntemperature_high=90\n");
    kill(pid_, SIGHUP);
    ASSERT_TRUE(wait_for([&] { return !printed("temperature-normal").empty(); }));
    const unsigned long long later = stat("polls");
    ASSERT_TRUE(wait_for([&] { return stat("polls") >= later + 3; }));
    EXPECT_EQ(printed("temperature-normal").size(), 1u);
    EXPECT_EQ(printed("temperature-high").size(), 1u);
    EXPECT_TRUE(connects()) << "SIGHUP does not stop it";
    EXPECT_EQ(stop(), 0);
}

}  // namespace
