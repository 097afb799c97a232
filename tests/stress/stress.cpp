// talvsas-stress: sustained concurrency under random I/O faults. Several processes share one
// virtual multipath appliance and, for a bounded time, mix index record changes, ID mapping
// rebuilds, list cache publications and reads, snapshot requests and serial number rebuilds, each
// call made with the I/O fault seam failing open, write, fsync, rename, flock and unlink at random.
// Afterwards, once one unfaulted call of each writer has run, the program checks that the two
// record copies agree, that the faulty map matches the recorded indexes, that every read any
// worker made saw a whole state, that no temporary file is left in the state folders, that no
// worker leaked a descriptor, and that no call reported success over a fault it did not absorb.
// With kills, workers also die in the middle of their calls (SIGKILL from the parent at random
// moments, or an _exit at a random counted I/O call) and a fresh worker takes each one's place:
// the others' reads must still see whole states, and the next writers must clean up after the
// dead (no temporary file, no lock left held).
//
//   talvsas-stress [--seconds S] [--processes N] [--seed N] [--fault-per-mille N]
//                  [--kills N] [--crash-per-mille N]
//                  [--time-scale F] [--topology FILE] [--keep] [--verbose]
//
// Exit status 0 when every check passed, 1 on a finding, 2 when the run could not be set up.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io_fault.h"
#include "state_paths.h"
#include "stress.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvsim.h"

namespace stress {

// The table is indexed by the kind number, so its order must follow the kind constants. A number
// outside 0 to kKinds - 1 gives "?", which main relies on when a report line carries a kind it
// does not know.
const char *kind_name(int kind) {
    static const char *const names[kKinds] = {
        "record add",   "record remove", "record lookup",  "record read", "ID mapping",    "mapping read",
        "cache update", "cache get",     "saved list get", "serialized",  "snapshot ctrl", "snapshot update",
        "snapshot get", "sn update",     "sn get",         "sn read",     "record check",
    };
    return kind >= 0 && kind < kKinds ? names[kind] : "?";
}

// A missing file and an empty one both give an empty string; a caller that must tell them apart
// passes `present`. Binary mode keeps the bytes exact, since the mapping and serial number files
// are later compared whole.
std::string slurp(const std::string &path, bool *present) {
    std::ifstream in(path, std::ios::binary);
    if (present != nullptr) *present = static_cast<bool>(in);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads INI-like text leniently: lines before the first header and lines without '=' are dropped,
// a repeated header adds to its earlier section, and a repeated key keeps the last value. Two
// copies that differ only in quoting or blank lines therefore parse as equal.
Sections parse_sections(const std::string &text) {
    Sections out;
    std::string current;
    bool inSection = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Creates the entry even when no key follows, so that an empty section stays visible
            // and record_problem can report it as having no index.
            out[current];
            inSection = true;
        } else if (const size_t eq = line.find('='); eq != std::string::npos && inSection) {
            // The split is at the first '=', so a value may hold more of them: a="x=y" gives the
            // key a and the value x=y. Blanks around the '=' are not trimmed.
            std::string value = line.substr(eq + 1);
            // The length test keeps a value that is a single quote character from being taken as
            // both the opening and the closing quote.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            out[current][line.substr(0, eq)] = value;
        }
    }
    return out;
}

// Lower case, no prefix and no padding: 0x500a becomes "500a". Record section names are compared
// with this text, so the format has to stay the one used in the record files.
std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

namespace {

// Compares the section name as text instead of parsing it, so a name with a prefix, padding or
// capitals belongs to no unit and gives null.
const Unit *unit_of(const Reference &ref, const std::string &section) {
    for (const Unit &u : ref.units) {
        if (hex(u.unique) == section) return &u;
    }
    return nullptr;
}

}  // namespace

// Judges one parsed record copy on its own and returns the first problem, or an empty string.
// Units or names that are absent are accepted, because removals are part of the mix; only foreign
// sections, keys and values are refused. check_end_state adds the test for completeness.
std::string record_problem(const Reference &ref, const Sections &copy) {
    for (const auto &[name, keys] : copy) {
        if (name == "Faulty_Section") {
            auto m = keys.find("faulty_map");
            if (m == keys.end()) return "the faulty section has no map";
            // The map has one character for each index from 0 to encMax, so an encMax of 4 needs
            // five characters. Position 0 must stay '0', and the length is tested first so that
            // looking at that position is meaningful.
            if (static_cast<int>(m->second.size()) != ref.encMax + 1) return "the faulty map has the wrong length";
            if (m->second.find_first_not_of("012") != std::string::npos || m->second[0] != '0')
                return "the faulty map holds foreign characters";
            continue;
        }
        const Unit *u = unit_of(ref, name);
        if (u == nullptr) return "a section of no unit: " + name;
        for (const auto &[key, value] : keys) {
            if (key == "enclosure_index") {
                if (value != std::to_string(u->index)) return name + " holds index " + value;
            } else {
                auto want = u->nameKeys.find(key);
                if (want == u->nameKeys.end() || want->second != value) return name + " holds " + key + "=" + value;
            }
        }
        // A section may lack some of its names but not its index.
        if (keys.count("enclosure_index") == 0) return name + " has no index";
    }
    return "";
}

// Cross-checks the faulty map against the indexes held by the other sections. With encMax 4 and
// indexes 1 and 3 taken, "02120" passes: '2' stands exactly at 1 and 3, and the '1' at 2 lies
// below a taken index. With 1 and 2 taken, "02210" fails, as nothing above the '1' at 3 is taken.
std::string map_problem(const Reference &ref, const Sections &copy) {
    std::set<int> taken;
    for (const auto &[name, keys] : copy) {
        auto idx = keys.find("enclosure_index");
        if (name != "Faulty_Section" && idx != keys.end()) taken.insert(atoi(idx->second.c_str()));
    }
    auto faulty = copy.find("Faulty_Section");
    // A copy without a map is accepted only while no section holds an index, as in a record nobody
    // has written to yet.
    if (faulty == copy.end() || faulty->second.count("faulty_map") == 0) {
        return taken.empty() ? "" : "units are recorded without a faulty map";
    }
    const std::string map = faulty->second.at("faulty_map");
    if (static_cast<int>(map.size()) != ref.encMax + 1) return "the faulty map " + map + " has the wrong length";
    for (int i = 1; i <= ref.encMax; ++i) {
        const char c = map[static_cast<size_t>(i)];
        if ((c == '2') != (taken.count(i) != 0))
            return "the faulty map " + map + " does not match the recorded indexes";
        // The search may start at i itself, because that position holds '1'; a hit is therefore at
        // a higher index.
        if (c == '1' && map.find('2', static_cast<size_t>(i)) == std::string::npos)
            return "the faulty map " + map + " keeps a hole above every taken index";
    }
    return "";
}

// Turns a list into text made of contents only, no addresses, so that lists read at different
// times or by different processes can be compared as strings. set_up makes the reference with it
// and check_end_state compares against that, so a field added here becomes part of what counts as
// the same list.
std::string list_text(const ENCLOSURE_LIST *list) {
    if (list == nullptr) return "(empty)";
    std::ostringstream s;
    s << "notReady=" << list->notReady << " serialized=" << list->isSerialized << "\n";
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *r = n->info;
        if (r == nullptr) {
            s << "-\n";
            continue;
        }
        s << hex(r->unique) << " model=" << r->modelId << " internal=" << r->isInternal << " role=" << r->multipathRole
          << " paths=" << r->pathCount << " disks=";
        // The count and the array are tested separately: a null array prints as no entries even
        // when its count is above zero. The caches and wide ports below are treated alike.
        for (int i = 0; i < r->diskMax && r->diskIds != nullptr; ++i) s << r->diskIds[i] << ",";
        s << " caches=";
        for (int i = 0; i < r->cacheMax && r->cacheIds != nullptr; ++i) s << r->cacheIds[i] << ",";
        s << " ports=";
        for (int i = 0; i < r->widePortNumber && r->widePorts != nullptr; ++i) {
            const WIDE_PORT_INFO &p = r->widePorts[i];
            s << hex(p.targetUnique) << "/" << p.targetPhyUsage << "/" << p.encPortType << "/" << p.isValid << ",";
        }
        s << " expanders=";
        for (const EXPANDER_INFO *e = r->expanderInfoList; e != nullptr; e = e->next)
            s << e->name << "/" << e->devNode << "/" << e->isMaster << ",";
        // The ID starts at -1 and the call's result is not looked at, so a lookup that leaves it
        // unset still gives a fixed text that differs from a real ID.
        if (r->isSerialized != 0) {
            int id = -1;
            TALVEnclosureIdGet(r, &id);
            s << " id=" << id;
        }
        s << "\n";
    }
    return s.str();
}

// Gives the texts a read of each kind may legally produce; main hashes them and looks up the
// digests in the workers' reports. Kinds under default allow none, so a read reported for one of
// them becomes a finding. A new kind that reports reads needs a case here.
std::vector<std::string> expected_reads(const Reference &ref, int kind) {
    switch (kind) {
    case kCacheGet:
    case kSavedListGet:
    case kSnapshotGet:
        // A published list, whole: never a file the reader rejects and answers by enumerating
        // afresh.
    case kSerializedGet:
        return {ref.serializedList};
    case kMappingRead:
        return {ref.mapping};
    case kSnRead:
        return {ref.snCache};
    // The record changes during the run, so there is no fixed content to compare with; a single
    // agreed word is the one accepted result.
    case kRecordRead:
        return {"whole"};
    // The index of any of the reference units is accepted, since the report line carries only the
    // kind and not which unit was asked for.
    case kRecordLookup: {
        std::vector<std::string> out;
        for (const Unit &u : ref.units) out.push_back("index " + std::to_string(u.index));
        return out;
    }
    case kSnGet: {
        std::vector<std::string> out;
        for (const Unit &u : ref.units) {
            out.push_back("sn " + u.chassisSn);
            out.push_back("sn " + u.moduleSn);
        }
        return out;
    }
    default:
        return {};
    }
}

}  // namespace stress

using namespace stress;

namespace {

// The monotonic clock does not jump when the wall clock is set, and it is the same for all
// processes of the system, so the deadline handed to forked workers means the same moment there.
std::uint64_t now_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Digests made here are compared with the ones in the worker reports, so both sides must hash in
// the same way. The unsigned product wraps by definition, and the loop variable is unsigned so
// that bytes above 127 are not sign-extended.
unsigned long long fnv(const std::string &s) {
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

void usage(FILE *to) {
    fprintf(to,
            "usage: talvsas-stress [--seconds S] [--processes N] [--seed N] [--fault-per-mille N]\n"
            "                      [--kills N] [--crash-per-mille N]\n"
            "                      [--time-scale F] [--topology FILE] [--keep] [--verbose]\n"
            "  --seconds S          how long the workers run (default 3)\n"
            "  --processes N        worker processes (default 8)\n"
            "  --seed N             seed of the operation mix and the fault draws (default: from the clock)\n"
            "  --fault-per-mille N  odds of each counted I/O call failing, per mille (default 20)\n"
            "  --kills N            SIGKILLs per second sent to random workers at random moments, each\n"
            "                       dead worker replaced by a fresh one (default 0)\n"
            "  --crash-per-mille N  odds of a worker ending (_exit) at each counted I/O call, before the\n"
            "                       call is made, as a crash at that step; replaced likewise (default 0)\n"
            "  --time-scale F       TALVSAS_TIME_SCALE of the run (default 0.01)\n"
            "  --topology FILE      the appliance (default: the multipath example)\n"
            "  --keep               keep the work folder (root, log, reports) also when the run passes\n"
            "  --verbose            print every finding and unexpected read in full\n");
}

// Defaults that need computing are filled in first and then overwritten by the arguments; an
// option given twice keeps its last value. False means the message has already been printed and
// main should return 2, while --help leaves the process from inside with status 0.
bool parse_options(int argc, char **argv, Options &o) {
    o.topology = std::string(TALV_SOURCE_DIR) + "/examples/u08-multipath.json";
    // The process number is mixed in above the low bits of the clock, so that two runs started in
    // the same second still get different seeds.
    o.seed = static_cast<unsigned long long>(time(nullptr)) ^ (static_cast<unsigned long long>(getpid()) << 20);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument by moving the outer loop's index, so the loop does not see it
        // again as an option. Whatever follows is taken, even when it begins with dashes.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "talvsas-stress: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        // The whole argument has to be a number within the inclusive limits: "3x" is refused
        // because parsing stops before the end, and an empty argument because nothing was parsed.
        auto number = [&](const char *name, double lo, double hi, double &out) {
            const char *v = value(name);
            if (v == nullptr) return false;
            char *end = nullptr;
            errno = 0;
            out = strtod(v, &end);
            if (end == v || *end != '\0' || errno != 0 || out < lo || out > hi) {
                fprintf(stderr, "talvsas-stress: %s %s: not a number from %g to %g\n", name, v, lo, hi);
                return false;
            }
            return true;
        };
        double d = 0;
        if (a == "--seconds") {
            if (!number("--seconds", 0.1, 86400, d)) return false;
            o.seconds = d;
        } else if (a == "--processes") {
            if (!number("--processes", 1, 64, d)) return false;
            // A fraction is cut off, so 2.9 starts 2 workers; the lower limit of 1 keeps the
            // result from becoming zero. The per-mille options are cut the same way.
            o.processes = static_cast<int>(d);
        } else if (a == "--seed") {
            const char *v = value("--seed");
            if (v == nullptr) return false;
            char *end = nullptr;
            errno = 0;
            // Parsed as an integer and not through number(), because a double cannot hold every
            // 64-bit seed exactly and a replay needs the very same one. Base 0 also accepts 0x and
            // octal forms.
            o.seed = strtoull(v, &end, 0);
            if (end == v || *end != '\0' || errno != 0) {
                fprintf(stderr, "talvsas-stress: --seed %s: not a number\n", v);
                return false;
            }
        } else if (a == "--fault-per-mille") {
            if (!number("--fault-per-mille", 0, 1000, d)) return false;
            o.faultPerMille = static_cast<int>(d);
        } else if (a == "--kills") {
            if (!number("--kills", 0, 1000, d)) return false;
            o.killsPerSecond = d;
        } else if (a == "--crash-per-mille") {
            if (!number("--crash-per-mille", 0, 1000, d)) return false;
            o.crashPerMille = static_cast<int>(d);
        } else if (a == "--time-scale") {
            if (!number("--time-scale", 0, 10, d)) return false;
            o.timeScale = d;
        } else if (a == "--topology") {
            const char *v = value("--topology");
            if (v == nullptr) return false;
            o.topology = v;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        } else {
            fprintf(stderr, "talvsas-stress: unknown option %s\n", a.c_str());
            usage(stderr);
            return false;
        }
    }
    return true;
}

// A folder for the run: on a memory file system when there is one (the writers sync often).
std::string make_work_folder() {
    // TMPDIR wins when it is set and not empty, then /dev/shm when this user can write and enter
    // it, then /tmp.
    std::string base = "/tmp";
    if (const char *t = getenv("TMPDIR"); t != nullptr && *t != '\0') {
        base = t;
    } else if (access("/dev/shm", W_OK | X_OK) == 0) {
        base = "/dev/shm";
    }
    std::string tmpl = base + "/talvsas-stress.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer and
    // not the string itself.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

// Uses lstat so that a symbolic link is removed as a link and never entered, which keeps the
// deletion inside the tree. Entries go before their folder because rmdir takes only empty ones.
// Failures are ignored, so something may stay behind without a message.
void remove_tree(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (const dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// What the run found; each finding is printed once with its count.
struct Findings {
    // Keyed by the message text: equal messages merge into one line with a count, so wording that
    // varies from case to case splits them.
    std::map<std::string, long> seen;
    void add(const std::string &what) { ++seen[what]; }
    long total() const {
        long n = 0;
        for (const auto &[w, c] : seen) n += c;
        return n;
    }
};

// The master expander name of a path record.
std::string master_name(const ENCLOSURE_INFO *path) {
    // The first expander marked as master wins. An empty name means the path has none, and set_up
    // then skips that path.
    for (const EXPANDER_INFO *e = path->expanderInfoList; e != nullptr; e = e->next) {
        if (e->isMaster == 1) return e->name;
    }
    return "";
}

// The unfaulted start: everything published once, and what a whole read gives.
bool set_up(Reference &ref, ENCLOSURE_LIST **held) {
    // The order matters: the list is published again after the ID mapping is rebuilt, so that the
    // reference read back below was made with the mapping in place. The chain stops at the first
    // failure.
    if (TALVEnclosureListCacheUpdate() != 0 || TALVEnclosureIdMappingUpdate() != 0 ||
        TALVEnclosureListCacheUpdate() != 0 || TALVEnclosureListShapShotUpdate() != 0) {
        fprintf(stderr, "talvsas-stress: the unfaulted publication failed\n");
        return false;
    }
    TALVEnclosureSnCacheUpdate();
    ref.encMax = TALVEnclosureEncMaxGet();
    int valid = 0;
    // The enumerated list stays allocated for the whole run, because each Unit keeps a pointer to
    // its record inside it. main frees it only after the last check.
    if (TALVEnclosureEnumByValidLink(held, &valid) != 0 || *held == nullptr) {
        fprintf(stderr, "talvsas-stress: the appliance enumerates no list\n");
        return false;
    }
    ENCLOSURE_LIST *published = nullptr;
    if (TALVEnclosureListCacheGet(&published) != 0) {
        fprintf(stderr, "talvsas-stress: the published list cannot be read\n");
        return false;
    }
    // Only the text of the published list is kept as the reference, so the list can be freed at
    // once.
    ref.serializedList = list_text(published);
    TALVEnclosureListCacheFree(published);
    ref.mapping = slurp(ref.root + TALV_PATH_ID_MAPPING);
    ref.snCache = slurp(ref.root + TALV_PATH_SN_CACHE);
    for (const ENCLOSURE_LIST *n = *held; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *r = n->info;
        // Only units that are not internal are worked on; empty nodes are passed over.
        if (r == nullptr || r->isInternal == 1) continue;
        Unit u;
        u.record = r;
        u.unique = r->unique;
        if (TALVEnclosureGetIndexFromRecordByUnique(r->unique, &u.index) != 0) {
            fprintf(stderr, "talvsas-stress: unit %llx has no recorded index (not a multipath appliance?)\n",
                    static_cast<unsigned long long>(r->unique));
            return false;
        }
        // At most two paths are looked at, matching the two name keys. Every role other than
        // SECONDARY_PATH is filed as the primary name.
        for (int k = 0; k < r->pathCount && k < 2; ++k) {
            const ENCLOSURE_INFO *p = r->pathInfo[k];
            if (p == nullptr) continue;
            const std::string name = master_name(p);
            if (name.empty()) continue;
            u.names.push_back(name);
            u.nameKeys[p->multipathRole == SECONDARY_PATH ? "secondary_enclosure_name" : "primary_enclosure_name"] =
                name;
        }
        char buf[64] = {};
        // A failed call leaves the string empty, and the test below then refuses the unit:
        // expected_reads would have no serial number to offer for it.
        if (TALVEnclosureGetChassisSNFromCache(r, buf, sizeof buf) == 0) u.chassisSn = buf;
        if (TALVEnclosureGetModuleSNFromCache(r, buf, sizeof buf) == 0) u.moduleSn = buf;
        if (u.names.empty() || u.chassisSn.empty() || u.moduleSn.empty()) {
            fprintf(stderr, "talvsas-stress: unit %llx has no expander names or serial numbers\n",
                    static_cast<unsigned long long>(r->unique));
            return false;
        }
        ref.units.push_back(u);
    }
    // An empty mapping or serial number file would make a poor reference, since slurp gives the
    // same empty string for a missing file.
    if (ref.units.empty() || ref.mapping.empty() || ref.snCache.empty()) {
        fprintf(stderr, "talvsas-stress: the appliance has no expansion unit to work on\n");
        return false;
    }
    return true;
}

// One worker process of the run: its number names its report; `died` when the parent killed it
// or the seam crashed it (its report then ends wherever it was cut off).
struct WorkerRun {
    int number = 0;
    pid_t pid = -1;
    // Set when the signal was sent, not when it took effect. A worker that finishes just before
    // the signal arrives has killed set but not died, so its report must still be complete.
    bool killed = false;
    bool died = false;
};

struct Deaths {
    long killed = 0;   // by the parent's SIGKILL
    long crashed = 0;  // by the seam, at a counted call
};

void pause_ms(std::uint64_t ms) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // nanosleep writes the time still to go back into ts, so an interrupted pause resumes with the
    // remainder and does not start over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Runs the workers until the deadline: `o.processes` at a time, each killed or crashed one
// replaced by a fresh worker (a new number, so its own draws) while there is time left. False
// when a worker could not be started.
bool run_workers(const Reference &ref, const Options &o, const std::string &work, std::uint64_t deadline,
                 std::vector<WorkerRun> &runs, Deaths &deaths, Findings &f) {
    // Maps each process not yet reaped to its position in runs. A position is stored and not a
    // pointer, because runs grows with every replacement and may move its elements.
    std::map<pid_t, size_t> live;
    bool started = true;
    auto start = [&]() {
        // The number equals the position in runs and is never reused, so a replacement writes its
        // own report and leaves the dead worker's one intact.
        const int number = static_cast<int>(runs.size());
        const pid_t pid = fork();
        if (pid < 0) {
            fprintf(stderr, "talvsas-stress: fork: %s\n", strerror(errno));
            started = false;
            return;
        }
        // The child leaves through _exit so that it neither runs the parent's exit handlers nor
        // flushes stdio buffers copied from the parent.
        if (pid == 0) _exit(run_worker(ref, o, number, deadline, work + "/worker-" + std::to_string(number)));
        runs.push_back({number, pid, false, false});
        live[pid] = runs.size() - 1;
    };
    // The parent's own draws: which worker dies, and when.
    unsigned long long rng = o.seed ^ 0x6b696c6c73ULL;
    // A small generator that advances rng on each call and scrambles the result. The sequence
    // depends on the seed alone, but the moments at which it is used depend on scheduling, so a
    // replay repeats the draws and not the exact run.
    auto draw = [&rng]() {
        unsigned long long z = (rng += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    // Kill moments spread evenly at random around the asked rate (gaps from 0 to twice the mean).
    const double meanGapMs = o.killsPerSecond > 0 ? 1000.0 / o.killsPerSecond : 0;
    // The remainder runs from 0 to 2000, which gives a factor from 0 to 2. At 5 kills per second
    // the mean gap is 200 ms, so each gap lies between 0 and 400 ms.
    auto gap = [&]() { return static_cast<std::uint64_t>(static_cast<double>(draw() % 2001) / 1000.0 * meanGapMs); };

    // Sorts out why a worker ended. Only deaths the run asked for count as died: a SIGKILL this
    // parent did not send, or the crash status while crashes are switched off, becomes a finding
    // instead.
    auto ended = [&](pid_t pid, int status) {
        auto it = live.find(pid);
        if (it == live.end()) return;
        WorkerRun &w = runs[it->second];
        live.erase(it);
        const std::string who = "worker " + std::to_string(w.number);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && w.killed) {
            w.died = true;
            ++deaths.killed;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == iofault::kCrashStatus && o.crashPerMille > 0) {
            w.died = true;
            ++deaths.crashed;
        } else if (WIFSIGNALED(status)) {
            f.add(who + " ended by signal " + std::to_string(WTERMSIG(status)));
        } else if (WEXITSTATUS(status) != 0) {
            f.add(who + " exited with " + std::to_string(WEXITSTATUS(status)));
        }
        // start() may move the elements of runs, so w must not be used after it. Only workers that
        // died as planned are replaced, and none after the deadline, which lets the final wait
        // come to an end.
        if (w.died && now_ms() < deadline) start();
    };

    for (int i = 0; i < o.processes && started; ++i) start();
    // Without kills the next moment is set to the largest value, which the clock never reaches.
    std::uint64_t nextKill = meanGapMs > 0 ? now_ms() + gap() : UINT64_MAX;
    for (std::uint64_t now = now_ms(); now < deadline && started; now = now_ms()) {
        int status = 0;
        // Reaps everything that has ended without blocking; ended() may fork replacements while
        // this loop runs.
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) ended(pid, status);
        if (now >= nextKill && !live.empty()) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(draw() % live.size()));
            WorkerRun &w = runs[it->second];
            // A process listed in live has not been reaped yet, so its number cannot have passed
            // to another process and the signal reaches the intended worker. One already signalled
            // is left alone, and the next kill is scheduled all the same.
            if (!w.killed && kill(w.pid, SIGKILL) == 0) w.killed = true;
            nextKill = now + gap();
        }
        // Dead workers are reaped at once: a zombie's temporaries look alive to the next writer.
        pause_ms(std::min<std::uint64_t>(2, nextKill > now ? nextKill - now : 0));
    }
    // Past the deadline, or after a failed fork, the parent blocks until the remaining workers are
    // gone. The lock probe, the reports and the end checks all need them finished.
    while (!live.empty()) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        // Leaves the loop on an error, because live would never become empty and the wait would
        // repeat for ever.
        if (pid < 0) {
            f.add("a worker could not be waited for");
            break;
        }
        ended(pid, status);
    }
    return started;
}

// Whether a process still holds a lock on a file of the state folders: every lock a dead worker
// held is gone with it, and no live process is left.
void check_no_lock_held(const Reference &ref, Findings &f) {
    for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
        DIR *d = opendir((ref.root + folder).c_str());
        if (d == nullptr) continue;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string k = std::string(folder) + "/" + name;
            // A symbolic link makes this open fail and is skipped, as is anything else that cannot
            // be opened for reading.
            const int fd = open((ref.root + k).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            struct stat st {};
            // The non-blocking attempt fails at once when somebody holds the lock, where a plain
            // one would hang the check. A lock gained by the probe goes away with the close below.
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0)
                f.add("end: " + k + " is still locked");
            close(fd);
        }
        closedir(d);
    }
}

// One unfaulted call of each writer, then the state the workers leave behind.
void check_end_state(const Reference &ref, Findings &f) {
    // The start-up check first (the saved topology is the appliance's: it restores the record),
    // then the record writers write for real: each unit recorded whole, one of its names out, and
    // the unit back whole.
    if (TALVEnclosureListRecordCheck() != 0) f.add("end: the link record check failed");
    // Each unit is written three times so that the record really changes: stored, then one of its
    // names removed, then stored again. The last call has to restore the name, since the
    // completeness check below expects all of them.
    for (const Unit &u : ref.units) {
        if (TALVEnclosureAddIndexToRecord(u.record, u.index) != 0)
            f.add("end: recording unit " + hex(u.unique) + " failed");
        if (TALVEnclosureRemoveFromRecord(u.names.front().c_str()) != 0)
            f.add("end: removing " + u.names.front() + " from the record failed");
        if (TALVEnclosureAddIndexToRecord(u.record, u.index) != 0)
            f.add("end: recording unit " + hex(u.unique) + " failed");
    }
    if (TALVEnclosureListCacheUpdate() != 0) f.add("end: the cache publication failed");
    if (TALVEnclosureIdMappingUpdate() != 0) f.add("end: the ID mapping rebuild failed");
    if (TALVEnclosureListShapShotUpdate() != 0) f.add("end: the snapshot update failed");
    TALVEnclosureSnCacheUpdate();

    // The two record copies hold the same sections, every unit at its index with all its names.
    const Sections working = parse_sections(slurp(ref.root + TALV_PATH_INDEX_RECORD_CACHE));
    const Sections saved = parse_sections(slurp(ref.root + TALV_PATH_INDEX_RECORD));
    if (working != saved) f.add("end: the two index record copies differ");
    // Only the working copy is examined in detail; the comparison just above extends the result to
    // the saved one.
    if (const std::string why = record_problem(ref, working); !why.empty()) f.add("end: the working copy: " + why);
    for (const Unit &u : ref.units) {
        auto s = working.find(hex(u.unique));
        // The extra one is the enclosure_index key: a unit with two names must have three keys.
        // record_problem has already refused foreign keys and values, so the right number means
        // the right content.
        if (s == working.end() || s->second.size() != u.nameKeys.size() + 1)
            f.add("end: unit " + hex(u.unique) + " is not recorded with all its names");
    }
    if (const std::string why = map_problem(ref, working); !why.empty()) f.add("end: " + why);
    // Needed on its own because map_problem accepts a missing map when no unit is recorded.
    if (working.count("Faulty_Section") == 0) f.add("end: the working copy has no faulty map");

    // The published files are whole and current.
    for (const char *file : {TALV_PATH_LIST_CACHE, TALV_PATH_SNAPSHOT, TALV_PATH_SAVED_LIST}) {
        ENCLOSURE_LIST *list = nullptr;
        const int rc = TALVEnclosureListGetFromFile(&list, file);
        // The text is taken before the list is freed, and a failed read is reported the same way
        // as wrong content.
        const std::string text = list_text(list);
        TALVEnclosureListFree(list);
        if (rc != 0 || text != ref.serializedList) f.add(std::string("end: ") + file + " is not the published list");
    }
    if (slurp(ref.root + TALV_PATH_ID_MAPPING) != ref.mapping) f.add("end: the ID mapping differs");
    if (slurp(ref.root + TALV_PATH_SN_CACHE) != ref.snCache) f.add("end: the serial number cache differs");

    // Nothing but the state files and lock files is left in the state folders.
    static const std::set<std::string> kState = {
        TALV_PATH_LIST_CACHE, TALV_PATH_SNAPSHOT, TALV_PATH_SNAPSHOT_TIME, TALV_PATH_INDEX_RECORD_CACHE,
        TALV_PATH_ID_MAPPING, TALV_PATH_SN_CACHE, TALV_PATH_INDEX_RECORD,  TALV_PATH_SAVED_LIST,
    };
    for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
        DIR *d = opendir((ref.root + folder).c_str());
        if (d == nullptr) continue;
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // The name is looked up together with its folder, so a state file's name in the wrong
            // folder also counts as left behind. Lock files are recognised by their ending alone.
            const std::string k = std::string(folder) + "/" + name;
            const bool lock = name.ends_with(".lock") || name.ends_with("_lock");
            if (kState.count(k) == 0 && !lock) f.add("end: " + k + " is left behind");
        }
        closedir(d);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    const std::string work = make_work_folder();
    if (work.empty()) {
        fprintf(stderr, "talvsas-stress: cannot make a work folder: %s\n", strerror(errno));
        return 2;
    }
    Reference ref;
    ref.root = work + "/root";
    const std::string log = work + "/log";
    char scale[32];
    snprintf(scale, sizeof scale, "%g", o.timeScale);
    // The environment is set before the appliance is built and before the first library call, and
    // the forked workers inherit it.
    setenv("TALVSAS_ROOT", ref.root.c_str(), 1);
    setenv("TALVSAS_LOG", log.c_str(), 1);
    setenv("TALVSAS_TIME_SCALE", scale, 1);
    // The log sink is a regular file that exists.
    if (FILE *l = fopen(log.c_str(), "a")) fclose(l);

    try {
        talvsim::build(talvsim::load_topology_file(o.topology), ref.root, {.force = true});
    } catch (const talvsim::Error &e) {
        fprintf(stderr, "talvsas-stress: %s: %s\n", o.topology.c_str(), e.what());
        return 2;
    }
    ENCLOSURE_LIST *held = nullptr;
    // From here on a failed set-up leaves the folder in place and prints its path, so the
    // appliance can be looked at.
    if (!set_up(ref, &held)) {
        fprintf(stderr, "talvsas-stress: work folder kept: %s\n", work.c_str());
        return 2;
    }

    printf(
        "talvsas-stress: seed %llu, %d processes, %g s, %d faults per mille, %g kills per second, %d crashes per "
        "mille, time scale %s, %zu units\n",
        o.seed, o.processes, o.seconds, o.faultPerMille, o.killsPerSecond, o.crashPerMille, scale, ref.units.size());
    // Flushed before any fork, so that a child does not inherit the line in its buffer and print
    // it a second time.
    fflush(stdout);
    const std::uint64_t started = now_ms();
    const std::uint64_t deadline = started + static_cast<std::uint64_t>(o.seconds * 1000);
    Findings f;
    std::vector<WorkerRun> runs;
    Deaths deaths;
    // A failed fork becomes a finding, so the run goes on to its checks and ends with status 1,
    // not 2.
    if (!run_workers(ref, o, work, deadline, runs, deaths, f)) f.add("not every worker started");
    const std::uint64_t workersDone = now_ms();

    // The workers' reports: counts, reads against what a whole state gives, their findings.
    std::vector<Counts> counts(kKinds);
    // One set of allowed digests per kind, filled once, so that each read line costs only a
    // lookup.
    std::vector<std::set<unsigned long long>> wanted(kKinds);
    for (int k = 0; k < kKinds; ++k) {
        for (const std::string &e : expected_reads(ref, k)) wanted[static_cast<size_t>(k)].insert(fnv(e));
    }
    long injected = 0;
    long reads = 0;
    for (const WorkerRun &w : runs) {
        // A report that is missing reads as empty and is then caught by the test for the end line,
        // unless the worker died.
        const std::string text = slurp(work + "/worker-" + std::to_string(w.number));
        bool ended = false;
        size_t at = 0;
        // Lines are cut by hand because getline would hand over an unfinished last line just like
        // a complete one.
        while (at < text.size()) {
            const size_t nl = text.find('\n', at);
            // A line without its newline was cut off by the worker's end: a killed or crashed
            // worker's last words, not a report.
            if (nl == std::string::npos) {
                if (!w.died) f.add("worker " + std::to_string(w.number) + " left a line of its report unfinished");
                break;
            }
            const std::string line = text.substr(at, nl - at);
            at = nl + 1;
            std::istringstream s(line);
            std::string tag;
            s >> tag;
            if (tag == "op") {
                // The line holds the kind, the return code and the number of faults injected
                // during the call. "op 4 0 2" counts one successful call of kind 4, one faulted
                // call and two faults.
                int kind = 0, rc = 0, n = 0;
                s >> kind >> rc >> n;
                if (kind < 0 || kind >= kKinds) continue;
                Counts &c = counts[static_cast<size_t>(kind)];
                ++c.calls;
                ++(rc == 0 ? c.ok : c.failed);
                c.faulted += n > 0;
                c.faults += n;
                injected += n;
            } else if (tag == "read") {
                int kind = 0;
                std::string digest;
                s >> kind >> digest;
                ++reads;
                // The range is tested before the set is indexed. The digest is hexadecimal, and a
                // read of an unknown kind counts as a finding.
                if (kind < 0 || kind >= kKinds ||
                    wanted[static_cast<size_t>(kind)].count(strtoull(digest.c_str(), nullptr, 16)) == 0) {
                    std::string rest;
                    std::getline(s, rest);
                    // The rest of the line joins the message only with --verbose; otherwise all
                    // such reads of one kind merge into a single counted finding.
                    f.add(std::string(kind_name(kind)) + " saw a state that is neither old nor new" +
                          (o.verbose ? ":" + rest : ""));
                }
            } else if (tag == "finding") {
                // Eight characters are the tag and its space; the message is taken from the line
                // itself so that its own spacing survives.
                f.add(line.substr(8));
            } else if (tag == "end") {
                // The two numbers are the worker's counts of open descriptors, and any difference
                // is a leak. This line also marks the report as complete.
                int before = 0, after = 0;
                s >> before >> after;
                ended = true;
                if (before != after) f.add("worker " + std::to_string(w.number) + " ended with descriptors left open");
            }
        }
        if (!ended && !w.died) f.add("worker " + std::to_string(w.number) + " did not finish its report");
    }

    // Probed before check_end_state, whose writers would change the state the workers left behind.
    check_no_lock_held(ref, f);
    check_end_state(ref, f);
    // Freed only now, because check_end_state still records units through pointers into this list.
    TALVEnclosureListFree(held);
    const std::uint64_t finished = now_ms();

    long calls = 0, failures = 0;
    printf("%-16s %8s %8s %8s %8s %8s\n", "operation", "calls", "ok", "failed", "faulted", "faults");
    for (int k = 0; k < kKinds; ++k) {
        const Counts &c = counts[static_cast<size_t>(k)];
        calls += c.calls;
        failures += c.failed;
        printf("%-16s %8ld %8ld %8ld %8ld %8ld\n", kind_name(k), c.calls, c.ok, c.failed, c.faulted, c.faults);
    }
    printf("calls %ld, reads checked %ld, faults injected %ld, failures seen %ld, findings %ld\n", calls, reads,
           injected, failures, f.total());
    printf("workers %zu, killed %ld, crashed %ld\n", runs.size(), deaths.killed, deaths.crashed);
    printf("duration %.2f s (workers %.2f s, checks %.2f s)\n", static_cast<double>(finished - started) / 1000.0,
           static_cast<double>(workersDone - started) / 1000.0, static_cast<double>(finished - workersDone) / 1000.0);
    for (const auto &[what, n] : f.seen) printf("FINDING (%ld): %s\n", n, what.c_str());
    // The folder is the evidence for a finding, so it is removed only after a passing run without
    // --keep.
    if (f.total() != 0 || o.keep) {
        printf("work folder kept: %s (replay the fault draws with --seed %llu)\n", work.c_str(), o.seed);
    } else {
        remove_tree(work);
    }
    printf("%s\n", f.total() == 0 ? "PASS" : "FAIL");
    // The status comes from the same total as the printed verdict, so the two cannot disagree.
    return f.total() == 0 ? 0 : 1;
}
