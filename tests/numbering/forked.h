// A forked child process and a two-way byte channel to it, for tests that need real processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace proctest {

class Child {
public:
    // Runs `body(child)` in a new process; its result is the exit status.
    explicit Child(std::function<int(Child &)> body) {
        if (pipe(down_) != 0 || pipe(up_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down_[1]);
            close(up_[0]);
            in_child_ = true;
            _exit(body(*this));
        }
        close(down_[0]);
        close(up_[1]);
        down_[0] = up_[1] = -1;
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (pid_ > 0 && !joined_) {
            kill(pid_, SIGKILL);
            join();
        }
        for (int fd : {down_[0], down_[1], up_[0], up_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    bool started() const { return pid_ > 0; }
    // Parent to child, child to parent: one byte each way; recv returns 0 at end of file.
    void send(char c) { (void)!write(in_child_ ? up_[1] : down_[1], &c, 1); }
    char recv() {
        char c = 0;
        return read(in_child_ ? down_[0] : up_[0], &c, 1) == 1 ? c : 0;
    }
    // Waits for the child; its exit status, or -1 when it did not exit normally.
    int join() {
        int status = 0;
        joined_ = true;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int down_[2] = {-1, -1};
    int up_[2] = {-1, -1};
    bool in_child_ = false;
    bool joined_ = false;
};

}  // namespace proctest
