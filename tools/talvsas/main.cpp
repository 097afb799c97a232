// talvsas - the enclosure library's capabilities for a person at a shell.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    CLI::App app{"talvsas - SAS enclosure management"};
    std::string root;
    bool json = false;
    bool verbose = false;
    app.add_option("--root", root, "Appliance root folder (sets TALVSAS_ROOT)");
    app.add_flag("--json", json, "Print machine-readable JSON");
    app.add_flag("-v,--verbose", verbose, "Mirror log lines to stderr");
    app.require_subcommand(0, 1);
    CLI11_PARSE(app, argc, argv);
    if (!root.empty()) setenv("TALVSAS_ROOT", root.c_str(), 1);
    if (verbose) setenv("TALVSAS_LOG", "stderr", 1);
    std::cout << app.help();
    return 0;
}
