// A set-user-ID caller ignores TALVSAS_ROOT, TALVSAS_LOG and TALVSAS_TIME_SCALE: the variables
// could otherwise point a privileged program's files, log lines and waits wherever its caller likes.
//
// The test program copies itself to a set-user-ID file and runs the probe below through it from a
// process whose real user is another one, so the probe runs with the kernel's secure-execution flag
// set. The copy keeps root as its owner, so its loader still reaches the build's libraries wherever
// the build folder is and whatever its permissions.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "errors.h"
#include "log.h"
#include "root.h"
#include "talvtest.h"
#include "timing.h"

namespace {

constexpr const char kProbeVar[] = "TALVTEST_SECURE_PROBE";

// Prints what the library made of its variables: "secure=<0|1> root=<root> scale_us=<1 ms scaled>".
TEST(SecureEnvProbe, Report) {
    if (getenv(kProbeVar) == nullptr) GTEST_SKIP() << "run by SecureEnvTest only";
    TALV_ERR("%s:%d probe line");
    printf("secure=%lu root=[%s] scale_us=%llu\n", getauxval(AT_SECURE), talv::root::get(),
           static_cast<unsigned long long>(talv::scaled_us(1)));
    fflush(stdout);
}

class SecureEnvTest : public talvtest::RootedTest {
protected:
    // Runs the probe through `program` with the three variables set, as real user `real_uid` when
    // one is given; its standard output.
    std::string probe(const std::string &program, int *status, uid_t real_uid = static_cast<uid_t>(-1)) {
        int out[2];
        if (pipe(out) != 0) return "";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            setenv(kProbeVar, "1", 1);
            setenv("TALVSAS_ROOT", root().c_str(), 1);
            setenv("TALVSAS_LOG", log_.c_str(), 1);
            setenv("TALVSAS_TIME_SCALE", "0.001", 1);
            // LeakSanitizer cannot look at a set-user-ID process (it may not trace itself).
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            if (real_uid != static_cast<uid_t>(-1) && setresuid(real_uid, 0, 0) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), "--gtest_filter=SecureEnvProbe.Report", "--gtest_brief=1",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        waitpid(pid, status, 0);
        return text;
    }
    std::string log_;
};

TEST_F(SecureEnvTest, ASetUserIdCallerIgnoresTheVariables) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID copy owned by another user";
    const struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user to call the copy";

    // A folder everyone may enter, the copy in it.
    const std::string dir = root() + "/suid";
    talvtest::make_dirs(dir);
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string copy = dir + "/probe";
    {
        const std::string self = talvtest::slurp("/proc/self/exe");
        ASSERT_FALSE(self.empty());
        int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, self.data(), self.size()), static_cast<ssize_t>(self.size()));
        ASSERT_EQ(close(fd), 0);
    }
    log_ = dir + "/probe.log";
    ASSERT_EQ(close(open(log_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)), 0);
    ASSERT_EQ(chmod(log_.c_str(), 0666), 0);  // writable by the probe, were it to use the variable

    // The same program without the flag takes all three: the probe itself works.
    int status = -1;
    std::string plain = probe(copy, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << plain;
    EXPECT_NE(plain.find("secure=0 root=[" + root() + "] scale_us=1\n"), std::string::npos) << plain;
    EXPECT_NE(talvtest::slurp(log_).find("probe line"), std::string::npos);

    ASSERT_EQ(truncate(log_.c_str(), 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    std::string secure = probe(copy, &status, nobody->pw_uid);
    if (secure.find("secure=0") != std::string::npos) {
        GTEST_SKIP() << "the folder does not honour set-user-ID (mounted nosuid): " << secure;
    }
    EXPECT_NE(secure.find("secure=1 root=[] scale_us=1000\n"), std::string::npos) << secure;
    EXPECT_EQ(talvtest::slurp(log_), "") << "the log line went to the caller's file";
}

}  // namespace
