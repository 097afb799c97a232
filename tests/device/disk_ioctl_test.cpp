// The disk LED ioctl seam: real devices get the ioctl, plain files record it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "device/disk_ioctl.h"
#include "guards.h"
#include "talvtest.h"

namespace {

// Checks the calls that send an LED request to a disk node and the one that shows an LED state in
// the enclosure class under /sys. While a root is set, a regular file stands in for a disk and
// collects a line per request, whereas a character device gets the real ioctl. Without a root a
// regular file is refused with ENOTTY and stays as it was. The tests clear errno before the calls
// whose error they compare, so that a value left from earlier cannot pass.
constexpr unsigned long kLedRequest = 0x1293;

class DiskIoctlTest : public talvtest::RootedTest {};

TEST_F(DiskIoctlTest, PlainFileRecordsEachRequest) {
    write_file("/dev/sas3", "");
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas3", kLedRequest, 2), 0);
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas3", kLedRequest, 0), 0);
    EXPECT_EQ(read_file("/dev/sas3"), "ioctl=0x1293 2\nioctl=0x1293 0\n");

    // The missing line break is added before the record, so that the request stands on a line of
    // its own.
    write_file("/dev/sas4", "note=no final break");
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas4", kLedRequest, 1), 0);
    EXPECT_EQ(read_file("/dev/sas4"), "note=no final break\nioctl=0x1293 1\n");
}

// The knob has to match a whole line: fail.ioctl=10 begins with fail.ioctl=1 and still must not
// trigger it. A failing request is recorded as well, so the file shows what was asked in either
// case.
TEST_F(DiskIoctlTest, FailKnobFailsWithIoError) {
    struct Case {
        const char *what;
        const char *content;
        int rc;
    } cases[] = {
        {"knob set", "fail.ioctl=1\n", -1},
        {"knob among other lines", "a=b\nfail.ioctl=1\nc=d\n", -1},
        {"knob off", "fail.ioctl=0\n", 0},
        {"a longer key", "fail.ioctl=10\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/dev/sas5", c.content);
        errno = 0;
        EXPECT_EQ(talv::disk_led_ioctl("/dev/sas5", kLedRequest, 1), c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(errno, EIO);
        }
        EXPECT_EQ(read_file("/dev/sas5"), std::string(c.content) + "ioctl=0x1293 1\n") << "the request is recorded";
    }
}

TEST_F(DiskIoctlTest, CharacterDeviceGetsTheRealIoctl) {
    // The link leads out of the root to the host's null device, so the node is a character device
    // and takes the real path.
    make_link("/dev/null", "/dev/sas6");
    errno = 0;
    EXPECT_EQ(talv::disk_led_ioctl("/dev/sas6", kLedRequest, 1), -1);
    EXPECT_EQ(errno, ENOTTY) << "the null device knows no LED request";
    EXPECT_EQ(talv::disk_led_ioctl("/dev/sas6", FIOCLEX, 1), 0) << "a request every descriptor accepts";
}

TEST_F(DiskIoctlTest, MissingNodeFails) {
    errno = 0;
    EXPECT_EQ(talv::disk_led_ioctl("/dev/sas7", kLedRequest, 1), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(talv::disk_led_ioctl(nullptr, kLedRequest, 1), -1);
}

}  // namespace

namespace {

// Without a root the seam is the machine's own disk driver: a regular file found where a disk node
// should be is neither written nor opened for writing.
class DiskIoctlWithoutRoot : public talvtest::RootedTest {};

TEST_F(DiskIoctlWithoutRoot, RegularFileIsNeverOpenedForWriting) {
    // A host path, reached as it is once no root is set.
    write_file("/dev/sas8", "fail.ioctl=0\n");
    const std::string node = path("/dev/sas8");
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the file was written, which keeps the test's own setup out of the
    // events.
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);

    unsetenv("TALVSAS_ROOT");
    errno = 0;
    EXPECT_EQ(talv::disk_led_ioctl(node.c_str(), kLedRequest, 1), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(talv::disk_led_open(node.c_str()), -1);
    EXPECT_EQ(errno, ENOTTY);
    // A descriptor opened elsewhere is not written either.
    {
        talv::Fd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.ok());
        errno = 0;
        EXPECT_EQ(talv::disk_led_ioctl_fd(fd.get(), kLedRequest, 1), -1);
        EXPECT_EQ(errno, ENOTTY);
    }
    setenv("TALVSAS_ROOT", root().c_str(), 1);

    // Only the test's own read-only open shows: no open for writing, no change.
    char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_GT(n, 0);
    int opens = 0;
    for (ssize_t off = 0; off < n;) {
        const auto *e = reinterpret_cast<const struct inotify_event *>(events + off);
        // Closing a descriptor opened for writing raises IN_CLOSE_WRITE even when nothing was
        // written through it, so this catches a bare open as well.
        EXPECT_EQ(e->mask & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << "mask " << e->mask;
        if ((e->mask & IN_OPEN) != 0) ++opens;
        // Records vary in length: len bytes of name follow the fixed header, so the step has to
        // include both.
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
    // One open is the test's own descriptor, so the two calls given the path did not open the file
    // even for reading.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(read_file("/dev/sas8"), "fail.ioctl=0\n");
}

TEST_F(DiskIoctlWithoutRoot, DeviceNodeStillGetsTheIoctl) {
    unsetenv("TALVSAS_ROOT");
    errno = 0;
    EXPECT_EQ(talv::disk_led_ioctl("/dev/null", kLedRequest, 1), -1);
    EXPECT_EQ(errno, ENOTTY) << "the null device knows no LED request";
    EXPECT_EQ(talv::disk_led_ioctl("/dev/null", FIOCLEX, 1), 0);
    setenv("TALVSAS_ROOT", root().c_str(), 1);
}

}  // namespace

namespace {

// The enclosure class shows what the disk driver was asked for: every component the disk's SCSI
// device links to; a disk without such a link is left alone.
TEST_F(DiskIoctlTest, EnclosureClassShowsTheLedStatus) {
    struct Case {
        const char *what;
        int status;
        const char *fault, *locate;
    } cases[] = {
        {"on", 1, "0\n", "1\n"},
        {"fault", 2, "1\n", "0\n"},
        {"off", 0, "0\n", "0\n"},
    };
    const std::string comp = "/sys/devices/x/6:0:1:0/enclosure/6:0:9:0/4";
    const std::string other = "/sys/devices/x/6:0:1:0/enclosure/6:0:8:0/4";
    for (const std::string &c : {comp, other}) {
        write_file(c + "/fault", "0\n");
        write_file(c + "/locate", "0\n");
    }
    write_file("/sys/devices/x/6:0:1:0/block/sas3/dev", "8:48\n");
    make_link("../devices/x/6:0:1:0/block/sas3", "/sys/block/sas3");
    // Seen from block/sas3, two levels up is 6:0:1:0, the SCSI device directory in which the
    // enclosure_device links lie.
    make_link("../..", "/sys/devices/x/6:0:1:0/block/sas3/device");
    make_link("enclosure/6:0:9:0/4", "/sys/devices/x/6:0:1:0/enclosure_device:4");
    make_link("enclosure/6:0:8:0/4", "/sys/devices/x/6:0:1:0/enclosure_device:SLOT 4");
    write_file("/sys/devices/x/6:0:2:0/enclosure/6:0:9:0/5/fault", "0\n");
    // The cases share their files, so the order matters: fault has to reset the locate left at 1
    // by on, and off has to reset fault.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(talv::disk_led_show("/dev/sas3", c.status), 0);
        for (const std::string &k : {comp, other}) {
            EXPECT_EQ(read_file(k + "/fault"), c.fault) << k;
            EXPECT_EQ(read_file(k + "/locate"), c.locate) << k;
        }
        EXPECT_EQ(read_file("/sys/devices/x/6:0:2:0/enclosure/6:0:9:0/5/fault"), "0\n") << "another disk's slot";
    }
    EXPECT_EQ(talv::disk_led_show("/dev/sas9", 2), 0) << "a disk without the class";
    // A name that climbs out of /dev is an error, unlike a disk that merely has no enclosure link.
    EXPECT_EQ(talv::disk_led_show("/dev/../sas3", 2), -1);
}

}  // namespace
