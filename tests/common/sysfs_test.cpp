// The sysfs reader: paths that do not fit, components from outside, typed reads that accept only
// whole numbers, and results in kernel form.
#include <errno.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sysfs.h"
#include "talvtest.h"

namespace {

using talvtest::RootedTest;
namespace sysfs = talv::sysfs;

// Pins down the reader's contract through tables of inputs, each with its exact return code and
// result. Name and path formatting checks work on strings alone and use plain TEST; the rest write
// files and links under the fixture's root and read them back by kernel path, that is, without the
// root in front. Failures are negative errno values, except that glob_of answers with glob's own
// codes. Output variables are often filled with a marker beforehand, so that a failing call which
// still writes to them is noticed.
class SysfsTest : public RootedTest {};

// Just the exact names "." and ".." are refused, so "..." and "..a" pass as ordinary names. A
// slash anywhere is refused, since it would turn one component into several, and a null pointer
// gets a plain false.
TEST(SysfsNames, OnlySingleComponentsAreSafe) {
    struct Case {
        const char *what;
        const char *name;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"expander name", "expander-6:0", true},
        {"host name", "host6", true},
        {"dots inside a name", "..a", true},
        {"three dots", "...", true},
        {"missing", nullptr, false},
        {"empty", "", false},
        {"current folder", ".", false},
        {"parent folder", "..", false},
        {"slash inside", "expander-6:0/../../etc", false},
        {"leading slash", "/etc", false},
        {"trailing slash", "host6/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sysfs::name_is_safe(c.name), c.safe);
    }
}

TEST(SysfsNames, NamesInFixedFieldsEndInsideTheirField) {
    struct Case {
        const char *what;
        // Built with explicit lengths where a NUL sits inside, because a string made from a bare
        // literal would stop at the first one and lose the bytes behind it.
        std::string field;  // the field's bytes, `max` of them read at most
        size_t max;
        bool safe;
    };
    // The limit counts the terminator: 31 letters and a NUL fill a field of 32 and pass, while 32
    // letters do not. In the unterminated row the bytes behind the field hold slashes, which must
    // play no part in the verdict.
    const std::vector<Case> cases = {
        {"terminated well inside", std::string("sg12\0", 5) + std::string(27, 'x'), 32, true},
        {"terminated in the last byte", std::string(31, 'a') + '\0', 32, true},
        {"no terminator in the field", std::string(32, 'a') + "/../etc", 32, false},
        {"empty field", std::string(32, '\0'), 32, false},
        {"parent folder in the field", std::string("..\0", 3), 3, false},
        {"slash in the field", std::string("a/b\0", 4), 4, false},
        {"no room at all", "sg1", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sysfs::name_is_safe(c.field.c_str(), c.max), c.safe);
        sysfs::Path p;
        // dev_path has to apply the same bounded check before it builds a path, so one table
        // serves both calls.
        EXPECT_EQ(sysfs::dev_path(p, c.field.c_str(), c.max), c.safe ? 0 : -EINVAL);
    }
    EXPECT_FALSE(sysfs::name_is_safe(nullptr, 32));
}

TEST(SysfsPaths, PathsThatDoNotFitAreRefused) {
    struct Case {
        const char *what;
        size_t nameLength;
        int rc;
    };
    const std::string prefix = "/sys/class/sas_expander/";
    // PATH_MAX includes the terminating NUL. With Linux's 4096 and the prefix of 24 characters, a
    // name of 4071 makes a path of 4095 and fits; a name of 4072 is refused.
    const std::vector<Case> cases = {
        {"short", 12, 0},
        {"exactly the room there is", PATH_MAX - 1 - prefix.size(), 0},
        {"one character too many", PATH_MAX - prefix.size(), -ENAMETOOLONG},
        {"far too long", 3 * PATH_MAX, -ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name(c.nameLength, 'e');
        sysfs::Path p;
        EXPECT_EQ(p.format("%s%s", prefix.c_str(), name.c_str()), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(p.c_str()), prefix + name);
        } else {
            // What fit stays readable for a log line; it is never taken for the whole path.
            EXPECT_EQ(std::string(p.c_str()).substr(0, prefix.size()), prefix);
            EXPECT_LT(std::string(p.c_str()).size(), prefix.size() + name.size());
        }
    }
}

TEST(SysfsPaths, LastComponent) {
    sysfs::Path p;
    ASSERT_EQ(p.format("/sys/devices/pci0000:00/%s", "host6"), 0);
    EXPECT_STREQ(p.last_component(), "host6");
    // Without a slash there is no component to split off, so the answer is nullptr and not the
    // whole text. The same Path is formatted again, which replaces its earlier content.
    ASSERT_EQ(p.format("%s", "host6"), 0);
    EXPECT_EQ(p.last_component(), nullptr);
}

TEST_F(SysfsTest, PathTooLongUnderTheRootIsRefusedAtTheRead) {
    // The path fits on its own but not once the root is put in front of it.
    const std::string kpath = "/sys/" + std::string(PATH_MAX - 8, 'a');
    // With PATH_MAX at 4096 the path has 5 + 4088 = 4093 characters, two below the longest that
    // fits. Any root of three or more characters pushes it over the limit.
    char buf[16];
    EXPECT_EQ(sysfs::read_line(kpath.c_str(), buf, sizeof buf), -ENAMETOOLONG);
    uint64_t v = 0;
    EXPECT_EQ(sysfs::read_u64_hex(kpath.c_str(), &v), -ENAMETOOLONG);
    sysfs::Path out;
    EXPECT_EQ(sysfs::realpath_of(kpath.c_str(), out), -ENAMETOOLONG);
    talv::Glob g;
    // An overlong pattern must not look like GLOB_NOMATCH, or a caller would take it for an empty
    // folder. The count has to be usable, and 0, after the failure.
    EXPECT_EQ(sysfs::glob_of((kpath + "*").c_str(), g), GLOB_ABORTED);
    EXPECT_EQ(g.count(), 0u);
}

TEST_F(SysfsTest, ReadLineTrimsAndCuts) {
    struct Case {
        const char *what;
        std::string content;
        // The size told to the reader, which may be smaller than the array behind it.
        size_t size;
        int rc;
        std::string text;
    };
    // The size includes the terminator, so 5 leaves room for four characters. Cutting comes before
    // trimming: "ab  cdef" is first cut to "ab  " and then loses its blanks. Spaces and newlines
    // are trimmed, tabs are kept.
    const std::vector<Case> cases = {
        {"trailing newline and spaces", "U15 \n \n", 64, 0, "U15"},
        {"only the first line", "first\nsecond\n", 64, 0, "first"},
        {"tabs stay", "a\t\n", 64, 0, "a\t"},
        {"blanks only", " \n", 64, 0, ""},
        {"cut to the buffer", "abcdefgh\n", 5, 0, "abcd"},
        {"cut piece loses its spaces", "ab  cdef\n", 5, 0, "ab"},
        {"empty file", "", 64, -ENODATA, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/sys/class/test/attr", c.content);
        // The marker shows that an empty file, although it is reported as -ENODATA, still leaves
        // an empty string in the buffer and not the caller's old text.
        char buf[64] = "untouched";
        EXPECT_EQ(sysfs::read_line("/sys/class/test/attr", buf, c.size), c.rc);
        EXPECT_EQ(std::string(buf), c.text);
    }
    char buf[8];
    EXPECT_EQ(sysfs::read_line("/sys/class/test/absent", buf, sizeof buf), -ENOENT);
    // The file exists from the last round, so it is the size of 0 that is refused here: not even
    // the terminator would fit.
    EXPECT_EQ(sysfs::read_line("/sys/class/test/attr", buf, 0), -EINVAL);
    EXPECT_EQ(sysfs::read_line(nullptr, buf, sizeof buf), -EINVAL);
    // The reader leaves the words to its callers.
    EXPECT_EQ(log_text(), "");
}

TEST_F(SysfsTest, HexNumbersMustBeWholeAndInRange) {
    struct Case {
        const char *what;
        std::string content;
        int rc;
        uint64_t value;
    };
    // Too large and malformed are told apart: seventeen digits give -ERANGE, yet a line of 103
    // characters gives -EINVAL although its value is 1. An empty file is -EINVAL here, not the
    // -ENODATA of read_line. The literals with a NUL are split in two because "\0" directly
    // followed by a digit such as 7 would be read as one octal escape.
    const std::vector<Case> cases = {
        {"kernel form", "0x5000c500a1b2c3d4\n", 0, 0x5000c500a1b2c3d4ULL},
        {"without prefix", "500605b0000272bf\n", 0, 0x500605b0000272bfULL},
        {"upper case", "0X500605B0000272BF", 0, 0x500605b0000272bfULL},
        {"largest", "0xffffffffffffffff\n", 0, ~0ULL},
        {"trailing blank", "0x10 \n", 0, 0x10},
        {"first line only", "0x10\n0x20\n", 0, 0x10},
        {"empty file", "", -EINVAL, 0},
        {"prefix only", "0x\n", -EINVAL, 0},
        {"letters behind the digits", "0x12zz\n", -EINVAL, 0},
        {"leading blank", " 0x12\n", -EINVAL, 0},
        {"sign", "-1\n", -EINVAL, 0},
        {"two numbers on a line", "0x1 0x2\n", -EINVAL, 0},
        {"more than 64 bits", "0x10000000000000000\n", -ERANGE, 0},
        {"longer than any number", "0x" + std::string(100, '0') + "1\n", -EINVAL, 0},
        // A damaged file: the digits before a NUL byte are not the whole line.
        {"NUL behind the digits",
         std::string("0\0\0\0\0\x11\0\0\0\0\0\0\0"
                     "10000\n",
                     19),
         -EINVAL, 0},
        {"NUL behind a whole address",
         std::string("0x5000c500a1b2c3d4\0"
                     "7\n",
                     21),
         -EINVAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/sys/class/sas_device/expander-6:0/sas_address", c.content);
        // No row expects 77, so finding it afterwards proves that a failed read left the caller's
        // variable alone.
        uint64_t v = 77;
        EXPECT_EQ(sysfs::read_u64_hex("/sys/class/sas_device/expander-6:0/sas_address", &v), c.rc);
        EXPECT_EQ(v, c.rc == 0 ? c.value : 77u);
        // The same verdict on the first line held in memory.
        const size_t nl = c.content.find('\n');
        // The length takes in the newline, as it does in what read_line_alloc returns:
        // "0x10\n0x20\n" gives 5. Content without a newline is passed whole.
        const size_t len = nl == std::string::npos ? c.content.size() : nl + 1;
        v = 77;
        // The pointer is to the whole content, so bytes of a second line may follow. The parser
        // has to stop at the length given and not look for a terminator.
        EXPECT_EQ(sysfs::u64_hex_of_line(c.content.data(), len, &v), c.rc);
        EXPECT_EQ(v, c.rc == 0 ? c.value : 77u);
    }
    uint64_t v = 77;
    EXPECT_EQ(sysfs::read_u64_hex("/sys/class/sas_device/absent/sas_address", &v), -ENOENT);
    EXPECT_EQ(v, 77u);
}

TEST_F(SysfsTest, IntsMustBeWholeAndInRange) {
    struct Case {
        const char *what;
        std::string content;
        int rc;
        int value;
    };
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // the minus sign is applied after the literal has its type. A minus is accepted but a plus is
    // not, and a hexadecimal prefix is refused as trailing letters would be.
    const std::vector<Case> cases = {
        {"kernel form", "7\n", 0, 7},
        {"negative", "-3\n", 0, -3},
        {"largest", "2147483647\n", 0, 2147483647},
        {"smallest", "-2147483648\n", 0, -2147483647 - 1},
        {"one above", "2147483648\n", -ERANGE, 0},
        {"far above", "99999999999999999999\n", -ERANGE, 0},
        {"letters behind", "12abc\n", -EINVAL, 0},
        {"hexadecimal", "0x10\n", -EINVAL, 0},
        {"plus sign", "+3\n", -EINVAL, 0},
        {"sign only", "-\n", -EINVAL, 0},
        {"empty", "", -EINVAL, 0},
        {"NUL behind the digits",
         std::string("12\0"
                     "34\n",
                     6),
         -EINVAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/sys/class/sas_phy/phy-6:0/phy_identifier", c.content);
        // Again a marker that none of the rows expects: both -ERANGE and -EINVAL must leave it
        // untouched, so no clamped or partial number reaches the caller.
        int v = 77;
        EXPECT_EQ(sysfs::read_int("/sys/class/sas_phy/phy-6:0/phy_identifier", &v), c.rc);
        EXPECT_EQ(v, c.rc == 0 ? c.value : 77);
    }
}

TEST_F(SysfsTest, LongLinesComeWholeInAllocatedMemory) {
    // The line is 2 + 300 + 3 + 1 = 306 bytes, far beyond the fixed buffers used elsewhere in
    // these tests.
    const std::string line = "0x" + std::string(300, '0') + "abc\n";
    write_file("/sys/class/sas_host/host6/sas_address", line + "second\n");
    talv::Malloced<char> text;
    size_t len = 0;
    ASSERT_EQ(sysfs::read_line_alloc("/sys/class/sas_host/host6/sas_address", text, &len), 0);
    // Unlike read_line, this reader keeps the newline and reports the length separately, so the
    // text is compared by length and would show a NUL inside it.
    EXPECT_EQ(std::string(text.get(), len), line);

    write_file("/sys/class/sas_host/host6/empty", "");
    ASSERT_EQ(sysfs::read_line_alloc("/sys/class/sas_host/host6/empty", text, &len), 0);
    // An empty file is a success of length 0 here, where read_line reports -ENODATA.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(sysfs::read_line_alloc("/sys/class/sas_host/host6/absent", text, &len), -ENOENT);

    // Memory running out at any step is an error of its own, and nothing stays allocated.
    talv::testing::fail_allocation(2);
    // The second allocation is the one that fails, so this also requires the long line to need at
    // least two; with one the call would return 0.
    EXPECT_EQ(sysfs::read_line_alloc("/sys/class/sas_host/host6/sas_address", text, &len), -ENOMEM);
    // Switches the failure off again, so that it does not carry over into whatever allocates next.
    talv::testing::fail_allocation(0);
}

TEST_F(SysfsTest, RealpathAndGlobAreInKernelForm) {
    write_file("/sys/devices/pci0000:00/0000:00:01.0/host6/sas_host/host6/x", "");
    make_link("../../devices/pci0000:00/0000:00:01.0/host6/sas_host/host6", "/sys/class/sas_host/host6");
    sysfs::Path p;
    // The link has to be followed before the two ".." are applied. They then climb from the real
    // sas_host/host6 to the device's host6, whereas cutting names off the text would give
    // /sys/class.
    ASSERT_EQ(sysfs::realpath_of("/sys/class/sas_host/host6/../..", p), 0);
    EXPECT_STREQ(p.c_str(), "/sys/devices/pci0000:00/0000:00:01.0/host6");
    EXPECT_STREQ(p.last_component(), "host6");
    EXPECT_EQ(sysfs::realpath_of("/sys/class/sas_host/host7", p), -ENOENT);
    // The path held a good result from the call before; a failure must empty it, so that a stale
    // place cannot be mistaken for the answer.
    EXPECT_STREQ(p.c_str(), "");

    talv::Glob g;
    ASSERT_EQ(sysfs::glob_of("/sys/class/sas_host/host*", g), 0);
    ASSERT_EQ(g.count(), 1u);
    // The root is stripped from the match, but the link is not resolved: glob_of gives the name it
    // found, not the place behind it.
    EXPECT_STREQ(g[0], "/sys/class/sas_host/host6");
    // The same Glob is used again, and its earlier match must be gone when the new pattern finds
    // nothing.
    EXPECT_EQ(sysfs::glob_of("/sys/class/sas_expander/*", g), GLOB_NOMATCH);
    EXPECT_EQ(g.count(), 0u);
}

// A link read once and resolved by name answers as realpath does: the same place for a plain
// sysfs link, realpath's own answer where a name alone could mislead (a link to a link, a ".."
// behind a linked folder, a folder of the link that is itself a link), and never a place outside
// the root.
TEST_F(SysfsTest, LinkPathAnswersAsRealpathWithoutLeavingTheRoot) {
    const std::string disk =
        "/sys/devices/pci0000:00/host6/port-6:0/expander-6:0/port-6:0:1/end_device-6:0:1/"
        "target6:0:1/6:0:1:0/block/sas5";
    write_file(disk + "/size", "1\n");
    make_link(
        "../devices/pci0000:00/host6/port-6:0/expander-6:0/port-6:0:1/end_device-6:0:1/target6:0:1/6:0:1:0/"
        "block/sas5",
        "/sys/block/sas5");
    // Counted from the disk's own folder: the three ".." lead to block, 6:0:1:0 and target6:0:1,
    // and the last component goes back down to 6:0:1:0.
    make_link("../../../6:0:1:0", disk + "/device");
    make_link("sas5", "/sys/block/sas6");                            // a link to a link
    make_link("../devices/./pci0000:00//host6", "/sys/block/host");  // "." and an empty component
    write_file("/sys/other/real/x", "");
    make_link("../other/real", "/sys/devices/jump");
    // The kernel goes through jump to /sys/other/real, up to /sys/other and down to real.
    // Shortening the text would give /sys/devices/real, which does not exist in this tree.
    make_link("../devices/jump/../real", "/sys/block/through");  // ".." behind a linked folder
    make_link("../block", "/sys/x/blocklink");
    make_link("../../../../../../../etc", "/sys/block/climb");  // above the root by name, outside it by the kernel
    make_link("/etc", "/sys/block/absolute");
    make_link("nowhere", "/sys/block/dangling");
    struct Case {
        const char *what;
        std::string kpath;
        int rc;
        const char *expected;  // kernel form; nullptr on failure
    };
    const std::string device = disk + "/device";
    const Case cases[] = {
        {"a disk's link", "/sys/block/sas5", 0, disk.c_str()},
        {"the disk's device link", device, 0,
         "/sys/devices/pci0000:00/host6/port-6:0/expander-6:0/port-6:0:1/end_device-6:0:1/target6:0:1/6:0:1:0"},
        {"a link to a link", "/sys/block/sas6", 0, disk.c_str()},
        {"dot and empty components", "/sys/block/host", 0, "/sys/devices/pci0000:00/host6"},
        {"dot-dot behind a linked folder", "/sys/block/through", 0, "/sys/other/real"},
        {"a folder that is a link", "/sys/x/blocklink/sas5", 0, disk.c_str()},
        {"a folder, no link", "/sys/devices/pci0000:00", 0, "/sys/devices/pci0000:00"},
        {"climbing out of the root", "/sys/block/climb", -EXDEV, nullptr},
        {"an absolute target outside the root", "/sys/block/absolute", -EXDEV, nullptr},
        {"a dangling link", "/sys/block/dangling", -ENOENT, nullptr},
        {"a missing name", "/sys/block/sas7", -ENOENT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sysfs::Path link;
        ASSERT_EQ(sysfs::link_path_of(c.kpath.c_str(), link), c.rc);
        // A failing row ends here: nothing is expected of the path's text, and realpath_of is
        // compared just where both calls must succeed.
        if (c.expected == nullptr) continue;
        EXPECT_STREQ(link.c_str(), c.expected);
        sysfs::Path real;
        ASSERT_EQ(sysfs::realpath_of(c.kpath.c_str(), real), 0);
        EXPECT_STREQ(link.c_str(), real.c_str());
    }
    sysfs::Path out;
    EXPECT_EQ(sysfs::link_path_of(nullptr, out), -EINVAL);
    // A kernel path has to start with a slash; a relative one is refused and not looked up from
    // some current folder.
    EXPECT_EQ(sysfs::link_path_of("sys/block/sas5", out), -EINVAL);
}

// The disk's folder opened as its link is resolved, and a link inside it read and followed from
// that descriptor, give link_path_of's answers in every case (realpath's where a name alone could
// mislead, the same errors); the descriptor is of the place found, not of a link.
TEST_F(SysfsTest, LinksResolvedFromAnOpenFolderAnswerAsLinkPathOf) {
    const std::string scsi = "/sys/devices/pci0000:00/host6/port-6:0/end_device-6:0:1/target6:0:1/6:0:1:0";
    const std::string disk = scsi + "/block/sas5";
    write_file(disk + "/size", "1\n");
    make_link("../devices/pci0000:00/host6/port-6:0/end_device-6:0:1/target6:0:1/6:0:1:0/block/sas5",
              "/sys/block/sas5");
    std::string climb;  // far above the root by the kernel's walk, and above "/" by name
    // The kernel stays at "/" when asked to go above it, so forty steps reach the real /etc from
    // any root that is less deep than that, without the test knowing the depth.
    for (int i = 0; i < 40; ++i) climb += "../";
    climb += "etc";
    make_link("sas5", "/sys/block/sas6");  // a link to a link
    make_link("../block", "/sys/x/blocklink");
    make_link(climb, "/sys/block/climb");
    make_link("nowhere", "/sys/block/dangling");
    make_link("../../../6:0:1:0", disk + "/device");
    make_link("device", disk + "/again");  // a link to a link
    make_link(climb, disk + "/climb");
    make_link("/etc", disk + "/absolute");
    make_link("nowhere", disk + "/dangling");
    write_file("/sys/other/real/x", "");
    make_link("../../other/real", "/sys/devices/pci0000:00/jump");
    // From host6 the kernel follows jump to /sys/other/real and comes back up to /sys/other,
    // ending in /sys/other/real. By name alone it would be pci0000:00/real, which is not there.
    make_link("../jump/../real", "/sys/devices/pci0000:00/host6/through");  // ".." behind a linked folder

    struct Case {
        const char *what;
        // Folder and name are kept apart so that one row can be asked both ways: joined into a
        // path for link_path_of and link_path_open, and as descriptor plus name for link_path_at.
        std::string folder;  // kernel form
        const char *name;
        int rc;  // link_path_of's
    };
    const Case cases[] = {
        {"a disk's link", "/sys/block", "sas5", 0},
        {"a link to a link", "/sys/block", "sas6", 0},
        {"a folder that is a link", "/sys/x/blocklink", "sas5", 0},
        {"climbing out of the root", "/sys/block", "climb", -EXDEV},
        {"a dangling link", "/sys/block", "dangling", -ENOENT},
        {"a missing name", "/sys/block", "sas7", -ENOENT},
        {"no link", "/sys/devices", "pci0000:00", 0},
        {"the disk's device link", disk, "device", 0},
        {"a device link to a link", disk, "again", 0},
        {"a device link out of the root", disk, "climb", -EXDEV},
        {"an absolute target outside the root", disk, "absolute", -EXDEV},
        {"a dangling device link", disk, "dangling", -ENOENT},
        {"dot-dot behind a linked folder", "/sys/devices/pci0000:00/host6", "through", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string kpath = c.folder + "/" + c.name;
        sysfs::Path expected;
        // The reference call is first checked against the table; from then on its code and path
        // are what the two descriptor variants are measured by.
        const int rc = sysfs::link_path_of(kpath.c_str(), expected);
        ASSERT_EQ(rc, c.rc);

        sysfs::Path opened;
        talv::Fd place;
        ASSERT_EQ(sysfs::link_path_open(kpath.c_str(), opened, place), rc);
        EXPECT_EQ(place.ok(), rc == 0);
        if (rc == 0) {
            EXPECT_STREQ(opened.c_str(), expected.c_str());
            struct stat byFd {};
            struct stat byName {};
            ASSERT_EQ(fstat(place.get(), &byFd), 0);
            // lstat knows nothing of the reader's root, so the root is put in front by hand. It
            // does not follow a link at the end, so equal inode numbers mean that the descriptor
            // is of the very place the returned path names.
            ASSERT_EQ(lstat((root() + expected.c_str()).c_str(), &byName), 0);
            EXPECT_FALSE(S_ISLNK(byFd.st_mode));
            EXPECT_EQ(byFd.st_ino, byName.st_ino);
        }

        talv::Fd folder(sysfs::open_dir(c.folder.c_str()));
        ASSERT_TRUE(folder.ok());
        sysfs::Path at;
        // In the row with blocklink the folder's given name is itself a link, although the
        // descriptor is already of the real folder. The answer must still be the resolved path and
        // not one built on the name that was passed in.
        ASSERT_EQ(sysfs::link_path_at(folder.get(), c.folder.c_str(), c.name, at), rc);
        if (rc == 0) {
            EXPECT_STREQ(at.c_str(), expected.c_str());
        }
    }
    sysfs::Path out;
    // Starts out holding an open folder, so the check after the refused call shows that a failure
    // clears the descriptor and does not leave the caller with the old one.
    talv::Fd place(sysfs::open_dir("/sys"));
    EXPECT_EQ(sysfs::link_path_open(nullptr, out, place), -EINVAL);
    EXPECT_FALSE(place.ok());
    EXPECT_EQ(sysfs::link_path_open("sys/block/sas5", out, place), -EINVAL);
    talv::Fd folder(sysfs::open_dir("/sys/block"));
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(sysfs::link_path_at(-1, "/sys/block", "sas5", out), -EBADF);
    EXPECT_EQ(sysfs::link_path_at(folder.get(), nullptr, "sas5", out), -EINVAL);
    // The name must be a single component. With a slash or ".." in it the lookup could leave the
    // folder that the descriptor stands for.
    EXPECT_EQ(sysfs::link_path_at(folder.get(), "/sys/block", "../block/sas5", out), -EINVAL);
    EXPECT_EQ(sysfs::link_path_at(folder.get(), "/sys/block", nullptr, out), -EINVAL);
}

TEST_F(SysfsTest, HardwareVersionLosesItsSuffix) {
    struct Case {
        const char *what;
        std::string content;
        std::string version;
    };
    // The version is cut at the first "-j", whatever follows it: "U08-j2-j3" becomes "U08". A dash
    // with another letter is part of the version, so "U15-k" stays whole.
    const std::vector<Case> cases = {
        {"plain", "U16\n", "U16"},
        {"suffix cut", "U16-j\n", "U16"},
        {"everything behind the suffix goes", "U18-jp-x\n", "U18"},
        {"first occurrence", "U08-j2-j3\n", "U08"},
        {"other dashes stay", "U15-k\n", "U15-k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(sysfs::kHwVersionPath, c.content);
        char buf[32];
        ASSERT_EQ(sysfs::hw_version(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), c.version);
    }
    // The file of the last row has to go before the missing case can be tried. path() puts the
    // root in front, because remove_tree works on the real file system and not on kernel paths.
    talvtest::remove_tree(path(sysfs::kHwVersionPath));
    char buf[32];
    EXPECT_EQ(sysfs::hw_version(buf, sizeof buf), -ENOENT);
}

}  // namespace
