// talvsas-sim: builds, checks and restarts virtual appliances.
#include "talvsim.h"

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
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw talvsim::Error("cannot find the talvsas program: /proc/self/exe unreadable");
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/') + 1);
    return dir + "talvsas";
}

// Runs `talvsas --root ROOT boot` (no shell) and waits for it: its exit status.
int run_boot(const std::string &root) {
    const std::string program = talvsas_path();
    std::vector<std::string> args = {program, "--root", root, "boot"};
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw talvsim::Error("cannot start " + program);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        fprintf(stderr, "talvsas-sim: cannot run %s\n", program.c_str());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) throw talvsim::Error("lost the start-up sequence of " + root);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 2;
}

int run(int argc, char **argv) {
    CLI::App app{"talvsas-sim - virtual SAS appliances for talvsas"};
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", "talvsas-sim " TALVSAS_VERSION, "Print the version and exit");
    int status = 0;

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
        if (!kernel.empty()) options.kernel = talvsim::kernel_of(kernel, "--kernel");
        talvsim::Topology t = talvsim::load_topology_file(topology);
        talvsim::BuildResult r = talvsim::build(t, root, options);
        size_t paths = 0;
        for (const auto &[label, names] : r.disks) paths += names.size();
        printf("built %s: %zu host adapters, %zu expanders seen, %zu disks (%zu paths)\n", root.c_str(), r.hosts.size(),
               r.expanders.size(), r.disks.size(), paths);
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
    reboot->callback([&status] {
        talvsim::reboot(root);
        if (noBoot) {
            printf("rebooted %s: volatile state emptied, start-up sequence not run\n", root.c_str());
            return;
        }
        printf("rebooted %s: volatile state emptied, start-up sequence:\n", root.c_str());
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
        for (const std::string &n : talvsim::pull_disk(root, device)) text += (text.empty() ? "" : " ") + n;
        printf("pulled %s: %s\n", device.c_str(), text.c_str());
    });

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
        std::string what = e.what();
        std::string unexpected;
        const std::vector<std::string> extra = app.remaining();
        for (const std::string &r : extra) unexpected += (unexpected.empty() ? "" : " ") + r;
        if (what.find("subcommand is required") != std::string::npos && !unexpected.empty())
            what = std::string(extra.size() == 1 ? "The following argument was not expected: "
                                                 : "The following arguments were not expected: ") +
                   unexpected;
        fprintf(stderr, "talvsas-sim: %s (see talvsas-sim --help)\n", what.c_str());
        status = 2;
    }
    return status;
}

}  // namespace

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
