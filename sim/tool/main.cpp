// talvsas-sim: builds, checks and restarts virtual appliances.
#include "talvsim.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "completion/bash_completion.h"
#include "feed.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The talvsas program beside this one.
std::string talvsas_path() {
    char self[PATH_MAX];
    // The buffer keeps one byte back because readlink writes no terminator; n is then at most
    // PATH_MAX - 1, so the write to self[n] stays inside the array.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw talvsim::Error("cannot find the talvsas program: /proc/self/exe unreadable");
    self[n] = '\0';
    std::string dir(self);
    // Keeps the folder with its trailing slash: "/opt/bin/talvsas-sim" becomes "/opt/bin/", ready
    // for the sibling's name to be appended.
    dir.erase(dir.rfind('/') + 1);
    return dir + "talvsas";
}

// Runs `talvsas --root ROOT boot` (no shell) and waits for it: its exit status.
int run_boot(const std::string &root) {
    const std::string program = talvsas_path();
    std::vector<std::string> args = {program, "--root", root, "boot"};
    // execv wants a null-terminated array of non-const char pointers. These point into the strings
    // of args, so args must stay alive and unchanged until the exec.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw talvsim::Error("cannot start " + program);
    if (pid == 0) {
        // execv returns only when it fails, so the two lines below it are the failure path of the
        // child.
        execv(program.c_str(), argv.data());
        fprintf(stderr, "talvsas-sim: cannot run %s\n", program.c_str());
        // _exit, not exit: the child holds a copy of the parent's stdio buffers and exit handlers,
        // and must not flush or run them a second time. The parent receives 127 as an ordinary
        // exit status and passes it on.
        _exit(127);
    }
    int st = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR retries; any other
    // failure means the status can no longer be had.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) throw talvsim::Error("lost the start-up sequence of " + root);
    }
    // A child ended by a signal has no exit status; it is reported as 2.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 2;
}

// "1 disk", "2 disks".
std::string counted(size_t n, const std::string &what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// CLI11's message as our error lines: the first letter small, as in every other line.
std::string usage_text(std::string what) {
    // The second letter must be small too, so "The following" becomes "the following" while an
    // upper-case name such as "ROOT is required" keeps its spelling. The casts matter because the
    // ctype functions are undefined for negative char values.
    if (what.size() > 1 && isupper(static_cast<unsigned char>(what[0])) && islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(tolower(static_cast<unsigned char>(what[0])));
    return what;
}

// Registers the verbs, each with a callback that does its work, then parses. CLI11 runs the chosen
// callback inside app.parse, so a talvsim::Error thrown by a verb passes the CLI handlers below
// and ends in main. Returns the exit status of the process.
int run(int argc, char **argv) {
    CLI::App app{"talvsas-sim - virtual SAS appliances for talvsas"};
    // Exactly one verb per call; none at all is a parse error, reworded further down.
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "talvsas-sim " TALVSAS_VERSION, "Print the version and exit");
    int status = 0;

    // Static, because the verb callbacks capture nothing and can reach only variables of static
    // storage. Verbs share topology, root and device, which is harmless as one verb runs per
    // process.
    static std::string topology;
    static std::string root;
    static talvsim::BuildOptions options;
    CLI::App *build =
        app.add_subcommand("build", "Materialize the appliance under ROOT (sysfs, /dev, /proc, settings)");
    build->add_option("TOPOLOGY", topology, "Topology file (JSON)")->required();
    build->add_option("ROOT", root, "Root folder of the appliance")->required();
    build->add_flag("--force", options.force, "Rebuild a non-empty ROOT, keeping run/talvsas and var/lib/talvsas");
    build->add_flag("--clean", options.clean, "With --force: empty those state folders as well");
    static std::string kernel;
    build->add_option("--kernel", kernel, "Sysfs layout of the kernel: legacy (the appliance's) or current")
        ->check(CLI::IsMember({"legacy", "current"}));
    build->callback([] {
        // An empty text means --kernel was not given: options.kernel then stays unset and the
        // topology's own layout applies.
        if (!kernel.empty()) options.kernel = talvsim::kernel_of(kernel, "--kernel");
        // The raw text is read besides the parsed model because remember_topology takes the text
        // as written.
        std::ifstream in(topology);
        std::stringstream text;
        text << in.rdbuf();
        talvsim::Topology t = talvsim::load_topology_file(topology);
        // A rebuild of a running appliance is a recabling: the kernel announces what changed.
        struct stat st;
        // Tested before the build, so that it describes the root as it was found.
        const bool running = stat((root + "/.talvsim").c_str(), &st) == 0;
        talvsim::BuildResult r;
        if (running) {
            talvsim::with_uevents(root, [&] { r = talvsim::build(t, root, options); });
        } else {
            r = talvsim::build(t, root, options);
        }
        // An exception from the build skips this line, so a refused topology is not remembered.
        // The kernel goes along as text, empty when the option was absent.
        talvsim::remember_topology(root, text.str(), kernel);
        // Counted as talvsas hosts, expanders and disk all list them: an expander once per host
        // that sees it (expander-H:E), a disk once whatever its paths.
        size_t paths = 0, expanders = 0;
        // One disk reached over two paths adds 1 to the disk count, which is the size of the map,
        // and 2 to paths.
        for (const auto &[label, names] : r.disks) paths += names.size();
        for (const auto &[label, names] : r.expanders) expanders += names.size();
        printf("built %s: %s, %s, %s (%s)\n", root.c_str(), counted(r.hosts.size(), "host adapter").c_str(),
               counted(expanders, "expander").c_str(), counted(r.disks.size(), "disk").c_str(),
               counted(paths, "path").c_str());
    });

    CLI::App *check = app.add_subcommand("check", "Validate a topology without writing anything");
    check->add_option("TOPOLOGY", topology, "Topology file (JSON)")->required();
    check->callback([] {
        talvsim::Topology t = talvsim::load_topology_file(topology);
        talvsim::check(t);
        printf("%s: valid\n", topology.c_str());
    });

    static bool noBoot = false;
    CLI::App *reboot = app.add_subcommand(
        "reboot", "Restart the appliance: empty ROOT/run/talvsas, then run its start-up sequence (talvsas boot)");
    reboot->add_option("ROOT", root, "Root folder of the appliance")->required();
    reboot->add_flag("--no-boot", noBoot, "Only empty the volatile state, to show what a start-up finds");
    // The only callback that captures: status is a local of run, and the boot's exit status has to
    // become that of this program.
    reboot->callback([&status] {
        talvsim::reboot(root);
        if (noBoot) {
            printf("rebooted %s: volatile state emptied, start-up sequence not run\n", root.c_str());
            return;
        }
        printf("rebooted %s: volatile state emptied, start-up sequence:\n", root.c_str());
        // Flushed before the fork so that this heading comes out ahead of the boot's own output
        // even when stdout is a pipe or a file.
        fflush(stdout);
        status = run_boot(root);
    });

    static std::string device;
    CLI::App *pull = app.add_subcommand(
        "pull", "Pull a disk (sasN, nSasN) out of the running appliance; the published lists still know it");
    pull->add_option("ROOT", root, "Root folder of the appliance")->required();
    pull->add_option("DEVICE", device, "The disk: sas12, /dev/sas12, a native path or its multipath device")
        ->required();
    pull->callback([] {
        std::string text;
        std::vector<std::string> names;
        // The names are filled in through the reference while with_uevents runs the pull, then
        // recorded and printed after it returns.
        talvsim::with_uevents(root, [&] { names = talvsim::pull_disk(root, device); });
        talvsim::remember_pulled(root, names);
        for (const std::string &n : names) text += (text.empty() ? "" : " ") + n;
        printf("pulled %s: %s\n", device.c_str(), text.c_str());
    });

    CLI::App *insert = app.add_subcommand("insert", "Put a pulled disk back into the running appliance");
    insert->add_option("ROOT", root, "Root folder of the appliance")->required();
    insert->add_option("DEVICE", device, "The disk as it was pulled: sas12, a native path or its multipath device")
        ->required();
    insert->callback([] {
        const size_t n = talvsim::insert_disk(root, device);
        printf("inserted %s: %zu events\n", device.c_str(), n);
    });

    static std::string cableFrom, cableTo;
    static bool unplug = false, plug = false;
    CLI::App *cable = app.add_subcommand(
        "cable", "Unplug one cable of the running appliance, or plug it back (FROM and TO as in its topology)");
    cable->add_option("ROOT", root, "Root folder of the appliance")->required();
    cable->add_option("FROM", cableFrom, "One end of the cable: \"hba4 port 1\", \"unitA port 3\"")->required();
    cable->add_option("TO", cableTo, "The other end")->required();
    CLI::Option *un = cable->add_flag("--unplug", unplug, "Pull the cable out");
    CLI::Option *pl = cable->add_flag("--plug", plug, "Plug it back in");
    // Giving both flags is a parse error; giving neither is caught in the callback. Past that
    // check exactly one is set, so plug alone tells the direction.
    un->excludes(pl);
    cable->callback([] {
        if (!unplug && !plug) throw talvsim::Error("cable: --unplug or --plug is needed");
        const size_t n = talvsim::set_cable(root, cableFrom, cableTo, plug);
        printf("%s %s -- %s: %zu events\n", plug ? "plugged" : "unplugged", cableFrom.c_str(), cableTo.c_str(), n);
    });

    static std::string node;
    static std::vector<std::string> knobs;
    CLI::App *state = app.add_subcommand(
        "state", "Set state knobs of an enclosure-services device (fan.1.status=0, temperature=61, power.2.status=0)");
    state->add_option("ROOT", root, "Root folder of the appliance")->required();
    state->add_option("NODE", node, "The enclosure-services device: sg3")->required();
    state->add_option("KNOB", knobs, "KEY=VALUE lines of the device's state file")->required();
    state->callback([] {
        std::map<std::string, std::string> values;
        for (const std::string &k : knobs) {
            // Splits at the first '=', so a value may contain more of them: "a=b=c" sets a to
            // "b=c". "a=" gives an empty value, while "=5" is refused for its empty key.
            const size_t eq = k.find('=');
            if (eq == std::string::npos || eq == 0) throw talvsim::Error(k + ": not a KEY=VALUE knob");
            // A repeated key keeps its last value and counts once in the printed total. Every knob
            // is split before set_state is called, so one malformed knob stops the whole call.
            values[k.substr(0, eq)] = k.substr(eq + 1);
        }
        talvsim::set_state(root, node, values);
        printf("set %s: %zu knobs\n", node.c_str(), values.size());
    });

    // The build writes the completion script from the verbs just registered. A pulled disk is
    // no longer under the root: insert offers none.
    if (argc == 2 && std::string(argv[1]) == "--bash-completion") {
        const auto kind = [](const std::string &verb, const std::string &name) -> std::string {
            return verb == "insert" && name == "DEVICE" ? "-" : "";
        };
        // Answered ahead of the parse, since this flag is not registered with app and would be
        // rejected there.
        talvcompletion::write_bash(std::cout, {"talvsas-sim", &app, kind, nullptr, ""});
        // The flush brings out a write error, such as a full disk, while it can still change the
        // exit status.
        return std::cout.flush().good() ? 0 : 2;
    }
    // The three help and version requests derive from ParseError, so their handlers must come
    // first; otherwise asking for help would be printed as an error with exit 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A usage error reads like every other error line: the program's name first, exit 2.
        // Words the parse did not take are named before what they left missing (a verb, an
        // argument): they are the cause.
        std::string what = e.what();
        std::string unexpected;
        // Collects leftovers of the chosen verb as well as those of app. For "biuld x" the
        // complaint about a missing subcommand is replaced by one naming "biuld x".
        const std::vector<std::string> extra = app.remaining(true);
        for (const std::string &r : extra) unexpected += (unexpected.empty() ? "" : " ") + r;
        if (!unexpected.empty() && (what.find("subcommand is required") != std::string::npos ||
                                    dynamic_cast<const CLI::RequiredError *>(&e) != nullptr))
            what = std::string(extra.size() == 1 ? "The following argument was not expected: "
                                                 : "The following arguments were not expected: ") +
                   unexpected;
        if (unexpected.empty() && what.find("subcommand is required") != std::string::npos) {
            std::string verbs;
            // The empty filter lists every registered verb; get_subcommands without an argument
            // gives only those that were parsed.
            for (const CLI::App *sub : app.get_subcommands({})) verbs += (verbs.empty() ? "" : ", ") + sub->get_name();
            what = "no verb given (verbs: " + verbs + ")";
        }
        std::string where;
        // Follows the parsed verbs down, so a fault in "build" points to "talvsas-sim build
        // --help"; with no verb the text stays empty and the hint is "talvsas-sim --help".
        for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
            at = at->get_subcommands().front();
            where += at->get_name() + " ";
        }
        fprintf(stderr, "talvsas-sim: %s (see talvsas-sim %s--help)\n", usage_text(what).c_str(), where.c_str());
        status = 2;
    }
    return status;
}

}  // namespace

// Turns whatever standard exception leaves run into one error line and exit 1, distinct from the 2
// of a usage error.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const talvsim::Error &e) {
        fprintf(stderr, "talvsas-sim: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "talvsas-sim: %s\n", e.what());
        return 1;
    }
}
