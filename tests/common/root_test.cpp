// The root folder, logging and scaled waits of the internal helpers.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "errors.h"
#include "guards.h"
#include "root.h"
#include "talvtest.h"
#include "timing.h"

namespace {

using talvtest::RootedTest;

// Covers the helpers that place kernel paths below a root folder, the log macros and the scaled
// waits. Environment variables steer all three: TALVSAS_ROOT, TALVSAS_LOG and TALVSAS_TIME_SCALE,
// and a change made with setenv in the middle of a test has to take effect at the next call.
// Kernel paths go in; resolve gives back a host path, while realpath and glob give back kernel
// paths with the root taken off. Tests that check a logged line number compute it from __LINE__
// directly above the log call, so those two lines must stay together.
class RootTest : public RootedTest {};

TEST_F(RootTest, PathsResolveUnderTheRoot) {
    write_file("/etc.defaults/talvinfo.conf", "x\n");
    char host[PATH_MAX];
    ASSERT_EQ(talv::root::resolve("/etc.defaults/talvinfo.conf", host, sizeof host), 0);
    EXPECT_EQ(std::string(host), path("/etc.defaults/talvinfo.conf"));
    talv::Fd fd(talv::root::open("/etc.defaults/talvinfo.conf", O_RDONLY));
    EXPECT_TRUE(fd.ok());
    EXPECT_EQ(talv::root::access("/etc.defaults/absent", F_OK), -1);
}

TEST_F(RootTest, RealpathAndGlobComeBackInKernelForm) {
    write_file("/sys/devices/pci0000:00/0000:00:01.0/host6/scsi_host/host6/board_name", "b\n");
    // The target is relative, so the link stays inside the root wherever the root lies: two levels
    // up from /sys/class/scsi_host is /sys.
    make_link("../../devices/pci0000:00/0000:00:01.0/host6/scsi_host/host6", "/sys/class/scsi_host/host6");
    char resolved[PATH_MAX];
    // The link must be followed before the dots are applied. It leads to
    // .../host6/scsi_host/host6, and two levels up from there is .../0000:00:01.0/host6;
    // shortening the text alone would give /sys/class.
    ASSERT_NE(talv::root::realpath("/sys/class/scsi_host/host6/../../", resolved), nullptr);
    EXPECT_STREQ(resolved, "/sys/devices/pci0000:00/0000:00:01.0/host6");

    talv::Glob g;
    ASSERT_EQ(talv::root::glob("/sys/class/scsi_host/host*", 0, g.fill()), 0);
    ASSERT_EQ(g.count(), 1u);
    EXPECT_STREQ(g[0], "/sys/class/scsi_host/host6");
}

TEST_F(RootTest, RootWithGlobCharactersIsTakenLiterally) {
    // Used as a pattern, odd[1]* matches names starting with odd1, not this folder, so an
    // unescaped root would find nothing.
    std::string odd = root() + "/odd[1]*";
    talvtest::make_dirs(odd + "/sys/block/sas1");
    setenv("TALVSAS_ROOT", odd.c_str(), 1);
    talv::Glob g;
    ASSERT_EQ(talv::root::glob("/sys/block/sas*", 0, g.fill()), 0);
    ASSERT_EQ(g.count(), 1u);
    EXPECT_STREQ(g[0], "/sys/block/sas1");
}

TEST_F(RootTest, AppendedGlobKeepsEarlierMatchesAsTheyAre) {
    // A kernel path that itself begins with the root's text: stripped once, never twice.
    write_file(root() + "/inner", "x\n");
    write_file("/sys/block/sas1/size", "1\n");
    glob_t g{};
    ASSERT_EQ(talv::root::glob((root() + "/inn*").c_str(), 0, &g), 0);
    ASSERT_EQ(g.gl_pathc, 1u);
    EXPECT_EQ(std::string(g.gl_pathv[0]), root() + "/inner");
    // GLOB_APPEND keeps the earlier results in the same glob_t, so it must not be freed between
    // the calls, and only the entries added by this call may have the root removed.
    ASSERT_EQ(talv::root::glob("/sys/block/sas*", GLOB_APPEND, &g), 0);
    ASSERT_EQ(g.gl_pathc, 2u);
    EXPECT_EQ(std::string(g.gl_pathv[0]), root() + "/inner") << "an earlier match stripped again";
    EXPECT_STREQ(g.gl_pathv[1], "/sys/block/sas1");
    globfree(&g);
}

TEST_F(RootTest, LinkEscapingTheRootIsRefused) {
    make_link("/etc", "/sys/escape");
    char resolved[PATH_MAX];
    // Cleared first so that a value left by an earlier call cannot satisfy the EXDEV check.
    errno = 0;
    EXPECT_EQ(talv::root::realpath("/sys/escape", resolved), nullptr);
    EXPECT_EQ(errno, EXDEV);
}

TEST_F(RootTest, OverlongPathsFail) {
    // With its slash this is PATH_MAX + 1 characters, too long for the buffer even before a root
    // is put in front.
    std::string longpath = "/" + std::string(PATH_MAX, 'a');
    char host[PATH_MAX];
    errno = 0;
    EXPECT_EQ(talv::root::resolve(longpath.c_str(), host, sizeof host), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(talv::root::open(longpath.c_str(), O_RDONLY), -1);
    EXPECT_EQ(talv::root::resolve("relative/path", host, sizeof host), -1);
}

TEST_F(RootTest, NoRootMeansTheRealFilesystem) {
    unsetenv("TALVSAS_ROOT");
    char resolved[PATH_MAX];
    // /proc/self is a link to the process's own folder, so its parent is /proc on the real
    // filesystem.
    ASSERT_NE(talv::root::realpath("/proc/self/..", resolved), nullptr);
    EXPECT_STREQ(resolved, "/proc");
}

TEST_F(RootTest, LogLinesCarryUnitAndLineAndPriority) {
    int line = __LINE__ + 1;
    // The macro itself supplies the unit and the line for the leading %s:%d; the caller passes
    // only the values after them. LOG_WARNING is 4, hence the <4> in the expected text.
    TALV_LOG(LOG_WARNING, "%s:%d value %d", 7);
    TALV_ERR("%s:%d trailing newline\n");
    std::string expected = "<4> root_test:" + std::to_string(line) + " value 7\n";
    EXPECT_TRUE(log_contains(expected)) << log_text();
    // A caller's own newline must not be doubled: after it comes either the next line's priority
    // or the end of the log. A second newline would match neither form.
    EXPECT_TRUE(log_contains(" trailing newline\n<") || log_text().ends_with(" trailing newline\n")) << log_text();
}

TEST_F(RootTest, LogSinkFollowsTheSetting) {
    struct Case {
        const char *what;
        const char *sink;  // nullptr: unset
        bool on_stderr, in_file;
    };
    const std::string file = root() + "/../log";  // the file the fixture set up
    const Case cases[] = {
        {"a file gets priority and line", file.c_str(), false, true},
        {"stderr gets the bare line", "stderr", true, false},
        {"a relative path is no sink", "relative.log", false, false},
        {"unset: syslog only", nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        if (c.sink != nullptr) {
            setenv("TALVSAS_LOG", c.sink, 1);
        } else {
            unsetenv("TALVSAS_LOG");
        }
        ::testing::internal::CaptureStderr();
        int line = __LINE__ + 1;
        TALV_ERR("%s:%d sink check %s", c.what);
        std::string err = ::testing::internal::GetCapturedStderr();
        const std::string text = "root_test:" + std::to_string(line) + " sink check " + c.what + "\n";
        // On stderr the line stands alone, while the file gets <3>, the number of LOG_ERR, in
        // front. The sinks exclude each other, so every case checks both places.
        EXPECT_EQ(err, c.on_stderr ? text : "");
        EXPECT_EQ(log_text(), c.in_file ? "<3> " + text : "");
    }
    EXPECT_NE(access("relative.log", F_OK), 0) << "a relative sink was created";
}

// What a forked child wrote to stderr while logging `lines` lines to `sink`, or "hung" when it did
// not finish within a few seconds.
std::string log_in_child(const std::string &sink, int lines) {
    int err[2];
    if (pipe(err) != 0) return "no pipe";
    // Logging happens in a child because a sink that blocks, such as opening a FIFO nobody reads,
    // would otherwise hang the whole test program.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        setenv("TALVSAS_LOG", sink.c_str(), 1);
        for (int i = 0; i < lines; ++i) TALV_ERR("%s:%d line %d", i);
        // _exit skips the exit handlers and buffered output the child inherited from the test
        // program.
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read loop below would never reach
    // end of file.
    close(err[1]);
    int status = 0;
    bool done = false;
    // 500 polls of 10 ms give the child about five seconds.
    for (int i = 0; i < 500 && !done; ++i) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        if (!done) usleep(10000);
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string text;
    char buf[512];
    // The pipe is read only once the child has ended, so its output must fit the pipe's buffer; a
    // child blocked on a full pipe would be reported as hung.
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    return done ? text : "hung";
}

TEST_F(RootTest, LogSinkThatCannotBeWrittenIsDroppedOnce) {
    const std::string fifo = root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = root() + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::string sink;
        std::string err;
    } cases[] = {
        {"a FIFO without a reader", fifo,
         "talvsas: log file " + fifo + " dropped: not a regular file or character device\n"},
        {"a folder", folder, "talvsas: log file " + folder + " dropped: not a regular file or character device\n"},
        {"a file in a missing folder", root() + "/none/log",
         "talvsas: log file " + root() + "/none/log dropped: No such file or directory\n"},
        {"a character device", "/dev/null", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Three lines are logged but a single message is expected, so the complaint comes with the
        // first line and the later ones are dropped silently.
        EXPECT_EQ(log_in_child(c.sink, 3), c.err);
    }
}

TEST_F(RootTest, LogFileIsOpenedOnce) {
    const std::string first = root() + "/first.log";
    const std::string moved = root() + "/moved.log";
    setenv("TALVSAS_LOG", first.c_str(), 1);
    TALV_ERR("%s:%d one");
    // Renaming does not disturb an open descriptor, so line two reaches the moved file; reopening
    // by name would have created first.log again.
    ASSERT_EQ(rename(first.c_str(), moved.c_str()), 0);
    TALV_ERR("%s:%d two");
    // Lines keep going to the file opened for the setting, however it is named now.
    const std::string text = talvtest::slurp(moved);
    EXPECT_NE(text.find(" one\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" two\n"), std::string::npos) << text;
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    // A new setting opens its own file.
    const std::string second = root() + "/second.log";
    setenv("TALVSAS_LOG", second.c_str(), 1);
    TALV_ERR("%s:%d three");
    EXPECT_NE(talvtest::slurp(second).find(" three\n"), std::string::npos);
    EXPECT_EQ(talvtest::slurp(moved).find(" three\n"), std::string::npos);
}

TEST_F(RootTest, ErrorTailNamesTheUnit) {
    TALV_SET_ERR(0x0D00);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(TLIBCErrorGetFile(), "root_test");
    // The tail arguments fill the bracketed part with the stored code, unit and line, and %04X
    // prints 0x0D00 as 0D00.
    TALV_ERR("%s:%d failed [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
    EXPECT_TRUE(log_contains("failed [0x0D00 root_test:")) << log_text();
}

TEST_F(RootTest, WaitsFollowTheTimeScale) {
    setenv("TALVSAS_TIME_SCALE", "0.5", 1);
    // The argument is in milliseconds and the result in microseconds: 1000 × 1000 × 0.5 = 500000.
    EXPECT_EQ(talv::scaled_us(1000), 500000u);
    setenv("TALVSAS_TIME_SCALE", "bogus", 1);
    // A setting that is not a number counts as a scale of 1, just like an unset one, so 2 ms
    // become 2000.
    EXPECT_EQ(talv::scaled_us(2), 2000u);
    unsetenv("TALVSAS_TIME_SCALE");
    EXPECT_EQ(talv::scaled_us(500), 500000u);
}

}  // namespace
