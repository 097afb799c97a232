// The reader's reads relative to an open folder: the same answers as the path reads, folders
// listed in the order glob gives, and memory that runs out reported.
#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "sysfs.h"
#include "talvtest.h"

namespace {

namespace sysfs = talv::sysfs;

// Checks descriptor-relative reads against the path reads, directory listing, and the search for a
// disk's name. The tests that need files build a small tree under the fixture's root, open a
// folder in it with open_dir, and pass that descriptor to the calls ending in _at. An open that
// fails yields a negative errno value, so ok() is asserted before a descriptor is used. Where a
// path read exists it supplies the expected answer; elsewhere the expectation is written out. The
// last test works on strings alone and needs no tree.
class SysfsDirTest : public talvtest::RootedTest {};

TEST_F(SysfsDirTest, ReadsBelowAFolderAnswerAsThePathReads) {
    struct Case {
        const char *what;
        const char *content;
    };
    // The rows carry no expected results: whatever the path read answers is the yardstick, so a
    // row proves agreement and not a particular code. The two long number lines differ by a single
    // zero, to catch the two readers drawing their length limit at different places.
    const std::vector<Case> cases = {
        {"address", "0x500605b0000272bf\n"},
        {"padded text", "Talvoryn    \n"},
        {"empty", ""},
        {"not a number", "0x12zz\n"},
        {"two lines", "0x1\n0x2\n"},
        {"trailing blanks", "0x1f  \n"},
        {"longest number line", "0x0000000000000000000000000000000000000000000000000000000000001\n"},
        {"a number line too long", "0x00000000000000000000000000000000000000000000000000000000000001\n"},
        {"too many digits", "0x10000000000000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten in each round, before the folder is opened and both readers
        // look at it.
        write_file("/sys/class/x/dev/attr", c.content);
        talv::Fd dir(sysfs::open_dir("/sys/class/x"));
        ASSERT_TRUE(dir.ok());
        char byPath[80];
        char below[80];
        EXPECT_EQ(sysfs::read_line_at(dir.get(), "dev/attr", below, sizeof below),
                  sysfs::read_line("/sys/class/x/dev/attr", byPath, sizeof byPath));
        EXPECT_STREQ(below, byPath);
        // Both outputs start from the same odd value, so comparing them also covers failing lines:
        // for "0x12zz" neither reader may store anything, and both must still hold 0xdead.
        uint64_t a = 0xdead;
        uint64_t b = 0xdead;
        EXPECT_EQ(sysfs::read_u64_hex_at(dir.get(), "dev/attr", &a), sysfs::read_u64_hex("/sys/class/x/dev/attr", &b));
        EXPECT_EQ(a, b);
        // The same number from the first line held in memory.
        talv::Malloced<char> line;
        size_t len = 0;
        // From here to the end of the round c is the parsed number and hides the table row of the
        // same name, so the row's fields are out of reach below.
        uint64_t c = 0xdead;
        // Success is required for the empty content too: this reader reports an empty file as
        // length 0, and it is the number parser that then refuses the line.
        ASSERT_EQ(sysfs::read_line_alloc("/sys/class/x/dev/attr", line, &len), 0);
        EXPECT_EQ(sysfs::u64_hex_of_line(line.get(), len, &c), sysfs::read_u64_hex("/sys/class/x/dev/attr", &b));
        EXPECT_EQ(c, b);
    }
    // The file of the last round is still in place, which is why dev/attr can serve below as
    // something that exists but is not a folder.
    talv::Fd dir(sysfs::open_dir("/sys/class/x"));
    char buf[8];
    EXPECT_EQ(sysfs::read_line_at(dir.get(), "missing", buf, sizeof buf), -ENOENT);
    EXPECT_EQ(sysfs::read_line_at(-1, "dev/attr", buf, sizeof buf), -EBADF);
    EXPECT_EQ(sysfs::open_dir("/sys/class/x/dev/attr"), -ENOTDIR);
    EXPECT_EQ(sysfs::open_dir_at(dir.get(), "nothing"), -ENOENT);
}

TEST_F(SysfsDirTest, ListingsComeInGlobOrderWithoutHiddenNames) {
    // Writing a file x below each name turns the name into a folder. The numbers are picked so
    // that text order and numeric order differ: "port-6:0:10" sorts before "port-6:0:2" because
    // '1' comes before '2'.
    for (const char *name : {"port-6:0:10", "port-6:0:2", "port-6:0:1", "phy-6:0:0", ".port-hidden"}) {
        write_file(std::string("/sys/d/") + name + "/x", "");
    }
    write_file("/sys/d/port-file", "");
    talv::Fd dir(sysfs::open_dir("/sys/d"));
    ASSERT_TRUE(dir.ok());
    sysfs::DirList list;
    ASSERT_EQ(sysfs::list_dir_at(dir.get(), "port-", list), 0);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.count(); ++i) names.push_back(list.name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"port-6:0:1", "port-6:0:10", "port-6:0:2", "port-file"}));
    // The types must have moved along with the names during sorting: index 0 is the folder
    // port-6:0:1, index 3 the plain file port-file.
    EXPECT_EQ(list.type(0), DT_DIR);
    EXPECT_EQ(list.type(3), DT_REG);
    // Listed again from its start, through the same descriptor.
    ASSERT_EQ(sysfs::list_dir_at(dir.get(), "", list), 0);
    // Six entries exist and the one with a leading dot is left out even under an empty prefix. A
    // count of 9 would mean that the second listing was added to the four names of the first.
    EXPECT_EQ(list.count(), 5u);
}

TEST_F(SysfsDirTest, ListingOutOfMemoryIsReportedEmpty) {
    for (int i = 0; i < 40; ++i) write_file("/sys/d/port-" + std::to_string(i), "");
    talv::Fd dir(sysfs::open_dir("/sys/d"));
    ASSERT_TRUE(dir.ok());
    // Fails the first, second, third and fourth allocation in turn. The forty names have to cost
    // at least four allocations, or the last round would succeed and break the check.
    for (long n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // A new list in each round, so that a count of 0 comes from the failed call and not from
        // an earlier one.
        sysfs::DirList list;
        talv::testing::fail_allocation(n);
        int rc = sysfs::list_dir_at(dir.get(), "port-", list);
        talv::testing::fail_allocation(0);
        EXPECT_EQ(rc, -ENOMEM);
        EXPECT_EQ(list.count(), 0u);
    }
}

}  // namespace

namespace {

// The disk of a SCSI device folder on either kernel layout, and the walk of the disks below a
// device folder that every disk search shares.
TEST_F(SysfsDirTest, DiskOfAScsiDeviceFolderOnBothLayouts) {
    const std::string dev = "/sys/devices/h/port-1:0/end_device-1:0/target1:0:0/1:0:0:0";
    struct Case {
        const char *what;
        std::vector<std::string> dirs;                           // folders below the SCSI device folder
        std::vector<std::pair<std::string, std::string>> links;  // link name, target
        std::vector<std::string> want;
    };
    // In the row where the link wins, the link is called sas9 but leads to sas3, so the answer
    // shows which of the two was consulted. Two entries in block/ leave the disk ambiguous and
    // count as none.
    const Case cases[] = {
        {"legacy: the block: link", {"block/sas3"}, {{"block:sas3", "block/sas3"}}, {"block:sas3"}},
        {"current: the one entry of block/", {"block/sas3"}, {}, {"block/sas3"}},
        {"legacy link wins over the folder", {"block/sas3"}, {{"block:sas9", "block/sas3"}}, {"block:sas9"}},
        {"every block: link, in name order",
         {"block/sas3"},
         {{"block:sas4", "block/sas3"}, {"block:sas3", "block/sas3"}},
         {"block:sas3", "block:sas4"}},
        {"no disk: no block folder", {"generic"}, {}, {}},
        {"no disk: an empty block folder", {"block"}, {}, {}},
        {"no disk: two entries in block/", {"block/sas3", "block/sas4"}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the tree of the previous row first: a leftover block: link would take precedence
        // over the block folder of the next row.
        talvtest::remove_tree(path("/sys"));
        for (const std::string &d : c.dirs) talvtest::make_dirs(path(dev + "/" + d));
        for (const auto &[name, target] : c.links) make_link(target, dev + "/" + name);
        talv::Fd scsi(sysfs::open_dir(dev.c_str()));
        ASSERT_TRUE(scsi.ok());
        std::vector<std::string> got;
        // Finding no disk is not an error: the call returns 0 and the callback simply does not
        // run, leaving got empty as in the last three rows.
        EXPECT_EQ(sysfs::scsi_device_disks_at(scsi.get(),
                                              [&](const char *entry) {
                                                  got.emplace_back(entry);
                                                  return 0;
                                              }),
                  0);
        EXPECT_EQ(got, c.want);

        talv::Fd top(sysfs::open_dir("/sys/devices/h"));
        ASSERT_TRUE(top.ok());
        std::vector<std::string> walked;
        // The walk starts at the folder above the ports and must find the same disks in the same
        // order, now named by their path relative to that starting folder.
        EXPECT_EQ(sysfs::walk_port_disks(top.get(),
                                         [&](int, const char *, const char *rel) {
                                             walked.emplace_back(rel);
                                             return 0;
                                         }),
                  0);
        std::vector<std::string> want;
        for (const std::string &w : c.want) want.push_back("port-1:0/end_device-1:0/target1:0:0/1:0:0:0/" + w);
        EXPECT_EQ(walked, want);
    }
}

// The name is what follows "block:" in the last component, or the last component itself if its
// parent folder is exactly "block". An empty name gives nullptr, as for a path that ends in
// "block/".
TEST_F(SysfsDirTest, DiskNameOfAPath) {
    struct Case {
        const char *what;
        const char *path;
        const char *name;
    } cases[] = {
        {"legacy link", "/x/6:0:1:0/block:sas12", "sas12"},
        {"current folder", "/x/6:0:1:0/block/sas12", "sas12"},
        {"block class", "/sys/block/sas3", "sas3"},
        {"block: without a name", "/x/6:0:1:0/block:", nullptr},
        {"not a disk path", "/x/6:0:1:0/generic", nullptr},
        {"a folder merely ending in block", "/x/noblock/sas3", nullptr},
        {"the block folder itself", "/x/6:0:1:0/block/", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *got = sysfs::disk_name_of_path(c.path);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.name);
        }
    }
}

}  // namespace
