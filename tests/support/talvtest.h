// talvtest.h - what every test process needs: its own root folder and log file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talvtest {

// What a program of the build printed and how it ended.
struct ProgramResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 when killed by a signal or not started
};

// Host path of a program of the build (TALV_BIN_DIR, else the build tree's bin folder); a program
// given by absolute path is taken as it stands.
std::string program_path(const std::string &program);
// Runs a program of the build with the arguments as given (no shell between), the test's
// environment plus `env`, and standard input from /dev/null; waits for it to end.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env = {});

// A fresh root folder per test (TALVSAS_ROOT), a log file outside it (TALVSAS_LOG), waits scaled
// down (TALVSAS_TIME_SCALE) unless the test sets its own; all removed again at the end.
class RootedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string &root() const { return root_; }
    // Host path of a kernel-form path under the root.
    std::string path(const std::string &kpath) const { return root_ + kpath; }
    // Writes a file under the root, creating its folders.
    void write_file(const std::string &kpath, const std::string &content) const;
    // Reads a file under the root ("" when absent).
    std::string read_file(const std::string &kpath) const;
    // Creates a symbolic link under the root (target as given, normally relative).
    void make_link(const std::string &target, const std::string &klink) const;

    // The log lines written so far ("<priority> <line>" each).
    std::string log_text() const;
    bool log_contains(const std::string &text) const { return log_text().find(text) != std::string::npos; }
    void clear_log() const;

    // Runs the talvsas tool on this test's root ("--root <root>" ahead of `args`).
    ProgramResult run_talvsas(const std::vector<std::string> &args,
                              const std::map<std::string, std::string> &env = {}) const;

private:
    std::string base_;
    std::string root_;
    std::string log_;
};

// Recursive removal of a host folder (tests only).
void remove_tree(const std::string &host_path);
// Creates a host folder and its parents.
void make_dirs(const std::string &host_path);
// Reads a host file ("" when absent).
std::string slurp(const std::string &host_path);

}  // namespace talvtest
