// Another user of the machine against the shared state of a running appliance: holding every
// file it can open, and planting symlinks, FIFOs and folders at every name of the state folders.
// Every command must end within its bound and say what is true; nothing outside the folders
// changes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adversary.h"
#include "appliances.h"
#include "talvtest.h"

namespace {

using proctest::Child;
using talvtest::ProgramResult;

// Every name the system keeps in its two state folders.
const char *const kRunNames[] = {
    ".encList",
    "encListTmp",
    "encListTmp.lock",
    ".encSnapShot",
    ".encSnapShotTmp",
    ".encSnapShotTmp.lock",
    ".encUpdateTime",
    "mp_index_read_write_lock",
    "enclosure_index_record_cache",
    "sas_enclosure_id_mapping",
    "sas_enclosure_id_mapping.tmp",
    "sas_enclosure_id_mapping.tmp.lock",
    "enc_sn_cache",
    "enc_sn_cache_tmp",
    "enc_sn_cache_tmp.lock",
};
const char *const kVarNames[] = {".encList", "enclosure_index_record"};

// The commands another user must not be able to stop, hang or fool.
const std::vector<std::vector<std::string>> kCommands = {
    {"cache", "show"},
    {"cache", "update"},
    {"snapshot", "request"},
    {"snapshot", "now"},
    {"snapshot", "show"},
    {"boot"},
    {"record-check"},
    {"list"},
    {"index"},
};

class LocalAdversaryTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The unprivileged user may walk down to the root (the test's folder is private).
        const std::string base = root().substr(0, root().rfind('/'));
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
        // A running appliance: started, numbered, published, a snapshot taken.
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"boot"}, {"list"}, {"cache", "update"}, {"snapshot", "now"}, {"sn", "--refresh"}}) {
            ProgramResult r = run_talvsas(args);
            ASSERT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
        }
    }

    std::vector<std::string> state_paths() const {
        std::vector<std::string> out;
        for (const char *n : kRunNames) out.push_back(path(std::string("/run/talvsas/") + n));
        for (const char *n : kVarNames) out.push_back(path(std::string("/var/lib/talvsas/") + n));
        return out;
    }
};

// As the unprivileged user, opens every entry of the two state folders it can and holds an
// exclusive lock (else a shared one) on each; reports the names it holds, one per line, then
// waits for the end of the test.
std::unique_ptr<Child> hold_everything(const std::string &root, int reportFd) {
    return std::make_unique<Child>([root, reportFd](Child &self) {
        if (!adversary::become_user()) return 3;
        std::string held;
        std::vector<int> fds;
        for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
            DIR *d = opendir((root + folder).c_str());
            if (d == nullptr) continue;
            while (struct dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                const std::string p = root + folder + "/" + name;
                int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                if (flock(fd, LOCK_EX | LOCK_NB) == 0 || flock(fd, LOCK_SH | LOCK_NB) == 0) {
                    held += std::string(folder) + "/" + name + "\n";
                    fds.push_back(fd);
                } else {
                    close(fd);
                }
            }
            closedir(d);
        }
        (void)!write(reportFd, held.data(), held.size());
        close(reportFd);
        self.send('h');
        self.recv();
        for (int fd : fds) close(fd);
        return 0;
    });
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

TEST_F(LocalAdversaryTest, HoldingEveryFileItCanOpenStopsNothing) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    auto holder = hold_everything(root(), report[1]);
    close(report[1]);
    ASSERT_EQ(holder->recv(), 'h') << "the unprivileged user could not start";
    const std::string held = read_all(report[0]);
    close(report[0]);

    // The published files are readable by everyone, so it holds them; no lock file, nor the time
    // file, is open to it.
    EXPECT_TRUE(has(held, "/run/talvsas/.encList\n")) << held;
    EXPECT_TRUE(has(held, "/run/talvsas/.encSnapShot\n")) << held;
    for (const char *name : {"encListTmp.lock", ".encSnapShotTmp.lock", ".encUpdateTime", "mp_index_read_write_lock",
                             "sas_enclosure_id_mapping.tmp.lock", "enc_sn_cache_tmp.lock"}) {
        EXPECT_FALSE(has(held, std::string("/run/talvsas/") + name + "\n")) << name << " is open to another user";
    }

    for (const std::vector<std::string> &args : kCommands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ProgramResult r = adversary::run_bounded(root(), args);
        ASSERT_NE(r.status, 124) << "did not end within its bound\n" << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (args[0] == "cache" && args[1] == "show") {
            EXPECT_TRUE(has(r.out, "source: /run/talvsas/.encList\n")) << r.out;
        }
        if (args[0] == "snapshot" && args[1] == "now") {
            EXPECT_TRUE(has(r.out, "snapshot refreshed")) << r.out;
        }
        if (args[0] == "record-check") {
            EXPECT_TRUE(has(r.out, "index record restored, the cabling is unchanged")) << r.out;
        }
    }
    holder->send('x');
    EXPECT_EQ(holder->join(), 0);
}

enum class Plant { Symlink, Fifo, Folder };

struct FolderCase {
    const char *what;
    // How the state folders are made open to the other user.
    void (*open_up)(const std::string &host);
};

void world_writable(const std::string &host) { ASSERT_EQ(::chmod(host.c_str(), 0777), 0); }
void owned_by_user(const std::string &host) {
    ASSERT_EQ(::chown(host.c_str(), adversary::kUser, adversary::kGroup), 0);
}
// The folder replaced by a symlink to a folder of the other user's.
void symlinked(const std::string &host) {
    const std::string theirs = host + ".theirs";
    ASSERT_EQ(::rename(host.c_str(), theirs.c_str()), 0);
    ASSERT_EQ(::chown(theirs.c_str(), adversary::kUser, adversary::kGroup), 0);
    const std::string target = theirs.substr(theirs.rfind('/') + 1);
    ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0);
}

TEST_F(LocalAdversaryTest, WhatItPlantsInAFolderItMayWriteIsRefusedAndNothingOutsideChanges) {
    // Files outside the state folders the planted links point at: one that exists (root's, as
    // /etc/passwd would be) and names that do not.
    const std::string outside = root() + "/outside";
    talvtest::make_dirs(outside);
    write_file("/outside/precious", "root's own file\n");
    const std::string precious = read_file("/outside/precious");

    const FolderCase cases[] = {
        {"state folders writable by others", world_writable},
        {"state folders owned by the other user", owned_by_user},
        {"state folders that are symlinks to the other user's", symlinked},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
            // Emptied as after a reboot of the volatile folder; the persistent one keeps nothing.
            talvtest::remove_tree(path(folder));
            talvtest::make_dirs(path(folder));
            c.open_up(path(folder));
        }
        for (Plant kind : {Plant::Symlink, Plant::Fifo, Plant::Folder}) {
            SCOPED_TRACE(static_cast<int>(kind));
            const std::vector<std::string> names = state_paths();
            Child planter([&names, kind, &outside](Child &) {
                if (!adversary::become_user()) return 3;
                for (size_t i = 0; i < names.size(); ++i) {
                    ::unlink(names[i].c_str());
                    ::rmdir(names[i].c_str());
                    int r = 0;
                    switch (kind) {
                    case Plant::Symlink: {
                        // Every other one at the existing file, the rest at names that do not exist.
                        const std::string target =
                            i % 2 == 0 ? outside + "/precious" : outside + "/made-" + std::to_string(i);
                        r = ::symlink(target.c_str(), names[i].c_str());
                        break;
                    }
                    case Plant::Fifo:
                        r = ::mkfifo(names[i].c_str(), 0666);
                        break;
                    case Plant::Folder:
                        r = ::mkdir(names[i].c_str(), 0777);
                        break;
                    }
                    if (r != 0) return 4;
                }
                return 0;
            });
            ASSERT_EQ(planter.join(), 0) << "the other user could not plant";
            for (const std::vector<std::string> &args : kCommands) {
                SCOPED_TRACE(::testing::PrintToString(args));
                ProgramResult r = adversary::run_bounded(root(), args);
                ASSERT_NE(r.status, 124) << "did not end within its bound\n" << r.out << r.err;
                // A writer that could not write into the folder does not say it did.
                if (args[0] == "boot" || (args.size() > 1 && (args[1] == "update" || args[1] == "now"))) {
                    EXPECT_NE(r.status, 0) << r.out << r.err;
                }
            }
            EXPECT_EQ(read_file("/outside/precious"), precious);
            DIR *d = opendir(outside.c_str());
            ASSERT_NE(d, nullptr);
            std::set<std::string> entries;
            while (struct dirent *e = readdir(d)) entries.insert(e->d_name);
            closedir(d);
            EXPECT_EQ(entries, (std::set<std::string>{".", "..", "precious"})) << "a file was made outside";
        }
        EXPECT_TRUE(log_contains("refused")) << log_text();
        // Back to folders of root's own for the next case.
        for (const char *folder : {"/run/talvsas", "/var/lib/talvsas"}) {
            talvtest::remove_tree(path(folder));
            talvtest::remove_tree(path(folder) + ".theirs");
        }
    }
}

}  // namespace
