// disk_fixture.h - virtual appliances for the disk lookups, built under the test's root.
#pragma once

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "appliances.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvsim.h"
#include "talvtest.h"

namespace disktest {

class DiskTest : public talvtest::RootedTest {
protected:
    talvsim::BuildResult build(const talvsim::Topology &t) { return built_ = talvtest::build_appliance(t, root()); }

    // A U15 head with one disk on an internal adapter (host 2), and behind the external adapter
    // (host 6) unit A (a SATA disk in slot 3, an STP disk in slot 9) with unit B behind it (a disk
    // in slot 1): one disk on a host port, two behind one expander, one behind two.
    static talvsim::Topology chain() {
        talvsim::Topology t;
        t.appliance.hw_version = "U15";
        t.add_host("int", "SAS9300-8i_2").host_no = 2;
        t.add_host("ext", "SAS9300-8e_0").host_no = 6;
        t.add_enclosure("head", 15).disk(1);
        talvsim::Enclosure &a = t.add_enclosure("unitA", 2);
        a.disk(3).disk(9);
        a.disks[0].protocol = "sata";
        a.disks[1].protocol = "stp";
        t.add_enclosure("unitB", 2).disk(1);
        t.cable("ext port 1", "unitA port 1").cable("unitA port 3", "unitB port 1");
        return t;
    }

    // The block device of a slot ("unitA slot 3"), first path.
    std::string disk(const std::string &label) const {
        auto it = built_.disks.find(label);
        if (it == built_.disks.end() || it->second.empty()) {
            ADD_FAILURE() << "no disk " << label;
            return "none";
        }
        return it->second.front();
    }
    std::string expander(const std::string &label) const { return built_.expanders.at(label).front(); }

    // The sysfs class folder of the end device a disk's block device hangs off.
    std::string end_device_of(const std::string &block) const {
        char real[PATH_MAX];
        std::string p = path("/sys/block/" + block + "/device");
        if (::realpath(p.c_str(), real) == nullptr) return "";
        std::string s = real;
        s = s.substr(0, s.find("/target"));
        return "/sys/class/sas_device/" + s.substr(s.rfind('/') + 1);
    }

    // The first log line of a process sets up the system logger once: not a leak of any call.
    // Out-of-memory runs that count the heap let that happen first.
    static void warm_logger() {
        char buf[8];
        EXPECT_EQ(TALVEnclosureSASSysfsAttrGetFromDisk(0, "sas999", buf, sizeof buf), -1);
    }

    talvsim::BuildResult built_;
};

}  // namespace disktest
