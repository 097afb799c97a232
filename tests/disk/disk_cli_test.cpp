// talvsas disk DEV|all and talvsas check hba-firmware on virtual appliances.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "state_paths.h"

namespace {

using disktest::DiskTest;
using nlohmann::json;

class DiskCli : public DiskTest {
protected:
    // Runs the program with --json in front of the arguments and keeps its exit status in status_,
    // which the next run overwrites, so check it before calling again. Output that is not JSON
    // gives a discarded value instead of an exception, and comparing that with an expected object
    // fails.
    json run_json(const std::vector<std::string> &args) {
        std::vector<std::string> a{"--json"};
        a.insert(a.end(), args.begin(), args.end());
        talvtest::ProgramResult r = run_talvsas(a);
        status_ = r.status;
        return json::parse(r.out, nullptr, false);
    }
    int status_ = -1;
};

TEST_F(DiskCli, ADiskOfAMultipathUnitWithItsPaths) {
    build(talvtest::load_example("u08-multipath.json"));
    // The holder is the multipath device that stands for the disk; the label's list of disks has
    // its native paths, here one through host1 and one through host2.
    const std::string holder = built_.holders.at("unitA slot 9");
    const std::vector<std::string> paths = built_.disks.at("unitA slot 9");
    // Compared as a whole object, so an additional or missing field fails the test too. The host
    // and expander at the top level are those of the first path.
    json want = {
        {"device", holder},
        {"present", true},
        {"enclosureName", nullptr},  // no ID published yet: the lookup would wait for it
        {"enclosureNameWithoutId", "U02"},
        {"unique", "0x500e0ec000020000"},
        {"model", "Talvoryn-U02"},
        {"slot", 9},
        {"cache", false},
        {"protocol", "ssp"},
        {"host", "host1"},
        {"expander", built_.expanders.at("unitA.1")[0]},
        {"paths",
         {{{"device", paths[0]}, {"host", "host1"}, {"expander", built_.expanders.at("unitA.1")[0]}, {"priority", 189}},
          {{"device", paths[1]},
           {"host", "host2"},
           {"expander", built_.expanders.at("unitA.1")[1]},
           {"priority", 189}}}},
        {"version", 2},
        {"command", "disk"},
    };
    EXPECT_EQ(run_json({"disk", "/dev/" + holder}), want);
    EXPECT_EQ(status_, 0);
    // Asked by one of its native paths: the same disk, seen from that path.
    json byPath = run_json({"disk", paths[1]});
    // Host follows the path that was asked, while the list of paths keeps its order whichever
    // device is named.
    EXPECT_EQ(byPath["slot"], 9);
    EXPECT_EQ(byPath["host"], "host2");
    EXPECT_EQ(byPath["paths"], want["paths"]);

    talvtest::ProgramResult r = run_talvsas({"disk", holder});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("slot        9\n"), std::string::npos) << r.out;
    // Searching backwards from position 0 can match at the start only, so this checks that the
    // output begins with the title and the table head.
    EXPECT_EQ(r.out.rfind("disk " + holder + "\nITEM", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(paths[1] + "  host2"), std::string::npos) << r.out;
}

TEST_F(DiskCli, EveryDiskOnce) {
    build(chain());
    json rows = run_json({"disk", "all"})["disks"];
    EXPECT_EQ(status_, 0);
    ASSERT_TRUE(rows.is_array());
    std::vector<std::string> devices;
    for (const json &row : rows) devices.push_back(row["device"]);
    std::vector<std::string> want{disk("head slot 1"), disk("unitA slot 3"), disk("unitA slot 9"),
                                  disk("unitB slot 1")};
    // Sorting both lists leaves the program's order open; comparing them in full still catches a
    // disk that is missing or listed twice.
    std::sort(devices.begin(), devices.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(devices, want);
    for (const json &row : rows) {
        SCOPED_TRACE(row.dump());
        // The comparison above has already shown that this disk is in the list, so the condition
        // cannot quietly skip these checks.
        if (row["device"] == disk("unitA slot 3")) {
            EXPECT_EQ(row["slot"], 3);
            EXPECT_EQ(row["protocol"], "sata");
        }
    }
}

TEST_F(DiskCli, UnknownDiskFails) {
    build(chain());
    talvtest::ProgramResult r = run_talvsas({"disk", "sas999"});
    // A disk that cannot be found exits with 2, unlike outdated firmware, which exits with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "talvsas: no disk sas999 (neither present nor in the snapshot)\n");
}

TEST_F(DiskCli, EnclosureNamesLiveAndFromTheSnapshot) {
    build(chain());
    const std::string a3 = disk("unitA slot 3");
    const std::string b1 = disk("unitB slot 1");
    // Gives the enclosure services node of unit A the ID 1 and that of unit B the ID 2, which
    // become the endings of U02-1 and U02-2. The head gets no line, and its name U15 carries no
    // ID.
    write_file(TALV_PATH_ID_MAPPING, "/dev/" + built_.ses_nodes.at("unitA.1")[0] + "=\"1\"\n/dev/" +
                                         built_.ses_nodes.at("unitB.1")[0] + "=\"2\"\n");
    json live = run_json({"disk", "/dev/" + b1});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(live["enclosureName"], "U02-2");
    EXPECT_EQ(live["enclosureNameWithoutId"], "U02");
    EXPECT_EQ(live["present"], true);
    json head = run_json({"disk", disk("head slot 1")});
    EXPECT_EQ(head["enclosureName"], "U15");

    json rows = run_json({"disk", "all"})["disks"];
    for (const json &row : rows) {
        SCOPED_TRACE(row.dump());
        if (row["device"] == a3) {
            EXPECT_EQ(row["enclosureName"], "U02-1");
        } else if (row["device"] == b1) {
            EXPECT_EQ(row["enclosureName"], "U02-2");
        }
    }

    // The snapshot has to be taken after the IDs are written and before the disk is pulled, since
    // it is what answers for the disk once it is gone.
    ASSERT_EQ(TALVEnclosureListShapShotUpdate(), 0);
    talvsim::pull_disk(root(), b1);
    json gone = run_json({"disk", b1});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(gone["present"], false);
    EXPECT_EQ(gone["enclosureName"], "U02-2");
    // Live, this field was U02. From the snapshot both fields give the name with its ID, so a
    // reader of the output cannot count on it being absent here.
    EXPECT_EQ(gone["enclosureNameWithoutId"], "U02-2");
    // The slot is not given for a disk that is gone, although its enclosure still is.
    EXPECT_EQ(gone["slot"], nullptr);
    talvtest::ProgramResult r = run_talvsas({"disk", b1});
    EXPECT_NE(r.out.find("disk " + b1 + " (gone; from the snapshot)\nITEM        VALUE\nenclosure   U02-2\n"),
              std::string::npos)
        << r.out;
}

TEST_F(DiskCli, HostAdapterFirmware) {
    talvsim::Topology t;
    t.appliance.hw_version = "U15";
    t.add_host("a", "SAS9300-8i_1").host_no = 1;
    t.add_host("b", "SAS9300-8e_0").host_no = 6;
    t.add_host("c", "FOREIGN-8e").host_no = 7;
    build(t);
    json out = run_json({"check", "hba-firmware"});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(out["ok"], true);
    ASSERT_EQ(out["hosts"].size(), 3u);
    // The third board gets no verdict: null is neither current nor outdated, and the check as a
    // whole still passes with exit status 0.
    EXPECT_EQ(out["hosts"][2]["current"], nullptr);

    // Index 1 is the adapter added second, host6. The change reaches the program only through the
    // new build.
    t.hosts[1].firmware = "11.00.00.00";
    build(t);
    out = run_json({"check", "hba-firmware"});
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["hosts"][1], json({{"name", "host6"},
                                     {"boardName", "SAS9300-8e_0"},
                                     {"hbaId", 4},
                                     {"firmware", "11.00.00.00"},
                                     {"requiredFirmware", "12.00.00.00"},
                                     {"current", false}}));
    talvtest::ProgramResult r = run_talvsas({"check", "hba-firmware"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("host6 runs 11.00.00.00, should run 12.00.00.00\n"), std::string::npos) << r.out;
}

}  // namespace
