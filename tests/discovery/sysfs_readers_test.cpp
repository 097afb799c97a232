// The small sysfs and appliance file readers, on hand-made files under a test root.
#include <string>
#include <vector>

#include "alloc.h"
#include "log_match.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using discoverytest::has_line;

// The tests write attribute files at kernel paths through the fixture's helpers, pass the same
// path to a reader, and compare its return code, output and log text. Most tests run a table of
// cases in one body: where a case expects a log line the log is cleared before it, and where
// silence is expected one check after the loop covers the whole table. The later tests use a
// second fixture with a linked device tree, because those readers resolve class links to real
// paths and look at the folders above them.
class SysfsReaders : public talvtest::RootedTest {};

TEST_F(SysfsReaders, FileContentKeepsTheFirstLineTrimmedAtItsEnd) {
    struct Case {
        const char *what;
        std::string content;
        int size;
        int rc;
        std::string text;
    };
    // The line is first cut to size - 1 characters, then loses its newline and the spaces before
    // it, and nothing else. With size 8, "abcd   hij" is cut to "abcd   " and then trimmed to
    // "abcd". Trimming stops at the first character that is not a space, so a tab or carriage
    // return survives along with all before it. A line that trims to nothing is a success with
    // empty text, while a file without a line fails.
    const std::vector<Case> cases = {
        {"plain attribute", "edge expander\n", 64, 0, "edge expander"},
        {"spaces before the newline", "Talvoryn    \n", 64, 0, "Talvoryn"},
        {"no newline at the end", "U16", 64, 0, "U16"},
        {"only the first line", "first \nsecond\n", 64, 0, "first"},
        {"leading blanks stay", "  mid dle \n", 64, 0, "  mid dle"},
        {"trailing tab stays", "abc\t\n", 64, 0, "abc\t"},
        {"tab before spaces stays", "abc\t  \n", 64, 0, "abc\t"},
        {"carriage return stays", "abc\r\n", 64, 0, "abc\r"},
        {"only spaces and a newline", "    \n", 64, 0, ""},
        {"only a newline", "\n", 64, 0, ""},
        {"line cut to size - 1", "abcdefghij\n", 8, 0, "abcdefg"},
        {"cut piece loses its trailing spaces", "abcd   hij\n", 8, 0, "abcd"},
        {"empty file", "", 64, -1, ""},
        {"size 1 reads nothing", "abc\n", 1, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/sys/class/test/attr", c.content);
        // The buffer is 8 bytes longer than the size handed over and filled with 'X', so the byte
        // at index size shows an overrun without the test itself leaving its memory.
        std::vector<char> buf(static_cast<size_t>(c.size) + 8, 'X');
        ASSERT_EQ(TALVEnclosureFileContentGet("/sys/class/test/attr", buf.data(), c.size), c.rc);
        // The text is compared on success only: after a failure the buffer may still be all 'X'
        // with no terminator, and building a string from it would run past its end.
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buf.data()), c.text);
        }
        // Nothing is written past the caller's size.
        EXPECT_EQ(buf[static_cast<size_t>(c.size)], 'X');
    }
    // This also covers the two failing cases: an empty file and size 1 return -1 without a log
    // line, unlike a file that cannot be opened.
    EXPECT_EQ(log_text(), "");
}

TEST_F(SysfsReaders, FileContentRefusesMissingArgumentsSilently) {
    // The file exists, so each refusal below comes from the bad argument and not from a failed
    // open.
    write_file("/sys/class/test/attr", "x\n");
    char buf[16];
    EXPECT_EQ(TALVEnclosureFileContentGet(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(TALVEnclosureFileContentGet("/sys/class/test/attr", nullptr, 16), -1);
    EXPECT_EQ(TALVEnclosureFileContentGet("/sys/class/test/attr", buf, 0), -1);
    EXPECT_EQ(TALVEnclosureFileContentGet("/sys/class/test/attr", buf, -5), -1);
    EXPECT_EQ(log_text(), "");
}

TEST_F(SysfsReaders, FileContentLogsAFileItCannotOpen) {
    char buf[16];
    EXPECT_EQ(TALVEnclosureFileContentGet("/sys/class/test/absent", buf, sizeof buf), -1);
    EXPECT_TRUE(has_line(log_text(), "enclosure_file_content_get", "Unable to retrieve file /sys/class/test/absent"))
        << log_text();
}

TEST_F(SysfsReaders, FileContentReadsUnderTheRootOnly) {
    // The same kernel path outside the root is never read.
    char buf[16];
    // On a running Linux system this file exists and is readable, so the call would succeed if the
    // path were used without the test root in front.
    EXPECT_EQ(TALVEnclosureFileContentGet("/proc/self/comm", buf, sizeof buf), -1);
}

TEST_F(SysfsReaders, SasAddressParsesTheKernelText) {
    struct Case {
        const char *what;
        std::string content;
        uint64_t address;
    };
    // The value sets the limit, not the length of the text: 90 zeros before 1234 still give
    // 0x1234. Digits may be in either case, and the newline is optional.
    const std::vector<Case> cases = {
        {"kernel form", "0x5000c500a1b2c3d4\n", 0x5000c500a1b2c3d4ULL},
        {"leading zeros", "0x0000000000000001\n", 1},
        {"upper-case digits", "0x500605B0000272BF\n", 0x500605b0000272bfULL},
        {"no newline", "0x500605b0000272bf", 0x500605b0000272bfULL},
        {"only the first line", "0x10\n0x20\n", 0x10},
        {"long line", "0x" + std::string(90, '0') + "1234\n", 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/sys/class/sas_device/expander-6:0/sas_address", c.content);
        uint64_t address = 0;
        ASSERT_EQ(TALVEnclosureSASAddressGet("/sys/class/sas_device/expander-6:0/sas_address", &address), 0);
        EXPECT_EQ(address, c.address);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(SysfsReaders, SasAddressFailsOnFilesWithoutAnAddress) {
    struct Case {
        const char *what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"prefix only", "0x\n"},
        {"shorter than the prefix", "5\n"},
        {"no hexadecimal digit", "0xzz\n"},
    };
    const std::string kpath = "/sys/class/sas_device/expander-6:0/sas_address";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case expects the same message for the same path, so a line left by an earlier case
        // would satisfy this one.
        clear_log();
        write_file(kpath, c.content);
        // 77 is a marker: a failed read must leave the caller's variable as it was, not set it to
        // zero or to a partly parsed number.
        uint64_t address = 77;
        EXPECT_EQ(TALVEnclosureSASAddressGet(kpath.c_str(), &address), -1);
        EXPECT_EQ(address, 77u);
        EXPECT_TRUE(has_line(log_text(), "enclosure_sas_address_get", kpath + " have no address. ")) << log_text();
    }
}

// An attribute that is not one whole address is a failed read, never a value.
TEST_F(SysfsReaders, SasAddressThatIsNotOneWholeAddressFails) {
    // Several entries target a lenient parser. "505000c500a1b2c3d4" is as long as a prefixed
    // address, so skipping two characters unchecked would yield 5000c500a1b2c3d4. A second "0x"
    // would pass a base 16 strtoull after the first was skipped. The first entry has 17 digits,
    // one more than 64 bits can hold.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"more than 64 bits", "0x15000c500a1b2c3d4\n"}, {"zero", "0x0000000000000000\n"},
        {"trailing junk", "0x5000c500a1b2c3d4junk\n"},  {"a blank behind the digits", "0x5000c500a1b2c3d4 \n"},
        {"a second prefix", "0x0x5000c500a1b2c3d4\n"},  {"no prefix", "505000c500a1b2c3d4\n"},
        {"a sign inside", "0x5-000c500a1b2c3d\n"},
    };
    const std::string kpath = "/sys/class/sas_device/expander-6:0/sas_address";
    for (const auto &[what, content] : cases) {
        SCOPED_TRACE(what);
        clear_log();
        write_file(kpath, content);
        uint64_t address = 77;
        EXPECT_EQ(TALVEnclosureSASAddressGet(kpath.c_str(), &address), -1);
        EXPECT_EQ(address, 77u);
        // The message quotes the line without its newline. Every case ends in one, so dropping the
        // last character gives the expected text, and a blank behind the digits is kept.
        std::string text = content.substr(0, content.size() - 1);
        EXPECT_TRUE(has_line(log_text(), "enclosure_sas_address_get", kpath + " holds no valid SAS address: " + text))
            << log_text();
    }
}

TEST_F(SysfsReaders, SasAddressErrors) {
    uint64_t address = 0;
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureSASAddressGet(nullptr, &address), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // The error is reset again, or the code left by the call above would satisfy the next check
    // even if this call set none.
    TLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(TALVEnclosureSASAddressGet("/sys/class/sas_host/host6/sas_address", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    EXPECT_EQ(TALVEnclosureSASAddressGet("/sys/class/sas_device/absent/sas_address", &address), -1);
    EXPECT_TRUE(
        has_line(log_text(), "enclosure_sas_address_get", "Open /sys/class/sas_device/absent/sas_address failed. "))
        << log_text();
}

TEST_F(SysfsReaders, SasAddressReportsMemoryShortage) {
    const std::string kpath = "/sys/class/sas_device/end_device-6:0:0/sas_address";
    // A line longer than the first buffer needs a second allocation; fail each in turn.
    write_file(kpath, "0x" + std::string(100, '0') + "abc\n");
    // Each round fails a later allocation until the call needs fewer than nth and succeeds. The
    // trace text is built before the fault is armed, so its own allocations do not count.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        uint64_t address = 0;
        TLIBCErrSetEx(0, "", 0);
        talv::testing::fail_allocation(nth);
        int rc = TALVEnclosureSASAddressGet(kpath.c_str(), &address);
        // The fault is switched off before any check runs, because the checks may allocate too.
        talv::testing::fail_allocation(0);
        if (rc == 0) {
            EXPECT_EQ(address, 0xabcu);
            // Success at nth means the nth - 1 earlier rounds each hit an allocation. If it came
            // at 3, allocations 1 and 2 had both failed cleanly, which is the least this test
            // accepts.
            EXPECT_GT(nth, 2);
            break;
        }
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
        // This bound ends the loop if the call keeps failing for a reason other than the injected
        // fault.
        ASSERT_LT(nth, 20);
    }
}

TEST_F(SysfsReaders, HardwareVersionLosesItsSuffix) {
    struct Case {
        const char *what;
        std::string content;
        std::string version;
    };
    // The text is cut at the first "-j", both characters together: "U08-j2-j3" gives "U08", while
    // "U1-6" and "U16j" stay whole. A bare "-j" leaves an empty version, which still counts as
    // success.
    const std::vector<Case> cases = {
        {"plain", "U16\n", "U16"},
        {"suffix cut", "U16-j\n", "U16"},
        {"everything behind the suffix goes", "U18-jp-x\n", "U18"},
        {"first occurrence", "U08-j2-j3\n", "U08"},
        {"dash without j stays", "U1-6\n", "U1-6"},
        {"j without dash stays", "U16j\n", "U16j"},
        {"suffix only", "-j\n", ""},
        {"trimmed before cutting", "U15   \n", "U15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/proc/sys/kernel/talv_hw_version", c.content);
        char buf[64];
        memset(buf, 'X', sizeof buf);
        ASSERT_EQ(TALVEnclosureHWVersionGet(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), c.version);
    }
}

TEST_F(SysfsReaders, HardwareVersionFailures) {
    EXPECT_EQ(TALVEnclosureHWVersionGet(nullptr, 16), -1);
    EXPECT_EQ(log_text(), "");

    char buf[16];
    // The fill proves that the terminator checked below was written by the failing call. No
    // version file exists in this test, so the read itself fails.
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(TALVEnclosureHWVersionGet(buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], '\0');  // the buffer is cleared first
    EXPECT_TRUE(has_line(log_text(), "enclosure_hw_version_get",
                         "Fail to get model name from /proc/sys/kernel/talv_hw_version."))
        << log_text();
}

TEST_F(SysfsReaders, ExpanderCountFollowsTheClassFolder) {
    EXPECT_EQ(TALVEnclosureCount(), 0);  // no class folder at all
    talvtest::make_dirs(path("/sys/class/sas_expander"));
    EXPECT_EQ(TALVEnclosureCount(), 0);
    const char *names[] = {"expander-6:0", "expander-6:1", "expander-7:0"};
    for (const char *name : names) {
        // The test writes no devices behind these links, so the count of 3 reflects the entries in
        // the class folder, across hosts 6 and 7 alike.
        make_link(std::string("../../devices/x/") + name + "/sas_expander/" + name,
                  std::string("/sys/class/sas_expander/") + name);
    }
    EXPECT_EQ(TALVEnclosureCount(), 3);
    EXPECT_EQ(log_text(), "");
}

// A host adapter on a PCI root port with an expander on it and a second expander below the first,
// laid out as the kernel does it.
class HandMadeChain : public talvtest::RootedTest {
protected:
    // The adapter's own PCI address is 0000:01:00.0, and the root port above it is 0000:00:01.0.
    // The extension port tests depend on the two being different.
    static constexpr const char *kHost = "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host3";
    static constexpr const char *kFirst =
        "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host3/port-3:0/expander-3:0";
    // The nesting matters: four folders up from this expander's sas_expander entry is
    // expander-3:0, and four up from the first expander's entry is host3.
    static constexpr const char *kSecond =
        "/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host3/port-3:0/expander-3:0/port-3:0:5/expander-3:1";

    void SetUp() override {
        // The base set-up comes first because the helpers below write under its root.
        RootedTest::SetUp();
        write_file(std::string(kHost) + "/scsi_host/host3/board_name", "SAS9300-8e_0\n");
        talvtest::make_dirs(path(std::string(kHost) + "/sas_host/host3"));
        // "/sys/devices" is 12 characters long, so kHost + 12 starts at "/pci0000:00". Behind
        // "../../devices" this gives a relative link that resolves from /sys/class/sas_host back
        // into the device tree. A changed prefix in the constants would break this offset.
        make_link(std::string("../../devices") + (kHost + 12) + "/sas_host/host3", "/sys/class/sas_host/host3");
        write_file(std::string(kFirst) + "/sas_expander/expander-3:0/vendor_id", "Talvoryn\n");
        write_file(std::string(kSecond) + "/sas_expander/expander-3:1/vendor_id", "Talvoryn\n");
        make_link(std::string("../../devices") + (kFirst + 12) + "/sas_expander/expander-3:0",
                  "/sys/class/sas_expander/expander-3:0");
        make_link(std::string("../../devices") + (kSecond + 12) + "/sas_expander/expander-3:1",
                  "/sys/class/sas_expander/expander-3:1");
    }
};

TEST_F(HandMadeChain, UpperLayerDeviceFailures) {
    char buf[64];
    struct Case {
        const char *what;
        const char *name;
        char *buf;
        int size;
    };
    // The name becomes part of a path below the class folder, so a slash or ".." could lead out of
    // it. Both are refused as bad parameters, just like missing arguments.
    const Case bad[] = {
        {"no name", nullptr, buf, 64},
        {"no buffer", "expander-3:0", nullptr, 64},
        {"size 0", "expander-3:0", buf, 0},
        {"name with a slash", "../../../etc", buf, 64},
        {"parent folder as name", "..", buf, 64},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        clear_log();
        EXPECT_EQ(TALVEnclosureUpperLayerDeviceNameGet(c.name, c.buf, c.size), -1);
        EXPECT_TRUE(has_line(log_text(), "enclosure_upper_layer_device_name_get", "Bad paramter")) << log_text();
    }
    clear_log();
    // This name is well formed but has no class entry, so it passes the parameter check and fails
    // later, when the path is resolved.
    EXPECT_EQ(TALVEnclosureUpperLayerDeviceNameGet("expander-9:0", buf, sizeof buf), -1);
    EXPECT_TRUE(has_line(log_text(), "enclosure_upper_layer_device_name_get",
                         "Failed to get real path of /sys/class/sas_expander/expander-9:0/../../../../"))
        << log_text();
}

TEST_F(HandMadeChain, PciExtensionPortsNameTheRootPortOfTheAdapter) {
    struct Case {
        const char *what;
        std::string ports;
        int answer;
    };
    // The root port's address is searched for as plain text on any line, so it is also found
    // inside "ports=0000:00:01.0,0000:00:02.0". Listing the adapter's own address does not count.
    const std::vector<Case> cases = {
        {"root port listed", "0000:00:01.0\n", 1},
        {"listed among others", "0000:00:1c.0\n0000:00:01.0\n0000:00:03.0\n", 1},
        {"listed inside a longer line", "ports=0000:00:01.0,0000:00:02.0\n", 1},
        {"other ports only", "0000:00:1c.0\n0000:00:03.0\n", 0},
        {"adapter's own address is not the root port", "0000:01:00.0\n", 0},
        {"empty file", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("/etc.defaults/extensionPorts", c.ports);
        EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(3), c.answer);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(HandMadeChain, PciExtensionWithoutPortsFileOrHost) {
    // These calls must come before the ports file is written: without it, even the unknown host 9
    // gets a silent 0.
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(3), 0);
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(9), 0);
    EXPECT_EQ(log_text(), "");  // no ports file: nothing to look up, nothing logged

    write_file("/etc.defaults/extensionPorts", "0000:00:01.0\n");
    // With a ports file present the host is looked up, and the failure is logged. The result is
    // still 0, so a caller cannot tell an unknown host from one that is not on an extension port.
    EXPECT_EQ(TALVEnclosureHostIsOnPCIExtension(9), 0);
    EXPECT_TRUE(
        has_line(log_text(), "enclosure_host_is_pci_extension", "failed to find realpath of /sys/class/sas_host/host9"))
        << log_text();
}

}  // namespace
