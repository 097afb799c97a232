// talvsas sn under strace: how many programs one run starts and how many cache rebuilds it makes,
// on a short chain and on one long enough that the enclosure-services nodes pass sg999. Counts,
// not timings.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "appliances.h"
#include "state_paths.h"
#include "talvtest.h"

namespace {

constexpr const char *kStrace = "/usr/bin/strace";

// What one traced run did.
struct Trace {
    talvtest::ProgramResult result;
    int programs = 0;  // programs started (successful execve), the CLI itself included
    int rebuilds = 0;  // serial number cache rebuilds (each takes the rebuild lock once)
};

class SnCli : public talvtest::RootedTest {
protected:
    void SetUp() override {
        // A long chain is thousands of files and every cached number a synced replace: on a memory
        // file system they cost nothing (the calls are made all the same).
        if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        RootedTest::SetUp();
    }
    void build(int units) {
        built_ = talvtest::build_appliance(talvtest::dual_link_chain(units), root());
        units_ = units;
    }

    Trace traced_sn(const std::vector<std::string> &args) {
        const std::string file = root() + ".trace";
        std::vector<std::string> argv = {"-f",
                                         "--seccomp-bpf",
                                         "-qq",
                                         "-e",
                                         "trace=execve,openat",
                                         "-o",
                                         file,
                                         talvtest::program_path("talvsas"),
                                         "--root",
                                         root()};
        argv.insert(argv.end(), args.begin(), args.end());
        Trace t;
        // A leak check cannot run in a traced process; the sanitizer build checks leaks elsewhere.
        t.result = talvtest::run_program(kStrace, argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        std::ifstream in(file);
        const std::string lock = path(TALV_PATH_SN_CACHE_LOCK);
        for (std::string line; std::getline(in, line);) {
            const bool ok = line.find(" = -1 ") == std::string::npos;
            if (line.find("execve(") != std::string::npos && ok) ++t.programs;
            if (line.find("openat(") != std::string::npos && line.find("\"" + lock + "\"") != std::string::npos && ok)
                ++t.rebuilds;
        }
        ::unlink(file.c_str());
        return t;
    }

    // The units of a `--json sn` document with both their numbers.
    static int complete_units(const std::string &out) {
        nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
        if (!doc.is_object()) return -1;
        int n = 0;
        for (const auto &u : doc["enclosures"]) {
            if (u["chassisSn"].is_string() && u["moduleSn"].is_string()) ++n;
        }
        return n;
    }

    std::string node(int unit) const { return "/dev/" + built_.ses_nodes.at("unit" + std::to_string(unit) + ".1")[0]; }

    talvsim::BuildResult built_;
    int units_ = 0;
};

TEST_F(SnCli, OneRebuildAtMostAndOneProgramPerUnit) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    build(4);
    struct Case {
        const char *desc;
        std::vector<std::string> args;
        bool dropCache;  // no cache file before the run
        int unreadable;  // unit whose module number cannot be read, -1 none
        int status;
        int rebuilds;
        int programs;       // the CLI, then the reader program per module number read
        int completeUnits;  // units shown with both numbers
    };
    // A module number that cannot be read is tried 11 times: 11 starts of the reader.
    const Case cases[] = {
        {"no cache: one rebuild", {"--json", "sn"}, true, -1, 0, 1, 1 + 4, 4},
        {"a cache that holds every unit: none", {"--json", "sn"}, false, -1, 0, 0, 1, 4},
        {"--refresh: one rebuild", {"--json", "sn", "--refresh"}, false, -1, 0, 1, 1 + 4, 4},
        {"a unit that cannot be read: left out, one rebuild", {"--json", "sn"}, true, 2, 1, 1, 1 + 3 + 11, 3},
        {"the cache lacks it: one rebuild again, not one per lookup", {"--json", "sn"}, false, 2, 1, 1, 1 + 3 + 11, 3},
        {"--refresh with a unit that cannot be read: still one",
         {"--json", "sn", "--refresh"},
         false,
         2,
         1,
         1,
         1 + 3 + 11,
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        if (c.dropCache) ::unlink(path(TALV_PATH_SN_CACHE).c_str());
        // The case's unit reads an empty serial number (the first vpd.sn line counts).
        const std::string state = c.unreadable >= 0 ? read_file(node(c.unreadable)) : "";
        if (c.unreadable >= 0) write_file(node(c.unreadable), "vpd.sn=\n" + state);
        clear_log();
        const Trace t = traced_sn(c.args);
        if (c.unreadable >= 0) write_file(node(c.unreadable), state);
        EXPECT_EQ(t.result.status, c.status) << t.result.err;
        EXPECT_EQ(t.rebuilds, c.rebuilds);
        EXPECT_EQ(t.programs, c.programs);
        EXPECT_EQ(complete_units(t.result.out), c.completeUnits) << t.result.out;
        EXPECT_EQ(log_contains("Fail to set module sn to cache"), c.unreadable >= 0 && c.rebuilds > 0) << log_text();
    }
}

TEST_F(SnCli, EveryUnitOfALongChain) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    constexpr int kUnits = 80;
    build(kUnits);
    // The chain is long enough that the enclosure-services nodes pass sg999.
    int highest = 0;
    for (const auto &[expander, nodes] : built_.ses_nodes) {
        for (const std::string &n : nodes) highest = std::max(highest, atoi(n.c_str() + 2));
    }
    ASSERT_GE(highest, 1000);
    const Trace t = traced_sn({"--json", "sn"});
    EXPECT_EQ(t.result.status, 0) << t.result.err;
    EXPECT_EQ(t.rebuilds, 1);
    EXPECT_EQ(t.programs, 1 + kUnits);
    EXPECT_EQ(complete_units(t.result.out), kUnits) << t.result.out;
}

}  // namespace
