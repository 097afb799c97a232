// Enclosure-services calls on the virtual appliance's device state files.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "talvses.h"
#include "talvtest.h"

namespace {

// The device path as the calls take it. The file helpers use the same path, so a test and the code
// under test meet in one state file.
constexpr const char *kDev = "/dev/sg3";

// Each test writes key=value lines to the device file, runs a call and checks the result or the
// file afterwards. The helpers parse that text on their own, so that an error in the getters
// cannot hide one in the setters.
class SesStateTest : public talvtest::RootedTest {
protected:
    // Every line `key=...` of the device file, as values.
    std::vector<std::string> values(const std::string &key) const {
        std::vector<std::string> found;
        std::string text = read_file(kDev);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // The last line may lack its line break, and then it ends with the text.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            // Matches at the start of the line only and includes the equals sign, so a search for
            // heartbeat does not pick up heartbeat.timer=30.
            if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
            pos = end + 1;
        }
        return found;
    }
    // Expects exactly one line with the key. Otherwise it returns a text such as "<2 lines>",
    // which matches no expected value and shows a setter that appended a line instead of replacing
    // it.
    std::string value(const std::string &key) const {
        auto v = values(key);
        return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " lines>";
    }
};

// One getter that returns a single number, with the key it reads. They share a signature, so one
// test can run them all.
struct IntGetter {
    const char *what;
    int (*call)(const char *, int *);
    const char *key;
};

const IntGetter kGetters[] = {
    {"temperature", TALVSESTempGet, "temperature"},  {"board location", TALVSESBoardLocGet, "board_location"},
    {"button", TALVSESButtonDetectGet, "button"},    {"partner module", TALVSESCheckPartnerModuleGet, "partner_module"},
    {"heartbeat", TALVSESHeartbeatGet, "heartbeat"}, {"heartbeat timer", TALVSESHeartbeatTimerGet, "heartbeat.timer"},
};

TEST_F(SesStateTest, IntGettersReadTheirKey) {
    int n = 0;
    for (const auto &g : kGetters) {
        SCOPED_TRACE(g.what);
        // Each getter gets a number of its own, from 30 to 35, so a value left over from the
        // previous round cannot pass.
        int expected = 30 + n++;
        write_file(kDev, "# comment\nother=5\n" + std::string(g.key) + "=" + std::to_string(expected) + "\n");
        // A value the file does not contain. It must still be there after each failed read,
        // because a failing getter may not touch the output.
        int out = -999;
        EXPECT_EQ(g.call(kDev, &out), 0);
        EXPECT_EQ(out, expected);

        write_file(kDev, "other=5\n");
        out = -999;
        EXPECT_EQ(g.call(kDev, &out), -1) << "absent key";
        EXPECT_EQ(out, -999);
        write_file(kDev, std::string(g.key) + "=warm\n");
        EXPECT_EQ(g.call(kDev, &out), -1) << "not a number";
        // The NUL is added as a separate string, since "\07" within a literal would be read as one
        // octal escape. The digits before it must not be accepted as 30.
        write_file(kDev, std::string(g.key) + "=30" + std::string(1, '\0') + "7\n");
        EXPECT_EQ(g.call(kDev, &out), -1) << "a NUL byte behind the digits (a damaged file)";
        EXPECT_EQ(out, -999);
        EXPECT_EQ(g.call(kDev, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

// One getter that fills an array. Group and field form the keys, for example fan.1.speed, and the
// number of elements stands in fan.count.
struct ArrayGetter {
    const char *what;
    int (*call)(const char *, int *, int);
    const char *group;
    const char *field;
};

const ArrayGetter kArrays[] = {
    {"fan speed", TALVSESFanSpeedGet, "fan", "speed"},
    {"fan rpm", TALVSESFanSpeedRPMGet, "fan", "rpm"},
    {"fan status", TALVSESFanStatusGet, "fan", "status"},
    {"power status", TALVSESRedundantPowerStatusGet, "power", "status"},
};

TEST_F(SesStateTest, ArrayGettersFillUpToTheReportedCount) {
    for (const auto &a : kArrays) {
        SCOPED_TRACE(a.what);
        std::string g = a.group;
        std::string f = a.field;
        write_file(kDev, g + ".count=3\n" + g + ".1." + f + "=11\n" + g + ".2." + f + "=0\n" + g + ".3." + f + "=13\n" +
                             g + ".4." + f + "=14\n");
        int out[4] = {-7, -7, -7, -7};
        ASSERT_EQ(a.call(kDev, out, 4), 0);
        EXPECT_EQ(out[0], 11);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 13);
        EXPECT_EQ(out[3], -7) << "beyond the reported count";

        int two[4] = {-7, -7, -7, -7};
        ASSERT_EQ(a.call(kDev, two, 2), 0);
        EXPECT_EQ(two[1], 0);
        EXPECT_EQ(two[2], -7) << "beyond the caller's count";

        write_file(kDev, g + ".count=2\n" + g + ".1." + f + "=11\n");
        EXPECT_EQ(a.call(kDev, out, 4), -1) << "reported element missing";
        EXPECT_EQ(a.call(kDev, nullptr, 4), -1);
        EXPECT_EQ(a.call(kDev, out, 0), -1);
    }
}

// One setter call with the key it must write and the value expected there. The call is wrapped in
// a function so that it runs only after the file has been prepared.
struct Setter {
    const char *what;
    std::function<int()> call;
    const char *key;
    const char *expected;
};

TEST_F(SesStateTest, SettersRewriteTheirKeyAndKeepTheRest) {
    const Setter setters[] = {
        {"fan level", [] { return TALVSESFanSpeedSet(kDev, 2, 5); }, "fan.2.level", "5"},
        {"fan stop", [] { return TALVSESFanStop(kDev, 3); }, "fan.3.stopped", "1"},
        {"buzzer", [] { return TALVSESBuzzerMute(kDev, 1, 0); }, "buzzer.mute", "1 0"},
        {"display", [] { return TALVSESDisplayDisable(kDev); }, "display", "off"},
        {"faulty", [] { return TALVSESFaultySet(kDev, 1); }, "faulty", "1"},
        {"timer", [] { return TALVSESHeartbeatTimerSet(kDev, 45); }, "heartbeat.timer", "45"},
        {"timer reset", [] { return TALVSESHeartbeatTimerSet(kDev, 0); }, "heartbeat.timer", "0"},
        {"power off", [] { return TALVSESPowerOffRequest(kDev); }, "power_off", "1"},
        {"shown id", [] { return TALVSESIDSet(kDev, "12"); }, "id", "12"},
        {"eeprom", [] { return TALVSESSendStrOutDiag(kDev, "SN-0042xyz", 7); }, "eeprom", "SN-0042"},
        {"led", [] { return TALVSESDiskLedSet(kDev, 4, 3); }, "led.4", "3"},
    };
    // Some of the keys exist already, such as id and led.4, and have to be replaced. Others, such
    // as fan.2.level and power_off, are missing and have to be added. The foreign key and the
    // comment line must survive both.
    const std::string before =
        "vendor.note=keep me\n# a comment\nfan.count=3\ndisplay=on\nheartbeat.timer=30\nid=3\nled.4=0\n"
        "eeprom=OLD\nfaulty=0\n";
    for (const auto &s : setters) {
        SCOPED_TRACE(s.what);
        write_file(kDev, before);
        ASSERT_EQ(s.call(), 0);
        // The helper accepts one line only, so this also fails when the old line was left beside
        // the new one.
        EXPECT_EQ(value(s.key), s.expected) << read_file(kDev);
        EXPECT_EQ(value("vendor.note"), "keep me");
        EXPECT_NE(read_file(kDev).find("# a comment\n"), std::string::npos);
        EXPECT_EQ(value("fan.count"), "3");
    }
}

TEST_F(SesStateTest, SettersRefuseBadArguments) {
    // The texts with a line break would add a line of their own to the state file, for example one
    // that switches on a fault knob. The path /dev/../dev/sg3 leads to the right device and is
    // refused all the same.
    const std::pair<const char *, std::function<int()>> bad[] = {
        {"fan 0", [] { return TALVSESFanSpeedSet(kDev, 0, 1); }},
        {"fan beyond the count", [] { return TALVSESFanStop(kDev, 4); }},
        {"element 0", [] { return TALVSESDiskLedSet(kDev, 0, 1); }},
        {"led status 4", [] { return TALVSESDiskLedSet(kDev, 1, 4); }},
        {"power status 2", [] { return TALVSESDiskPowerSet(kDev, 1, 2); }},
        {"negative timer", [] { return TALVSESHeartbeatTimerSet(kDev, -1); }},
        {"id not decimal", [] { return TALVSESIDSet(kDev, "1\nfail.TALVSESTempGet=1"); }},
        {"empty id", [] { return TALVSESIDSet(kDev, ""); }},
        {"eeprom line break", [] { return TALVSESSendStrOutDiag(kDev, "A\nfail.x=1", 10); }},
        {"firmware kind 2", [] { return TALVSESFirmwareUpdate(kDev, "/tmp/fw", 2); }},
        {"firmware file line break", [] { return TALVSESFirmwareUpdate(kDev, "/tmp/fw\nid=9", 0); }},
        {"path outside /dev", [] { return TALVSESFaultySet("/etc/sg3", 1); }},
        {"path climbing", [] { return TALVSESFaultySet("/dev/../dev/sg3", 1); }},
        {"path into a folder", [] { return TALVSESFaultySet("/dev/bsg/x", 1); }},
        {"bare name", [] { return TALVSESFaultySet("sg3", 1); }},
    };
    // The count of 3 makes fan 4 the first one out of range.
    const std::string before = "fan.count=3\nid=3\n";
    for (const auto &[what, call] : bad) {
        SCOPED_TRACE(what);
        write_file(kDev, before);
        EXPECT_EQ(call(), -1);
        // The file must be the same byte for byte, so a refusal has to come before anything is
        // written.
        EXPECT_EQ(read_file(kDev), before);
    }
}

TEST_F(SesStateTest, HeartbeatCountsUp) {
    write_file(kDev, "heartbeat=41\n");
    ASSERT_EQ(TALVSESHeartbeatSet(kDev), 0);
    int beat = 0;
    ASSERT_EQ(TALVSESHeartbeatGet(kDev, &beat), 0);
    EXPECT_EQ(beat, 42);

    // Without a heartbeat key the count starts from 0, so two calls give 2.
    write_file(kDev, "temperature=20\n");
    ASSERT_EQ(TALVSESHeartbeatSet(kDev), 0);
    ASSERT_EQ(TALVSESHeartbeatSet(kDev), 0);
    EXPECT_EQ(value("heartbeat"), "2");
}

TEST_F(SesStateTest, FirmwareDownloadsRecordKindSizeChecksumAndPath) {
    // Images are the caller's own files (host paths); the check value of "123456789" is the
    // standard CRC-32 check value.
    write_file("/images/image.bin", "123456789");
    write_file("/images/one.cfg", "a");
    write_file("/images/empty.cfg", "");
    const std::string image = path("/images/image.bin");
    const std::string config = path("/images/one.cfg");
    write_file(kDev, "temperature=20");  // no final line break
    ASSERT_EQ(TALVSESFirmwareUpdate(kDev, image.c_str(), 0), 0);
    ASSERT_EQ(TALVSESFirmwareUpdate(kDev, config.c_str(), 1), 0);
    EXPECT_EQ(value("temperature"), "20");
    EXPECT_EQ(value("firmware.1"), "0 9 cbf43926 " + image);
    EXPECT_EQ(value("firmware.2"), "1 1 e8b7be43 " + config);
    EXPECT_EQ(value("firmware.count"), "2");

    // An empty image is no image, and one larger than an expander takes is not read: both are
    // refused before the device's state is touched.
    const std::string empty = path("/images/empty.cfg");
    const std::string huge = path("/images/huge.bin");
    {
        FILE *f = fopen(huge.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), TALVSES_IMAGE_SIZE_MAX + 1), 0);  // sparse: nothing to read
        fclose(f);
    }
    for (const std::string &file : {empty, huge}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(TALVSESFirmwareUpdate(kDev, file.c_str(), 0), -1);
        EXPECT_EQ(TLIBCErrGet(), 0x0D00);
        EXPECT_EQ(value("firmware.count"), "2") << "nothing recorded";
    }

    const std::pair<const char *, std::string> unreadable[] = {
        {"missing image", path("/images/none.bin")},
        {"a folder", path("/images")},
    };
    for (const auto &[what, file] : unreadable) {
        SCOPED_TRACE(what);
        EXPECT_EQ(TALVSESFirmwareUpdate(kDev, file.c_str(), 0), -1);
        EXPECT_EQ(TLIBCErrGet(), 0x0400);
        EXPECT_EQ(value("firmware.count"), "2") << "nothing recorded";
    }
}

TEST_F(SesStateTest, DiskPowerReturnsTheConfiguredResult) {
    struct Case {
        const char *what;
        const char *result_line;
        int expected;
    } cases[] = {
        {"no result key", "", 0},
        {"result 0", "disk_power.result=0\n", 0},
        {"result 1", "disk_power.result=1\n", 1},
        {"result out of range", "disk_power.result=7\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kDev, std::string("disk_power.2=0\n") + c.result_line);
        // A configured 0 or 1 is passed on to the caller, and without a key the answer is 0. The
        // value 7 is outside that range and becomes -1.
        EXPECT_EQ(TALVSESDiskPowerSet(kDev, 2, 1), c.expected);
        // A result of 1 still stores the new power state. Only the failure keeps the old 0.
        EXPECT_EQ(value("disk_power.2"), c.expected < 0 ? "0" : "1");
    }
}

TEST_F(SesStateTest, EepromReadIsBoundedAndTerminated) {
    write_file(kDev, "eeprom=ABCDEFGH\n");
    char buf[40];
    int flag = 0;
    ASSERT_EQ(TALVSESSendStrInDiag(kDev, buf, sizeof buf, &flag), 0);
    EXPECT_STREQ(buf, "ABCDEFGH");
    // Filled without a terminator, so the comparison below depends on the call writing one. Four
    // bytes hold "ABC" and the NUL.
    char small[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(TALVSESSendStrInDiag(kDev, small, sizeof small, &flag), 0);
    EXPECT_STREQ(small, "ABC");

    // A missing eeprom key gives an empty text and success, unlike the number getters, which fail
    // on a missing key.
    write_file(kDev, "temperature=1\n");
    ASSERT_EQ(TALVSESSendStrInDiag(kDev, buf, sizeof buf, &flag), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(TALVSESSendStrInDiag(kDev, buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(TALVSESSendStrInDiag(kDev, buf, 0, &flag), -1);
}

// A call and the name under which its knob and its use count appear in the file.
struct Knobbed {
    const char *call;
    std::function<int()> run;
};

TEST_F(SesStateTest, FaultKnobsFailAlwaysOrFromTheNthUse) {
    const Knobbed calls[] = {
        {"TALVSESTempGet",
         [] {
             int t;
             return TALVSESTempGet(kDev, &t);
         }},
        {"TALVSESFanStatusGet",
         [] {
             int s[2];
             return TALVSESFanStatusGet(kDev, s, 2);
         }},
        {"TALVSESSendStrInDiag",
         [] {
             char b[8];
             int f = 0;
             return TALVSESSendStrInDiag(kDev, b, 8, &f);
         }},
        {"TALVSESDiskLedSet", [] { return TALVSESDiskLedSet(kDev, 1, 2); }},
        {"TALVSESDiskPowerSet", [] { return TALVSESDiskPowerSet(kDev, 1, 1); }},
        {"TALVSESHeartbeatSet", [] { return TALVSESHeartbeatSet(kDev); }},
    };
    const std::string base = "temperature=20\nfan.count=2\nfan.1.status=1\nfan.2.status=1\neeprom=E\n";
    for (const auto &c : calls) {
        SCOPED_TRACE(c.call);
        std::string call = c.call;

        write_file(kDev, base + "fail." + call + "=1\n");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.run(), -1) << "use " << i + 1;
        EXPECT_EQ(TLIBCErrGet(), 0x0400);
        EXPECT_EQ(values("led.1").size(), 0u);
        EXPECT_EQ(values("heartbeat").size(), 0u);

        write_file(kDev, base + "fail." + call + "=3\n");
        EXPECT_GE(c.run(), 0) << "use 1";
        EXPECT_GE(c.run(), 0) << "use 2";
        EXPECT_EQ(c.run(), -1) << "use 3";
        EXPECT_EQ(c.run(), -1) << "use 4";
        EXPECT_EQ(value("uses." + call), "4");
        EXPECT_NE(read_file(kDev).find("fail." + call + "=3\n"), std::string::npos);

        write_file(kDev, base + "fail.TALVSESOtherCall=1\nfail." + call + "=0\n");
        EXPECT_GE(c.run(), 0) << "other call's knob, knob 0";
    }
}

TEST_F(SesStateTest, ConcurrentProcessesLoseNoUpdate) {
    // The knob is far above the 200 reads made here and so never fires, but it makes each read
    // count its use in the file. That way the getters compete for the file as well.
    write_file(kDev, "temperature=20\nfail.TALVSESTempGet=100000\n");
    constexpr int kChildren = 4;
    constexpr int kRounds = 50;
    pid_t pids[kChildren];
    for (pid_t &pid : pids) {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child only counts its errors and reports them through its exit status, because
            // the parent does not see checks that fail in another process.
            int bad = 0;
            for (int i = 0; i < kRounds; ++i) {
                int t = 0;
                // The temperature never changes, so another value or a failed read means that a
                // process saw the file half written.
                if (TALVSESHeartbeatSet(kDev) != 0 || TALVSESTempGet(kDev, &t) != 0 || t != 20) ++bad;
            }
            // Ends the child at once. Without it the child would go on with the loop, fork
            // children of its own and run the rest of the test.
            _exit(bad == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Four processes with 50 rounds each give 200. A smaller number means that two processes read
    // the same old value and one update was lost.
    EXPECT_EQ(value("heartbeat"), std::to_string(kChildren * kRounds));
    EXPECT_EQ(value("uses.TALVSESTempGet"), std::to_string(kChildren * kRounds));
}

TEST_F(SesStateTest, MissingDeviceFailsEveryCall) {
    int v = 0;
    int arr[2];
    char buf[8];
    // No device file is written in this test, so each call meets a missing device with otherwise
    // valid arguments.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"temp", [&] { return TALVSESTempGet(kDev, &v); }},
        {"fan speed", [&] { return TALVSESFanSpeedGet(kDev, arr, 2); }},
        {"power", [&] { return TALVSESRedundantPowerStatusGet(kDev, arr, 2); }},
        {"board", [&] { return TALVSESBoardLocGet(kDev, &v); }},
        {"buzzer", [] { return TALVSESBuzzerMute(kDev, 1, 1); }},
        {"display", [] { return TALVSESDisplayDisable(kDev); }},
        {"heartbeat", [] { return TALVSESHeartbeatSet(kDev); }},
        {"id", [] { return TALVSESIDSet(kDev, "4"); }},
        {"eeprom in", [&] { return TALVSESSendStrInDiag(kDev, buf, 8, &v); }},
        {"eeprom out", [] { return TALVSESSendStrOutDiag(kDev, "x", 1); }},
        {"firmware", [] { return TALVSESFirmwareUpdate(kDev, "/tmp/f", 0); }},
        {"led", [] { return TALVSESDiskLedSet(kDev, 1, 1); }},
        {"disk power", [] { return TALVSESDiskPowerSet(kDev, 1, 0); }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(TLIBCErrGet(), 0x0400);
    }
    // The setters above must not create the device by writing its state. The check needs the host
    // path, as access knows nothing of the test root.
    EXPECT_NE(::access(path(kDev).c_str(), F_OK), 0) << "no file was created";
}

}  // namespace
