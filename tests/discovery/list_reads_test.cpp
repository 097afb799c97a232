// What one `talvsas list`, `disk DEV` and `disk all` read of the appliance, counted under strace:
// `list` opens no file twice (but the few named below) at a cost per enclosure that stays flat as
// the chain grows; `disk DEV` reads as much on a long chain as on a short one; `disk all` grows
// with the number of disks, not with their depth in the chain. Counts, not timings.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

constexpr const char *kStrace = "/usr/bin/strace";

// Files that one `list` opens more than once by design, with the most opens each may take:
// - the appliance's settings, once per question asked of them: the platform's multipath
//   capability (discovery), the enumeration limit (ordering), and the multipath capability again
//   by the CLI itself for its table (a call of its own, outside the library's);
// - the virtual appliance's fault knobs (which a real appliance does not have) are consulted at
//   every stand-in call without a device file of its own.
// The hardware version is read once: discovery and the ordering behind it share one call.
struct Allowed {
    const char *suffix;  // of the file's kernel path
    int most;            // 0: any number
};
const Allowed kAllowed[] = {
    {"/etc.defaults/talvinfo.conf", 3},
    {"/dev/talvsim.faults", 0},
};

// Folders that one `list` opens twice by design, each listed by two callers of their own: the SAS
// host class by the CLI's check for adapters before the verb runs (a library call of its own) and
// by the enumeration; the SAS expander class by the enclosure-services stand-in's expander listing
// (a platform call) and by the enumeration's check for expanders deeper than sysfs can show.
const Allowed kAllowedFolders[] = {
    {"/sys/class/sas_host", 2},
    {"/sys/class/sas_expander", 2},
};

const Allowed *allowance(const std::string &file, std::span<const Allowed> allowed = kAllowed) {
    for (const Allowed &a : allowed) {
        const std::string suffix = a.suffix;
        if (file.size() >= suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return &a;
        }
    }
    return nullptr;
}

// The path calls one run made below the root, in kernel form.
struct Reads {
    std::map<std::string, int> opens;    // opened file (the file reached when the open succeeded)
    std::map<std::string, int> folders;  // opened folder, likewise
    int openCount = 0;                   // file open attempts, failed ones included
    int folderCount = 0;                 // folders opened to be listed or walked below
    int statCount = 0;
    int readlinkCount = 0;  // links read below the root (readlink and readlinkat)
};

// The text of a quoted strace string starting at `pos` (at the opening quote); `pos` moves past it.
std::string quoted(const std::string &line, size_t *pos) {
    std::string out;
    size_t i = *pos + 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    *pos = i + 1;
    return out;
}

// The path strace shows for a descriptor ("5</tmp/x/sys>" gives "/tmp/x/sys"), or "".
std::string decorated(const std::string &text) {
    size_t lt = text.find('<');
    size_t gt = text.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) return "";
    return text.substr(lt + 1, gt - lt - 1);
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Parses `strace -f -y` output: opens and stats whose path lies under `root`.
Reads parse_trace(const std::string &trace_file, const std::string &root, const std::string &cwd) {
    Reads r;
    std::ifstream in(trace_file);
    std::string line;
    const std::string under = root + "/";
    while (std::getline(in, line)) {
        if (line.find("resumed>") != std::string::npos) continue;  // the first half named the path
        size_t paren = line.find('(');
        if (paren == std::string::npos) continue;
        size_t name_start = line.rfind(' ', paren);
        std::string call = line.substr(name_start == std::string::npos ? 0 : name_start + 1,
                                       paren - (name_start == std::string::npos ? 0 : name_start + 1));
        const bool at = call == "openat" || call == "newfstatat";
        const bool open = call == "openat" || call == "open";
        if (call == "readlink" || call == "readlinkat") {
            // readlinkat(3</root/sys/block>, "sas5", ...) or readlink("/root/sys/...", ...)
            const std::string first = line.substr(paren + 1, line.find(',', paren) - paren - 1);
            if (starts_with(call == "readlink" ? first.substr(first.find('"') + 1) : decorated(first), under))
                ++r.readlinkCount;
            continue;
        }
        if (!at && call != "open" && call != "stat") continue;
        size_t pos = paren + 1;
        std::string base = cwd;
        if (at) {
            size_t comma = line.find(',', pos);
            std::string dirfd = line.substr(pos, comma - pos);
            std::string dir = decorated(dirfd);
            if (!starts_with(dirfd, "AT_FDCWD")) base = dir;
            pos = comma + 2;
        }
        if (pos >= line.size() || line[pos] != '"') continue;
        std::string path = quoted(line, &pos);
        if (path.empty()) continue;  // a descriptor's own status (AT_EMPTY_PATH)
        std::string full = path[0] == '/' ? path : base + "/" + path;
        if (!starts_with(full, under)) continue;
        if (!open) {
            ++r.statCount;
            continue;
        }
        // A successful open names the file or folder it reached: aliases of one count as one.
        size_t eq = line.rfind(") = ");
        std::string reached = eq != std::string::npos ? decorated(line.substr(eq + 4)) : "";
        if (starts_with(reached, under)) full = reached;
        if (line.find("O_DIRECTORY") != std::string::npos) {
            ++r.folderCount;
            ++r.folders[full.substr(root.size())];
            continue;
        }
        ++r.openCount;
        ++r.opens[full.substr(root.size())];
    }
    return r;
}

class ListReadsTest : public talvtest::RootedTest {
protected:
    // One run of the CLI with `args` behind "--root ROOT", under strace.
    Reads trace(const std::vector<std::string> &args) {
        const std::string trace = root() + ".trace";
        std::vector<std::string> argv = {"-f",
                                         "--seccomp-bpf",
                                         "-y",
                                         "-qq",
                                         "-e",
                                         "trace=openat,open,stat,newfstatat,readlink,readlinkat",
                                         "-o",
                                         trace,
                                         talvtest::program_path("talvsas"),
                                         "--root",
                                         root()};
        argv.insert(argv.end(), args.begin(), args.end());
        // A leak check cannot run in a traced process; the sanitizer build checks leaks elsewhere.
        talvtest::ProgramResult r = talvtest::run_program(kStrace, argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.status, 0) << r.err;
        char cwd[4096];
        Reads reads = parse_trace(trace, root(), getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/");
        ::unlink(trace.c_str());
        return reads;
    }

    // One `talvsas list` on a chain of `units` expansion units, under strace.
    Reads trace_list(int units) {
        talvtest::build_appliance(talvtest::dual_link_chain(units), root());
        const std::string trace = root() + ".trace";
        talvtest::ProgramResult r = talvtest::run_program(
            kStrace,
            {"-f", "-y", "-qq", "-e", "trace=openat,open,stat,newfstatat", "-o", trace,
             talvtest::program_path("talvsas"), "--root", root(), "list"},
            // A leak check cannot run in a traced process; the sanitizer build checks leaks elsewhere.
            {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("walk stopped by a bad link: no"), std::string::npos) << r.out;
        char cwd[4096];
        Reads reads = parse_trace(trace, root(), getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/");
        ::unlink(trace.c_str());
        // The trace saw the run: every slot of every unit was read.
        EXPECT_GT(reads.openCount, 12 * units);
        return reads;
    }
};

TEST_F(ListReadsTest, OpensNoFileTwiceAndAFlatCountPerEnclosure) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    const Reads four = trace_list(4);
    const Reads sixteen = trace_list(16);

    for (const Reads *reads : {&four, &sixteen}) {
        SCOPED_TRACE(reads == &four ? "4 units" : "16 units");
        for (const auto &[file, count] : reads->opens) {
            const Allowed *a = allowance(file);
            if (a == nullptr) {
                EXPECT_EQ(count, 1) << file;
            } else if (a->most > 0) {
                EXPECT_LE(count, a->most) << file;
            }
        }
    }
    // The files read once per call are read as often on a long chain as on a short one.
    for (const char *file : {"/proc/sys/kernel/talv_hw_version", "/etc.defaults/talvinfo.conf"}) {
        SCOPED_TRACE(file);
        EXPECT_GE(four.opens.count(file), 1u);
        EXPECT_EQ(sixteen.opens.count(file) != 0 ? sixteen.opens.at(file) : 0,
                  four.opens.count(file) != 0 ? four.opens.at(file) : 0);
    }
    // Linear cost with a fixed part for the head gives at most four times the calls for four
    // times the units; anything that grows with the square of the chain gives more.
    EXPECT_LE(sixteen.openCount, 4 * four.openCount) << "file opens: " << four.openCount << " at 4 units";
    EXPECT_LE(sixteen.folderCount, 4 * four.folderCount) << "folders: " << four.folderCount << " at 4 units";
    EXPECT_LE(sixteen.statCount, 4 * four.statCount) << "stats: " << four.statCount << " at 4 units";
}

// What `disk DEV` (a disk in the last unit) and `disk all` read on a chain of `units` units whose
// list is published, as the monitor keeps it.
struct DiskReads {
    Reads one;
    Reads all;
};

TEST_F(ListReadsTest, DisksAreAnsweredFromTheirOwnPathsAtAnyLengthOfChain) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    auto disk_reads = [&](int units) {
        talvsim::BuildResult built = talvtest::build_appliance(talvtest::dual_link_chain(units), root());
        EXPECT_EQ(TALVEnclosureListCacheUpdate(), 0);
        auto disk = built.disks.find("unit" + std::to_string(units - 1) + " slot 5");
        if (disk == built.disks.end() || disk->second.empty()) {
            ADD_FAILURE() << "no disk in slot 5 of the last unit";
            return DiskReads{};
        }
        return DiskReads{trace({"disk", disk->second.front()}), trace({"disk", "all"})};
    };
    const DiskReads four = disk_reads(4);
    const DiskReads sixtyFour = disk_reads(64);

    // One disk: as many reads of each kind on a chain of 64 units as on one of 4. The trace saw
    // the lookup: the disk's link and its device link were read.
    EXPECT_GE(four.one.readlinkCount, 2);
    EXPECT_GT(four.one.openCount, 0);
    struct Count {
        const char *what;
        int Reads::*count;
    };
    const Count counts[] = {{"file opens", &Reads::openCount},
                            {"folders", &Reads::folderCount},
                            {"stats", &Reads::statCount},
                            {"links read", &Reads::readlinkCount}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sixtyFour.one.*c.count, four.one.*c.count) << "at 4 units: " << four.one.*c.count;
    }
    // No ID mapping has been made: the published list's IDs do not make the lookup wait for one
    // (a wait reads the mapping file again and again).
    for (const DiskReads *r : {&four, &sixtyFour}) {
        auto mapping = r->one.opens.find("/run/talvsas/sas_enclosure_id_mapping");
        EXPECT_LE(mapping != r->one.opens.end() ? mapping->second : 0, 2);
    }

    // Every disk: 72 disks at 4 units, 792 at 64, eleven times the disks. A read per disk whose
    // cost grows with the disk's place in the chain (a link resolved one component at a time)
    // gives far more; so does anything that grows with the square of the chain.
    EXPECT_GT(four.all.readlinkCount, 72);
    EXPECT_LE(sixtyFour.all.readlinkCount, 12 * four.all.readlinkCount)
        << "links read: " << four.all.readlinkCount << " at 4 units";
    for (const Count &c : counts) {
        SCOPED_TRACE(std::string("disk all: ") + c.what);
        EXPECT_LE(sixtyFour.all.*c.count, 16 * four.all.*c.count) << "at 4 units: " << four.all.*c.count;
    }
}

}  // namespace

// At 64 units one `list` opens each file and each folder once (but those named above), whatever
// its place in the chain: the disks below an expander or a host adapter come from /sys/block
// (listed once, each link read once), the expander's folder is opened once to read their
// addresses, the adapter's once for its disks and phys, and the enclosure-services stand-in
// finds the expanders' nodes from the generic devices' class. The opens stay within the bound
// they have.
TEST_F(ListReadsTest, OpensAtSixtyFourUnits) {
    ASSERT_EQ(access(kStrace, X_OK), 0) << kStrace << " is missing (make test installs it)";
    const Reads reads = trace_list(64);
    int repeats = 0;
    for (const auto &[file, count] : reads.opens) {
        const Allowed *a = allowance(file);
        if (a == nullptr) {
            EXPECT_EQ(count, 1) << file;
        } else if (a->most > 0) {
            EXPECT_LE(count, a->most) << file;
        }
    }
    for (const auto &[folder, count] : reads.folders) {
        const Allowed *a = allowance(folder, kAllowedFolders);
        EXPECT_LE(count, a != nullptr ? a->most : 1) << folder;
        repeats += count - 1;
    }
    EXPECT_LE(reads.openCount + reads.folderCount, 1500)
        << "file opens: " << reads.openCount << ", folders: " << reads.folderCount;
    std::printf("list at 64 units: %d opens, %d of them folders, %d folders opened again\n",
                reads.openCount + reads.folderCount, reads.folderCount, repeats);
}
