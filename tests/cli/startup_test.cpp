// What the tool loads to start: libudev and libsystemd (and the libraries they pull in) only for the
// monitor, never for the version, the help or a verb that reads the chain. Counted with the dynamic
// loader's own report of the objects it loads (LD_DEBUG=files). The monitor loads them when it first
// calls them, and reaches the service manager through them. What the programs build before main is
// counted in their symbols (nm).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

// How often the loader's report says it maps `library` into the process.
int loads(const std::string &report, const std::string &library) {
    const std::string line = "file=" + library + " [0];  generating link map";
    int n = 0;
    for (size_t at = 0; (at = report.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
}

class StartupTest : public talvtest::RootedTest {};

TEST_F(StartupTest, SystemLibrariesStayUnloadedOutsideTheMonitor) {
    talvtest::build_appliance(talvtest::dual_link_chain(1), root());
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string out;  // what standard output starts with
    };
    const Case cases[] = {
        {"the version", {"--version"}, "talvsas "},
        {"the help", {"--help"}, "talvsas - SAS enclosure management"},
        {"a verb's help", {"list", "--help"}, "The ordered, validated enclosure chain"},
        {"the chain", {"list"}, "POS "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const talvtest::ProgramResult r = talvtest::run_program("talvsas", c.args, {{"LD_DEBUG", "files"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << r.out;
        // The loader reports every object, the tool's own libraries among them.
        EXPECT_EQ(loads(r.err, "libtalvsas.so.1"), 1) << r.err;
        EXPECT_EQ(loads(r.err, "libudev.so.1"), 0);
        EXPECT_EQ(loads(r.err, "libsystemd.so.0"), 0);
    }
}

// The static initialisers of a binary, as nm lists them: the function the compiler emits for the
// objects a file builds before main, _GLOBAL__sub_I_<first symbol of the file> (its .cold part and
// the sanitizers' module constructors, _GLOBAL__sub_I_000..., left aside).
std::vector<std::string> static_initialisers(const std::string &nm, const std::string &binary) {
    const talvtest::ProgramResult r = talvtest::run_program(nm, {binary});
    EXPECT_EQ(r.status, 0) << binary << ": " << r.err;
    std::vector<std::string> found;
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        const size_t name = line.find("_GLOBAL__sub_I_");
        if (name == std::string::npos || line.find(".cold", name) != std::string::npos ||
            line.compare(name, 18, "_GLOBAL__sub_I_000") == 0)
            continue;
        found.push_back(line.substr(name));
    }
    return found;
}

// The build's libraries (TALV_LIB_DIR, else the lib folder beside the programs').
std::string library_path(const std::string &library) {
    if (const char *dir = getenv("TALV_LIB_DIR"); dir != nullptr && *dir != '\0')
        return std::string(dir) + "/" + library;
    const std::string program = talvtest::program_path("talvsas");
    return program.substr(0, program.rfind('/')) + "/../lib/" + library;
}

// Each program builds before main only what its parser and the standard streams need: CLI11's
// validators and <iostream>'s set-up live in one file of it (main.cpp), which includes either; a
// verb's file that included one, or an object with a constructor at namespace scope, adds one.
// The libraries build nothing before their first call.
TEST(StartupObjects, OnlyEachProgramsMainFileHasAStaticInitialiser) {
    const std::string nm = "/usr/bin/nm";
    if (access(nm.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << nm << " (binutils)";
    const struct {
        std::string binary;
        size_t initialisers;
    } cases[] = {
        {talvtest::program_path("talvsas"), 1}, {talvtest::program_path("talvsas-sim"), 1},
        {library_path("libtalvsas.so.1"), 0},   {library_path("libtalvses.so.1"), 0},
        {library_path("libtalvcore.so.6"), 0},  {library_path("libtalvdiskmap.so.1"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.binary);
        const std::vector<std::string> found = static_initialisers(nm, c.binary);
        std::string names;
        for (const std::string &f : found) names += f + "\n";
        EXPECT_EQ(found.size(), c.initialisers) << names;
    }
}

// The next datagram on `fd`, or "" when none comes within a minute (a liveness bound, not a timing).
std::string next_datagram(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return "";
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST_F(StartupTest, TheMonitorReachesTheServiceManagerThroughTheLibraryItLoads) {
    talvtest::build_appliance(talvtest::dual_link_chain(1), root());
    const std::string socketPath = root() + ".notify";
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path) << socketPath;
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);

    std::string program = talvtest::program_path("talvsas");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
        std::string word = "monitor";
        char *argv[] = {program.data(), word.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    EXPECT_EQ(next_datagram(fd), "READY=1\nSTATUS=watching the SAS enclosures");
    kill(pid, SIGTERM);
    EXPECT_EQ(next_datagram(fd), "STOPPING=1");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(fd);
    ::unlink(socketPath.c_str());
}

}  // namespace
