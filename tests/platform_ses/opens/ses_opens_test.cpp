// What the expander listing and the node lookups open, counted by standing in front of the C
// library's open calls for this program: the listing opens two folders and one `type` file per
// expander it lists, however long the chain; a node lookup after it opens nothing but its fault
// knobs. Where the generic devices' class cannot answer, each expander's folder is walked: the
// control that shows the count sees a walk.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appliances.h"
#include "ses_answers.h"
#include "talvtest.h"

namespace {

struct Opened {
    std::string path;  // as passed
    bool folder;       // O_DIRECTORY
};

// The opens of the thread that armed the count; never more than the room kept here (a test
// checks it did not run out).
constexpr size_t kRoom = 100000;
thread_local bool t_counting = false;
thread_local std::vector<Opened> *t_opened = nullptr;

void record(const char *path, int flags) {
    if (!t_counting || t_opened == nullptr || path == nullptr || t_opened->size() >= kRoom) return;
    t_counting = false;  // the record allocates; nothing below opens, but stay out of the way
    t_opened->push_back(Opened{path, (flags & O_DIRECTORY) != 0});
    t_counting = true;
}

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

#define SES_OPENS_OPEN(name)                                             \
    int name(const char *path, int flags, ...) {                         \
        va_list ap;                                                      \
        va_start(ap, flags);                                             \
        mode_t mode = mode_of(flags, ap);                                \
        va_end(ap);                                                      \
        record(path, flags);                                             \
        static auto real = next<int (*)(const char *, int, ...)>(#name); \
        return real(path, flags, mode);                                  \
    }
SES_OPENS_OPEN(open)
SES_OPENS_OPEN(open64)

#define SES_OPENS_OPENAT(name)                                                \
    int name(int dir, const char *path, int flags, ...) {                     \
        va_list ap;                                                           \
        va_start(ap, flags);                                                  \
        mode_t mode = mode_of(flags, ap);                                     \
        va_end(ap);                                                           \
        record(path, flags);                                                  \
        static auto real = next<int (*)(int, const char *, int, ...)>(#name); \
        return real(dir, path, flags, mode);                                  \
    }
SES_OPENS_OPENAT(openat)
SES_OPENS_OPENAT(openat64)

int __open_2(const char *path, int flags) {
    record(path, flags);
    static auto real = next<int (*)(const char *, int)>("__open_2");
    return real(path, flags);
}
int __open64_2(const char *path, int flags) {
    record(path, flags);
    static auto real = next<int (*)(const char *, int)>("__open64_2");
    return real(path, flags);
}
int __openat_2(int dir, const char *path, int flags) {
    record(path, flags);
    static auto real = next<int (*)(int, const char *, int)>("__openat_2");
    return real(dir, path, flags);
}
int __openat64_2(int dir, const char *path, int flags) {
    record(path, flags);
    static auto real = next<int (*)(int, const char *, int)>("__openat64_2");
    return real(dir, path, flags);
}

}  // extern "C"

namespace {

// What one call opened, sorted by kind.
struct Count {
    size_t folders = 0;
    size_t types = 0;   // `type` files of SCSI devices
    size_t knobs = 0;   // the virtual appliance's fault knobs
    size_t others = 0;  // anything else
    std::vector<std::string> otherPaths;
};

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename F>
Count count_opens(F call) {
    std::vector<Opened> opened;
    opened.reserve(1024);
    t_opened = &opened;
    t_counting = true;
    call();
    t_counting = false;
    t_opened = nullptr;
    EXPECT_LT(opened.size(), kRoom) << "the count ran out of room";
    Count c;
    for (const Opened &o : opened) {
        if (o.folder) {
            ++c.folders;
        } else if (o.path == "type" || ends_with(o.path, "/type")) {
            ++c.types;
        } else if (ends_with(o.path, "/dev/talvsim.faults")) {
            ++c.knobs;
        } else {
            ++c.others;
            c.otherPaths.push_back(o.path);
        }
    }
    return c;
}

std::vector<std::string> listing(int *rc) {
    PTLIBC_SZLIST list = TLIBCSzListAlloc(8);
    std::vector<std::string> names;
    *rc = TALVSESExpanderEnum(&list);
    for (int i = 0; list != nullptr && i < list->nItem; ++i) names.emplace_back(TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    return names;
}

class SesOpensTest : public talvtest::RootedTest {};

TEST_F(SesOpensTest, ListingOpensTwoFoldersAndOneTypePerExpanderLookupsNothing) {
    for (int units : {4, 16}) {
        SCOPED_TRACE(std::to_string(units) + " units");
        talvtest::build_appliance(talvtest::dual_link_chain(units), root());
        int rc = -2;
        std::vector<std::string> names;
        const Count listed = count_opens([&] { names = listing(&rc); });
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(names.size(), static_cast<size_t>(units)) << "one enclosure-services expander per unit";
        EXPECT_EQ(listed.folders, 2u) << "the expanders' class and the generic devices' class";
        EXPECT_EQ(listed.types, names.size()) << "disks are told by their block entry, not by their type";
        EXPECT_LE(listed.knobs, 1u);
        EXPECT_EQ(listed.others, 0u) << ::testing::PrintToString(listed.otherPaths);

        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            char node[32] = "";
            int got = -2;
            const Count lookup = count_opens([&] { got = TALVSESExpanderDevNodeGet(name.c_str(), node, sizeof node); });
            EXPECT_EQ(got, 0);
            EXPECT_EQ(lookup.folders + lookup.types + lookup.others, 0u) << ::testing::PrintToString(lookup.otherPaths);
            EXPECT_LE(lookup.knobs, 1u);
        }
    }
}

TEST_F(SesOpensTest, WhereTheClassCannotAnswerEachExpanderIsWalked) {
    talvtest::build_appliance(talvtest::dual_link_chain(4), root());
    const talvtest::SesAnswers listed = talvtest::ses_answers(root());
    ASSERT_EQ(listed.listed.size(), 4u) << listed;

    talvtest::SesAnswers walked;
    const Count walk = count_opens([&] { walked = talvtest::walked_answers(root()); });
    EXPECT_EQ(walked, listed);
    // The control: each expander's ports, end devices and targets are opened to be walked.
    EXPECT_GT(walk.folders, 4u * 10u);

    // A node that has moved since the listing is looked for by a walk of its expander's folder.
    int rc = -2;
    const std::vector<std::string> names = listing(&rc);
    ASSERT_EQ(rc, 0);
    const std::string node = listed.nodes.at(names[0]);
    const std::string moved = "sg900";
    char real[4096];
    const std::string entry = path("/sys/class/scsi_generic/" + node);
    ASSERT_NE(::realpath(entry.c_str(), real), nullptr);
    const std::string folder = std::string(real);
    ASSERT_EQ(::rename(folder.c_str(), (folder.substr(0, folder.rfind('/') + 1) + moved).c_str()), 0);
    char buf[32] = "";
    int got = -2;
    const Count lookup = count_opens([&] { got = TALVSESExpanderDevNodeGet(names[0].c_str(), buf, sizeof buf); });
    EXPECT_EQ(got, 0);
    EXPECT_EQ(std::string(buf), moved);
    EXPECT_GT(lookup.folders, 0u);
}

}  // namespace
