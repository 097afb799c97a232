// talvsas-sim: builds, checks and restarts virtual appliances.
#include "talvsim.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(FILE *out) {
    fputs("usage: talvsas-sim build TOPOLOGY.json ROOT [--force] [--clean]\n"
          "       talvsas-sim check TOPOLOGY.json\n"
          "       talvsas-sim reboot ROOT\n"
          "       talvsas-sim pull ROOT DEVICE\n"
          "\n"
          "build   materializes the appliance under ROOT (sysfs, /dev, /proc, settings);\n"
          "        --force rebuilds a non-empty ROOT, keeping run/talvsas and var/lib/talvsas;\n"
          "        --clean empties those state folders as well\n"
          "check   validates a topology without writing anything\n"
          "reboot  empties ROOT/run/talvsas, as a restart of the appliance does\n"
          "pull    pulls a disk (sasN, nSasN) out of the running appliance: all its paths leave\n"
          "        the live tree, the published lists in run/talvsas still know it\n",
          out);
}

int run(int argc, char **argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string verb = argv[1];
    if (verb == "-h" || verb == "--help" || verb == "help") {
        usage(stdout);
        return 0;
    }
    std::vector<std::string> args;
    talvsim::BuildOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--force" && verb == "build") {
            options.force = true;
        } else if (a == "--clean" && verb == "build") {
            options.clean = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            fprintf(stderr, "talvsas-sim: unknown option %s\n", a.c_str());
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (verb == "build" && args.size() == 2) {
        talvsim::Topology t = talvsim::load_topology_file(args[0]);
        talvsim::BuildResult r = talvsim::build(t, args[1], options);
        size_t paths = 0;
        for (const auto &[label, names] : r.disks) paths += names.size();
        printf("built %s: %zu host adapters, %zu expanders seen, %zu disks (%zu paths)\n", args[1].c_str(), r.hosts.size(),
               r.expanders.size(), r.disks.size(), paths);
        return 0;
    }
    if (verb == "check" && args.size() == 1) {
        talvsim::Topology t = talvsim::load_topology_file(args[0]);
        talvsim::check(t);
        printf("%s: valid\n", args[0].c_str());
        return 0;
    }
    if (verb == "reboot" && args.size() == 1) {
        talvsim::reboot(args[0]);
        return 0;
    }
    if (verb == "pull" && args.size() == 2) {
        std::vector<std::string> names = talvsim::pull_disk(args[0], args[1]);
        std::string text;
        for (const std::string &n : names) text += (text.empty() ? "" : " ") + n;
        printf("pulled %s: %s\n", args[1].c_str(), text.c_str());
        return 0;
    }
    usage(stderr);
    return 2;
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
