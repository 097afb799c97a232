// The disk LED ioctl seam: real devices get the ioctl, plain files record it.
#include <errno.h>
#include <sys/ioctl.h>

#include <string>

#include "disk_ioctl.h"
#include "talvtest.h"

namespace {

// Calls the LED ioctl seam on nodes set up below the test root's /dev and checks the return code,
// errno and the text left in the node. A plain file stands for a disk and collects one line per
// request, while a link to a character device lets the request reach the kernel.
constexpr unsigned long kLedRequest = 0x1293;

class DiskIoctlTest : public talvtest::RootedTest {};

TEST_F(DiskIoctlTest, PlainFileRecordsEachRequest) {
    write_file("/dev/sas3", "");
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas3", kLedRequest, 2), 0);
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas3", kLedRequest, 0), 0);
    EXPECT_EQ(read_file("/dev/sas3"), "ioctl=0x1293 2\nioctl=0x1293 0\n");

    // The existing text lacks a line break, so one has to be added first or the record would run
    // into the note.
    write_file("/dev/sas4", "note=no final break");
    ASSERT_EQ(talv::disk_led_ioctl("/dev/sas4", kLedRequest, 1), 0);
    EXPECT_EQ(read_file("/dev/sas4"), "note=no final break\nioctl=0x1293 1\n");
}

TEST_F(DiskIoctlTest, FailKnobFailsWithIoError) {
    // The last row guards against prefix matching: fail.ioctl=10 begins with fail.ioctl=1 but must
    // not switch the failure on.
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
        // Cleared for each row, so an EIO left by an earlier row cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(talv::disk_led_ioctl("/dev/sas5", kLedRequest, 1), c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(errno, EIO);
        }
        EXPECT_EQ(read_file("/dev/sas5"), std::string(c.content) + "ioctl=0x1293 1\n") << "the request is recorded";
    }
}

TEST_F(DiskIoctlTest, CharacterDeviceGetsTheRealIoctl) {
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
