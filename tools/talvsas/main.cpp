// talvsas - the enclosure library's capabilities for a person at a shell.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "cli.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {
int g_exit = kOk;

// A --root that names no folder: the tool would run against nothing.
struct BadRoot : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void use_root(const std::string &dir) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0) throw BadRoot("--root " + dir + ": no such folder");
    if (!S_ISDIR(st.st_mode)) throw BadRoot("--root " + dir + ": not a folder");
    setenv("TALVSAS_ROOT", dir.c_str(), 1);
}
}  // namespace

Options &options() {
    static Options opts;
    return opts;
}

void set_exit(int status) {
    if (status > g_exit) g_exit = status;
}

int exit_status() { return g_exit; }

void fail(const std::string &text) {
    std::cerr << "talvsas: " << text << "\n";
    set_exit(kFailure);
}

void clear_error() { TLIBCErrSetEx(0, "", 0); }

void fail_call(const std::string &text) {
    std::string line = text;
    if (const int code = TLIBCErrGet(); code != 0) line += std::string(": ") + TALVEnclosureErrorString(code);
    if (!options().verbose) line += " (-v shows the log)";
    fail(line);
}

void Table::print(std::ostream &out) const {
    std::vector<size_t> width;
    for (const auto &row : rows_) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    for (const auto &row : rows_) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

void print_json(const nlohmann::json &value) { std::cout << value.dump(2) << "\n"; }

std::string hex_address(unsigned long long address) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%016llx", address);
    return buf;
}

}  // namespace talvcli

int main(int argc, char **argv) {
    using namespace talvcli;
    CLI::App app{"talvsas - SAS enclosure management"};
    Options &opts = options();
    // Global options take effect while parsing, before any verb's callback runs.
    app.add_option("--root", opts.root, "Appliance root folder (sets TALVSAS_ROOT)")
        ->each(use_root);
    app.add_flag("--json", opts.json, "Print machine-readable JSON");
    app.add_flag_function(
        "-v,--verbose",
        [&opts](std::int64_t) {
            opts.verbose = true;
            setenv("TALVSAS_LOG", "stderr", 1);
        },
        "Mirror log lines to stderr");
    app.require_subcommand(1);

    register_catalogue(app);
    register_topology(app);
    register_enum(app);
    register_services(app);
    register_index(app);
    register_list(app);
    register_control(app);
    register_cabling(app);
    register_metrics(app);

    clear_error();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : kFailure;
    } catch (const BadRoot &e) {
        fail(e.what());
        return kFailure;
    }
    return exit_status();
}
