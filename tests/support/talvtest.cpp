#include "talvtest.h"

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace talvtest {

namespace {

int remove_entry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

}  // namespace

void remove_tree(const std::string &host_path) {
    if (!host_path.empty() && host_path != "/") nftw(host_path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

void make_dirs(const std::string &host_path) {
    std::string cur;
    std::stringstream ss(host_path);
    std::string part;
    if (!host_path.empty() && host_path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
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

void RootedTest::clear_log() const { ::truncate(log_.c_str(), 0); }

}  // namespace talvtest
