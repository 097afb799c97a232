/*
 * Gives tests a throwaway folder to work in and a way to run the built programs against it. The
 * fixture makes a temporary base folder holding the root and the log, and names both in
 * environment variables that a program started later inherits. Test files are placed and read
 * under that root through host paths, and the log is read back as plain text. Running a program
 * means building its arguments and environment, forking, collecting both output streams until they
 * close, and only then waiting for the exit status. Teardown drops the variables and removes the
 * base folder.
 */
#include "talvtest.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvtest {

namespace {

// nftw stops at the first non-zero result, so an entry that cannot be removed ends the walk and
// leaves the rest in place.
int remove_entry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

// The test's environment with `env` laid over it, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::map<std::string, std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        const char *eq = strchr(*e, '=');
        std::string name = eq != nullptr ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        // An inherited variable that `env` also names is dropped here, so the child never sees the
        // same name twice with two values.
        if (env.count(name) == 0) out.emplace_back(*e);
    }
    for (const auto &[name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// Reads both pipes until the child has closed them, so neither can fill up and stall it.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll: " << strerror(errno);
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, so the read below runs and gets the 0 that marks the
            // end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores a negative descriptor, so a finished pipe stays in the array while
                // the other is still read. A read error other than EINTR counts as the end too.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

void remove_tree(const std::string &host_path) {
    // FTW_DEPTH visits a folder after its contents, since remove() takes only empty folders.
    // FTW_PHYS removes symbolic links themselves and does not follow them out of the tree. An
    // empty path, as left by a failed SetUp, does nothing.
    if (!host_path.empty() && host_path != "/") nftw(host_path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

std::string program_path(const std::string &program) {
    if (!program.empty() && program[0] == '/') return program;
    const char *bin = getenv("TALV_BIN_DIR");
    return std::string(bin != nullptr && *bin != '\0' ? bin : TALV_BINARY_DIR "/bin") + "/" + program;
}

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env) {
    ProgramResult r;
    const std::string file = program_path(program);
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<char *> argv = {const_cast<char *>(file.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // envp below points into these strings, so this vector has to live until the exec.
    const std::vector<std::string> environment = child_environment(env);
    std::vector<char *> envp;
    for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC closes the original pipe ends on exec; the copies that dup2 makes on 1 and 2 do
    // not carry the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return r;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // _exit skips the exit handlers and buffered output copied from the test process. A failed
        // redirection or exec reaches the caller as exit status 127.
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) _exit(127);
        ::execve(file.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends had to be closed first: while one is open, drain would never see the
    // end of that pipe.
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
    } else {
        // Draining comes before waitpid because a child blocked on a full pipe would never exit.
        drain(out_pipe[0], err_pipe[0], r.out, r.err);
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
}

void make_dirs(const std::string &host_path) {
    std::string cur;
    std::stringstream ss(host_path);
    std::string part;
    if (!host_path.empty() && host_path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        // EEXIST is accepted so that paths sharing parents can be created one after another.
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << cur << ": " << strerror(errno);
            return;
        }
    }
}

std::string slurp(const std::string &host_path) {
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void RootedTest::SetUp() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/talvtest.XXXXXX";
    char *made = mkdtemp(templ.data());
    // base_ is still empty when this fails, so the remove_tree call in TearDown has nothing to
    // delete.
    ASSERT_NE(made, nullptr) << strerror(errno);
    base_ = made;
    root_ = base_ + "/root";
    log_ = base_ + "/log";
    make_dirs(root_);
    setenv("TALVSAS_ROOT", root_.c_str(), 1);
    setenv("TALVSAS_LOG", log_.c_str(), 1);
    setenv("TALVSAS_TIME_SCALE", "0.001", 1);
}

void RootedTest::TearDown() {
    unsetenv("TALVSAS_ROOT");
    unsetenv("TALVSAS_LOG");
    unsetenv("TALVSAS_TIME_SCALE");
    if (getenv("TALVTEST_KEEP") == nullptr) remove_tree(base_);
}

void RootedTest::write_file(const std::string &kpath, const std::string &content) const {
    std::string host = path(kpath);
    // Expects a `kpath` with a leading slash: for "/a/b" the folder made is root_ + "/a".
    make_dirs(host.substr(0, host.rfind('/')));
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "write " << host;
}

std::string RootedTest::read_file(const std::string &kpath) const { return slurp(path(kpath)); }

void RootedTest::make_link(const std::string &target, const std::string &klink) const {
    std::string host = path(klink);
    make_dirs(host.substr(0, host.rfind('/')));
    ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host << ": " << strerror(errno);
}

std::string RootedTest::log_text() const { return slurp(log_); }

// Empties the log in place; truncate does not create a log that has not been written yet.
void RootedTest::clear_log() const { ::truncate(log_.c_str(), 0); }

ProgramResult RootedTest::run_talvsas(const std::vector<std::string> &args,
                                      const std::map<std::string, std::string> &env) const {
    std::vector<std::string> all = {"--root", root_};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("talvsas", all, env);
}

}  // namespace talvtest
