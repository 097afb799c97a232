// talvsas-sim: builds, checks and restarts virtual appliances.
#include "talvsim.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int run(int argc, char **argv) {
    CLI::App app{"talvsas-sim - virtual SAS appliances for talvsas"};
    app.require_subcommand(1);
    int status = 0;

    static std::string topology;
    static std::string root;
    static talvsim::BuildOptions options;
    CLI::App *build = app.add_subcommand(
        "build", "Materialize the appliance under ROOT (sysfs, /dev, /proc, settings)");
    build->add_option("TOPOLOGY", topology, "Topology file (JSON)")->required();
    build->add_option("ROOT", root, "Root folder of the appliance")->required();
    build->add_flag("--force", options.force, "Rebuild a non-empty ROOT, keeping run/talvsas and var/lib/talvsas");
    build->add_flag("--clean", options.clean, "With --force: empty those state folders as well");
    build->callback([] {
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

    CLI::App *reboot = app.add_subcommand("reboot", "Empty ROOT/run/talvsas, as a restart of the appliance does");
    reboot->add_option("ROOT", root, "Root folder of the appliance")->required();
    reboot->callback([] { talvsim::reboot(root); });

    static std::string device;
    CLI::App *pull = app.add_subcommand(
        "pull", "Pull a disk (sasN, nSasN) out of the running appliance; the published lists still know it");
    pull->add_option("ROOT", root, "Root folder of the appliance")->required();
    pull->add_option("DEVICE", device, "The disk: sas12, /dev/sas12, a native path or its multipath device")->required();
    pull->callback([] {
        std::string text;
        for (const std::string &n : talvsim::pull_disk(root, device)) text += (text.empty() ? "" : " ") + n;
        printf("pulled %s: %s\n", device.c_str(), text.c_str());
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        status = rc == 0 ? 0 : 2;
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
