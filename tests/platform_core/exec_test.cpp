// Running programs without a shell, the root's appliance tools, and the running-process check.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "talvcore.h"
#include "talvtest.h"

namespace {

using Strings = std::vector<std::string>;

// Runs small shell scripts and host programs through TLIBCExec, TLIBCPopen and TLIBCPclose, then
// checks arguments, output, exit results and what the child inherits. Scripts are written under
// the test root, so a path such as /bin/echo can be answered by the root's copy or by the host's.
// A stream from TLIBCPopen is read to its end and then closed with TLIBCPclose, which yields the
// exit status. The last tests check TLIBCIsProcAlive against a made-up /proc under the root and
// then against the real one.
class Programs : public talvtest::RootedTest {
protected:
    // A shell script under the root, executable unless told otherwise.
    void script(const std::string &kpath, const std::string &body, mode_t mode = 0755) {
        // The interpreter line is resolved by the kernel, so the host's /bin/sh runs the script
        // even though the script lives under the root.
        write_file(kpath, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(path(kpath).c_str(), mode), 0);
    }
    // Reads until end of file and leaves the stream open for the caller to close. A line longer
    // than 4095 characters would come back in pieces.
    static Strings read_lines(FILE *f) {
        Strings out;
        char line[4096];
        while (fgets(line, sizeof line, f) != nullptr) {
            std::string s = line;
            if (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Programs, ArgumentsReachTheProgramVerbatim) {
    // Brackets around each argument make its borders visible, so a split, joined or dropped
    // argument changes the output.
    script("/usr/talv/sbin/args", "for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    // This file appears only if a shell interprets one of the arguments, which the access() check
    // at the end rules out.
    const std::string marker = path("/pwned");
    const std::string injection = "$(touch " + marker + ")";
    const Strings args = {"a b", "; touch " + marker, injection, "`touch " + marker + "`", "*", "|", "", "'\"\\"};

    // The argument list ends at the null pointer. The cast makes sure a pointer of the expected
    // type is passed through the variable arguments.
    FILE *f = TLIBCPopen("/usr/talv/sbin/args", "r", args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
                         args[4].c_str(), args[5].c_str(), args[6].c_str(), args[7].c_str(),
                         static_cast<const char *>(nullptr));
    ASSERT_NE(f, nullptr);
    Strings lines = read_lines(f);
    EXPECT_EQ(TLIBCPclose(f), 0);

    Strings expected = {"[" + path("/usr/talv/sbin/args") + "]"};  // $0: the script the kernel ran
    for (const std::string &a : args) expected.push_back("[" + a + "]");
    EXPECT_EQ(lines, expected);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(Programs, ExecResults) {
    script("/usr/talv/sbin/status", "exit \"$1\"");
    script("/usr/talv/sbin/killself", "kill -9 $$");
    // Mode 0644 takes away the execute permission, so this copy exists but cannot be run.
    script("/usr/talv/sbin/notexec", "exit 0", 0644);
    // Executable but without an interpreter line, so the kernel refuses it. A shell would try to
    // run it as a script, and the expected failure shows that none steps in.
    write_file("/usr/talv/sbin/badformat", "not a program\n");
    chmod(path("/usr/talv/sbin/badformat").c_str(), 0755);
    struct Case {
        const char *what;
        const char *path;
        const char *arg;
        int result;  // -1: any negative result
    };
    const Case cases[] = {
        {"exit 0", "/usr/talv/sbin/status", "0", 0},
        {"exit 1: the program failed", "/usr/talv/sbin/status", "1", -1},
        {"exit 3", "/usr/talv/sbin/status", "3", -1},
        {"exit 255", "/usr/talv/sbin/status", "255", -1},
        {"killed by a signal", "/usr/talv/sbin/killself", nullptr, -1},
        {"missing program", "/usr/talv/sbin/absent", nullptr, -1},
        {"not executable, no host program", "/usr/talv/sbin/notexec", nullptr, -1},
        {"not a program", "/usr/talv/sbin/badformat", nullptr, -1},
        {"relative path", "usr/talv/sbin/status", "0", -1},
        {"NULL path", nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // When c.arg is null it already ends the list, so the program gets no arguments and the
        // second null is not needed.
        int r = TLIBCExec(c.path, c.arg, static_cast<const char *>(nullptr));
        // Only the sign counts for failures: exit 1, exit 255, death by a signal and a program
        // that never started all have to come back below 0.
        if (c.result < 0) {
            EXPECT_LT(r, 0);
        } else {
            EXPECT_EQ(r, c.result);
        }
    }
}

TEST_F(Programs, RootToolsFirstThenTheHostsPrograms) {
    // The inner echo is the shell's builtin, so the script does not call itself. The word "rooted"
    // tells its output from that of the host's program.
    script("/bin/echo", "echo rooted \"$@\"");
    script("/bin/cat", "echo never", 0644);  // not executable: the host's cat runs
    write_file("/input", "host cat read this\n");
    // The host's cat knows nothing of the root, so it needs the full path.
    const std::string input = path("/input");
    struct Case {
        const char *what;
        const char *path;
        const char *arg;
        Strings output;
    };
    const Case cases[] = {
        {"the root's executable", "/bin/echo", "x", {"rooted x"}},
        {"root copy not executable", "/bin/cat", input.c_str(), {"host cat read this"}},
        {"only on the host", "/bin/printf", "host", {"host"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE *f = TLIBCPopen(c.path, "r", c.arg, static_cast<const char *>(nullptr));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_lines(f), c.output);
        EXPECT_EQ(TLIBCPclose(f), 0);
    }
    // Without the variable the same path means the host's program, which prints "x" and not
    // "rooted x". This comes last because the cases above need the root.
    unsetenv("TALVSAS_ROOT");
    FILE *f = TLIBCPopen("/bin/echo", "r", "x", static_cast<const char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_lines(f), (Strings{"x"}));
    EXPECT_EQ(TLIBCPclose(f), 0);
}

TEST_F(Programs, HostCopyRunsWithTheArgumentsAsGiven) {
    write_file("/src", "payload\n");
    // Arguments are not mapped into the root as the program path is, so the files are named by
    // their full paths.
    const std::string src = path("/src");
    const std::string dst = path("/dst");
    EXPECT_EQ(TLIBCExec("/bin/cp", "-f", src.c_str(), dst.c_str(), static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(read_file("/dst"), "payload\n");
    // A copy that cannot be made is a failure, as callers test it: below 0, with the error set.
    TLIBCErrSetEx(0, "", 0);
    EXPECT_LT(TLIBCExec("/bin/cp", "-f", path("/absent").c_str(), dst.c_str(), static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC);
}

// A program its caller waits for ends with the caller: a caller killed during a copy leaves no
// copy going on by itself into a file the next caller writes.
TEST_F(Programs, AProgramEndsWithItsKilledCaller) {
    // The fifo passes on the program's process number and also holds both sides until the other
    // has opened it.
    const std::string fifo = path("/started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // exec keeps the process number just written, so the number read from the fifo is that of the
    // sleep. Its three seconds also bound the test: a program that survives exits by itself, and
    // the wait ends with a failed check instead of hanging.
    script("/bin/cp", "echo $$ > " + fifo + "; exec /bin/sleep 3");
    // The orphaned program comes to this process, which can then wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        TLIBCExec("/bin/cp", "-f", "a", "b", static_cast<const char *>(nullptr));
        // Leaves the forked copy at once, without running the rest of the test or the exit
        // handlers inherited from the parent.
        _exit(0);
    }
    // Blocks until the script opens the other end, so the program is known to be running before
    // its caller is killed.
    FILE *started = fopen(fifo.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int program = 0;
    EXPECT_EQ(fscanf(started, "%d", &program), 1);
    fclose(started);
    // waitpid treats zero and negative numbers as groups of children, so a failed read must not
    // get that far.
    ASSERT_GT(program, 0);
    // SIGKILL cannot be caught, so the caller has no chance to stop the program itself.
    ASSERT_EQ(kill(caller, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    // Works only because this process adopted the orphan. Otherwise the program would not be its
    // child and waitpid would fail.
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the program went on after its caller ended";
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST_F(Programs, ChildGetsOnlyTheStandardDescriptors) {
    // A descriptor of the caller without close-on-exec, at a number no shell uses for itself.
    int fd = open(path("/").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 40 would reach the child unless the
    // library closes it.
    ASSERT_EQ(dup2(fd, 40), 40);
    close(fd);
    // The shell looks at its own open descriptors through /proc/$$, so the answer describes the
    // child and not this process.
    script("/usr/talv/sbin/fds",
           "for n in 0 1 2 40; do if [ -e /proc/$$/fd/$n ]; then echo \"$n open\"; else echo \"$n closed\"; fi; done");
    FILE *f = TLIBCPopen("/usr/talv/sbin/fds", "r", static_cast<const char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_lines(f), (Strings{"0 open", "1 open", "2 open", "40 closed"}));
    EXPECT_EQ(TLIBCPclose(f), 0);
    close(40);
}

TEST_F(Programs, PopenAndPcloseResults) {
    script("/usr/talv/sbin/sg_vpd",
           "echo 'VPD INQUIRY: Unit serial number page'; echo \"  Unit serial number: SN$3\"; exit 4");
    FILE *f = TLIBCPopen("/usr/talv/sbin/sg_vpd", "r", "--page", "sn", "/dev/sg3", static_cast<const char *>(nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_lines(f), (Strings{"VPD INQUIRY: Unit serial number page", "  Unit serial number: SN/dev/sg3"}));
    // Here the exit status itself comes back, 4, where TLIBCExec would give a negative result for
    // the same program.
    EXPECT_EQ(TLIBCPclose(f), 4);

    struct Case {
        const char *what;
        FILE *stream;
    };
    // Each of these calls must return null, so no stream is left to close. The first two name a
    // program that exists, which leaves the mode as the only reason to refuse.
    const Case refused[] = {
        {"write mode", TLIBCPopen("/usr/talv/sbin/sg_vpd", "w", static_cast<const char *>(nullptr))},
        {"NULL mode", TLIBCPopen("/usr/talv/sbin/sg_vpd", nullptr, static_cast<const char *>(nullptr))},
        {"missing program", TLIBCPopen("/usr/talv/sbin/absent", "r", static_cast<const char *>(nullptr))},
        {"relative path", TLIBCPopen("sg_vpd", "r", static_cast<const char *>(nullptr))},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.stream, nullptr);
    }

    EXPECT_LT(TLIBCPclose(nullptr), 0);
    // A stream the library did not open is refused and left open.
    write_file("/plain", "text\n");
    FILE *plain = fopen(path("/plain").c_str(), "r");
    ASSERT_NE(plain, nullptr);
    EXPECT_LT(TLIBCPclose(plain), 0);
    // Reading the text after the refusal proves that the stream was not closed, so the test still
    // has to close it.
    EXPECT_EQ(read_lines(plain), (Strings{"text"}));
    fclose(plain);
}

TEST_F(Programs, PcloseWaitsForTheRightChildAcrossThreads) {
    script("/usr/talv/sbin/status", "echo \"$1\"; exit \"$1\"");
    constexpr int kThreads = 6;
    constexpr int kRounds = 10;
    // One counter per thread, so no lock is needed. They are read only after all threads have been
    // joined.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Gives every run its own code from 0 to 59, which fits in an exit status: thread
                // 3 in round 4 uses 34. A stream or status taken from another child therefore
                // shows up as a wrong number.
                std::string code = std::to_string(t * kRounds + r);
                FILE *f = TLIBCPopen("/usr/talv/sbin/status", "r", code.c_str(), static_cast<const char *>(nullptr));
                if (f == nullptr) {
                    ++wrong[t];
                    continue;
                }
                if (read_lines(f) != Strings{code}) ++wrong[t];
                if (TLIBCPclose(f) != std::stoi(code)) ++wrong[t];
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

class ProcAlive : public talvtest::RootedTest {};

// The entries stand for a process table under the root. Only a numbered folder whose exe is a link
// counts, and the link's target must equal the whole path, so neither a prefix nor a longer name
// matches.
TEST_F(ProcAlive, MatchesTheExecutableLinkOfAProcess) {
    make_link("/sbin/multipathd", "/proc/812/exe");
    make_link("/usr/sbin/other", "/proc/45/exe");
    make_link("/sbin/selfish", "/proc/self/exe");   // not a process number
    write_file("/proc/77/exe", "/sbin/plainfile");  // not a link
    talvtest::make_dirs(path("/proc/90"));          // no exe at all
    struct Case {
        const char *what;
        const char *path;
        int alive;
    };
    const Case cases[] = {
        {"running daemon", "/sbin/multipathd", 1},
        {"another process", "/usr/sbin/other", 1},
        {"prefix of a target", "/sbin/multipath", 0},
        {"longer than the target", "/sbin/multipathd2", 0},
        {"only under a non-number", "/sbin/selfish", 0},
        {"a file, not a link", "/sbin/plainfile", 0},
        {"empty path", "", 0},
        {"NULL", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as truth values, since a running process may be reported by any nonzero number.
        EXPECT_EQ(TLIBCIsProcAlive(c.path) != 0, c.alive != 0);
    }
}

// Nothing creates /proc under the root in this test, and the missing folder has to give 0 like a
// missing process.
TEST_F(ProcAlive, NoProcFolderMeansNotRunning) { EXPECT_EQ(TLIBCIsProcAlive("/sbin/multipathd"), 0); }

TEST_F(ProcAlive, HostProcessesWithoutARoot) {
    char self[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept back for the one set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // Switches the lookup to the real /proc, where this test program is certain to be running.
    unsetenv("TALVSAS_ROOT");
    EXPECT_NE(TLIBCIsProcAlive(self), 0);
    EXPECT_EQ(TLIBCIsProcAlive("/no/such/program"), 0);
}

}  // namespace
