// cli.h - what the verbs of the talvsas tool share: global options, tables, JSON output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace talvcli {

struct Options {
    bool json = false;     // --json: print JSON instead of tables
    bool verbose = false;  // -v: log lines to stderr
    std::string root;      // --root DIR
};

// The global options, filled before any verb runs.
Options &options();

// Exit status of a verb: 0 all is well, 1 something is wrong (a check failed), 2 failure.
enum Exit { kOk = 0, kProblem = 1, kFailure = 2 };

// A verb's callback returns its exit status; main exits with it.
void set_exit(int status);
int exit_status();

// Prints an error line "talvsas: <text>" to stderr and records exit status 2.
void fail(const std::string &text);

// Aligned text table: the first row is the header.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream &out) const;
    bool empty() const { return rows_.size() <= 1; }

private:
    std::vector<std::vector<std::string>> rows_;
};

void print_json(const nlohmann::json &value);

// "0x%016llx"
std::string hex_address(unsigned long long address);

// Verb families; each adds its subcommands to the app.
void register_catalogue(CLI::App &app);  // catalogue
void register_topology(CLI::App &app);   // hosts, expanders
void register_enum(CLI::App &app);       // enum, led
void register_services(CLI::App &app);   // status, fan, buzzer, display, heartbeat
void register_index(CLI::App &app);      // index
void register_list(CLI::App &app);       // list, check links|hosts|firmware
void register_disk(CLI::App &app);       // disk DEV|all, check hba-firmware

}  // namespace talvcli
