// The enclosure monitor's hardware-free parts: the uevent decoder both sources share, the feed
// reader, the events a change of the chain raises, the configuration and the saved state.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "talvtest.h"

namespace {

using talvmon::Enclosure;
using talvmon::Json;
using talvmon::State;

// Decoding works in two stages. decode() refuses a malformed property list by returning an empty
// optional, and relevant() then sorts out well-formed events that do not change the tree of disks
// and expanders. A row with decoded false never reaches relevant(), so its last value has no
// effect.
TEST(UeventDecode, KeysAndRefusals) {
    struct Case {
        const char *what;
        std::vector<std::string> props;
        bool decoded;
        bool relevant;
    };
    // The first row must stay the removal of sas3 with SEQNUM=12, because the field checks after
    // the loop decode it again through cases[0].
    const Case cases[] = {
        {"a disk leaving",
         {"ACTION=remove", "DEVPATH=/devices/x/block/sas3", "SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=/dev/sas3",
          "SEQNUM=12"},
         true,
         true},
        {"an expander arriving",
         {"ACTION=add", "DEVPATH=/devices/x/expander-6:0", "SUBSYSTEM=sas_expander"},
         true,
         true},
        {"a partition is no disk",
         {"ACTION=add", "DEVPATH=/devices/x/sas3/sas3p1", "SUBSYSTEM=block", "DEVTYPE=partition"},
         true,
         false},
        {"a SCSI target is no device",
         {"ACTION=add", "DEVPATH=/devices/x/target1:0:0", "SUBSYSTEM=scsi", "DEVTYPE=scsi_target"},
         true,
         false},
        {"a network card", {"ACTION=add", "DEVPATH=/devices/x/net/eth0", "SUBSYSTEM=net"}, true, false},
        {"bind is not a change of the tree",
         {"ACTION=bind", "DEVPATH=/devices/x/expander-6:0", "SUBSYSTEM=sas_expander"},
         true,
         false},
        {"no action", {"DEVPATH=/devices/x", "SUBSYSTEM=block"}, false, false},
        {"no subsystem", {"ACTION=add", "DEVPATH=/devices/x"}, false, false},
        {"a relative path", {"ACTION=add", "DEVPATH=devices/x", "SUBSYSTEM=block"}, false, false},
        {"a control character", {"ACTION=add", "DEVPATH=/devices/x\x1b[2J", "SUBSYSTEM=block"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<talvmon::Uevent> e = talvmon::decode(c.props);
        // ASSERT ends the test at the first wrong row, so the rows after it are not tried.
        ASSERT_EQ(e.has_value(), c.decoded);
        if (e) {
            EXPECT_EQ(talvmon::relevant(*e), c.relevant);
        }
    }
    // The table checks just acceptance and relevance; this second decode looks at the values.
    // "/dev/sas3" must lose its directory and "12" must become a number.
    const std::optional<talvmon::Uevent> e = talvmon::decode(cases[0].props);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->devname, "sas3");  // udev's node path and the feed's name decode alike
    EXPECT_EQ(e->seqnum, 12u);
    EXPECT_EQ(e->devtype, "disk");
}

class FeedReaderTest : public talvtest::RootedTest {};

// The reader is driven through its position in the feed: skip_to_end() first, then repeated read()
// calls while the file grows. An empty line ends a record, and a record without one yet must be
// held back until the rest arrives.
TEST_F(FeedReaderTest, WholeRecordsOnlyAndFromTheEndAtStart) {
    const std::string feed = path("/feed");
    write_file("/feed", "ACTION=add\nDEVPATH=/devices/old\nSUBSYSTEM=block\nDEVTYPE=disk\n\n");
    talvmon::FeedReader reader(feed);
    // Without this call the record for /devices/old, already in the file, would come out of the
    // first read().
    reader.skip_to_end();
    EXPECT_TRUE(reader.read().empty()) << "what came before the start is the first snapshot's";
    // The stream stays open in append mode over both writes, so the reader sees one growing file.
    // The flush after each write matters: the text could otherwise still sit in the stream's
    // buffer when read() runs.
    std::ofstream out(feed, std::ios::app);
    // This writes one whole record and the start of a second, cut in the middle of its DEVPATH
    // value. The next read() may deliver /devices/a alone.
    out << "ACTION=remove\nDEVPATH=/devices/a\nSUBSYSTEM=block\nDEVTYPE=disk\n\nACTION=add\nDEVPATH=/dev";
    out.flush();
    std::vector<talvmon::Uevent> got = reader.read();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].devpath, "/devices/a");
    // The tail joins the earlier "/dev" to give "/devices/b". A reader that dropped the partial
    // text, or started again at the new bytes, would lose the ACTION or the path.
    out << "ices/b\nSUBSYSTEM=sas_expander\n\n";
    out.flush();
    got = reader.read();
    ASSERT_EQ(got.size(), 1u) << "the half record is completed, not lost";
    EXPECT_EQ(got[0].devpath, "/devices/b");
    EXPECT_EQ(got[0].action, "add");
    EXPECT_TRUE(reader.read().empty());
}

// Builds a healthy enclosure from which the tests derive their faults: two good ports, working
// fans and supplies, and 30 degrees, below the thresholds used here. In disks the index is the
// slot number minus one and the value is the number in the sas name, with 0 for an empty slot, so
// {5, 6, 0} means sas5 in slot 1, sas6 in slot 2 and nothing in slot 3.
Enclosure unit(uint64_t unique, int id, std::vector<int> disks) {
    Enclosure e;
    e.unique = unique;
    e.model = "U02";
    e.id = id;
    e.inChain = true;
    e.disks = std::move(disks);
    e.ports = {talvmon::Port{false}, talvmon::Port{false}};
    e.fans = {1, 1};
    e.supplies = {1, 1};
    e.temperature = 30;
    return e;
}

// Marks the state valid so that diff() accepts it as a baseline. The map is keyed by unique, so of
// two units with the same value the later one would remain.
State state_of(std::vector<Enclosure> units) {
    State s;
    s.valid = true;
    for (Enclosure &e : units) s.enclosures[e.unique] = e;
    return s;
}

// Keeps the order of the events, so comparisons with it also check the order. An event without the
// field becomes an empty string and shows up as a mismatch.
std::vector<std::string> kinds(const std::vector<Json> &events) {
    std::vector<std::string> out;
    for (const Json &e : events) out.push_back(e.value("event", ""));
    return out;
}

// Each row gives a chain before and after, and diff() must raise exactly the listed events in that
// order, so an extra event fails a row as much as a missing one.
TEST(MonitorDiff, EachChangeRaisesItsEvent) {
    using V = std::vector<std::string>;
    const talvmon::Config config;
    struct Case {
        const char *what;
        std::vector<Enclosure> before, after;
        V events;
    };
    Enclosure a = unit(0xa, 1, {5, 6, 0}), b = unit(0xb, 2, {7, 0, 0});
    // Two paths are set before the variants are copied, so the drop to one in aOnePath is a loss
    // and the other copies differ from a just in their own change.
    a.multipath = true;
    a.pathCount = 2;
    Enclosure aPulled = a, aInserted = a, aSwapped = a, bOut = b, aOnePath = a, aFan = a, aHot = a, aWarm = a,
              aSupply = a, aLink = a, aFirmware = a;
    aPulled.disks[1] = 0;
    aInserted.disks[2] = 9;
    // Slot 1 goes from sas5 to sas8 without being seen empty, which must give a removal followed
    // by an addition.
    aSwapped.disks[0] = 8;
    bOut.inChain = false;
    aOnePath.pathCount = 1;
    aFan.fans[1] = 0;
    // 55 is the default threshold and already counts as high. 54 is below it but still inside the
    // hysteresis, so going from 55 to 54 must not raise an event.
    aHot.temperature = 55;
    aWarm.temperature = 54;
    aSupply.supplies[0] = 0;
    aLink.ports[1].bad = true;
    aFirmware.firmwareCurrent = false;
    const Case cases[] = {
        {"nothing changed", {a, b}, {a, b}, {}},
        {"a disk pulled", {a}, {aPulled}, {"disk-removed"}},
        {"a disk inserted", {a}, {aInserted}, {"disk-added"}},
        {"a disk swapped", {a}, {aSwapped}, {"disk-removed", "disk-added"}},
        {"a unit left out", {a, b}, {a, bOut}, {"enclosure-left-out"}},
        {"a unit rejoined", {a, bOut}, {a, b}, {"enclosure-rejoined"}},
        {"a unit gone", {a, b}, {a}, {"enclosure-removed"}},
        {"a unit new, and behind a bad link", {a}, {a, bOut}, {"enclosure-added", "enclosure-left-out"}},
        {"a path lost", {a}, {aOnePath}, {"path-lost"}},
        {"a path back", {aOnePath}, {a}, {"path-restored"}},
        {"a fan failed", {a}, {aFan}, {"fan-failed"}},
        {"a fan recovered", {aFan}, {a}, {"fan-recovered"}},
        {"at the threshold", {a}, {aHot}, {"temperature-high"}},
        {"below it, not yet by the hysteresis", {aHot}, {aWarm}, {}},
        {"a supply failed", {a}, {aSupply}, {"supply-failed"}},
        {"a link gone bad", {a}, {aLink}, {"link-bad"}},
        {"a link good again", {aLink}, {a}, {"link-restored"}},
        {"a firmware mismatch", {a}, {aFirmware}, {"firmware-mismatch"}},
        {"a unit left out has no disk events",
         {a, b},
         {a,
          [&] {
              // The unit is out of the chain and its slots read empty too. sas7 vanishes from slot
              // 1, yet no disk-removed may be raised next to enclosure-left-out.
              Enclosure e = bOut;
              e.disks = {0, 0, 0};
              return e;
          }()},
         {"enclosure-left-out"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        State before = state_of(c.before), after = state_of(c.after);
        // tempHigh is the alarm state carried from one poll to the next, and state_of() does not
        // work it out. It is seeded here as an earlier diff() would have left it, so the row from
        // 55 to 54 starts with the alarm on. The at() call throws if a row's before list lacks
        // unit 0xa.
        before.enclosures.at(0xa).tempHigh = before.enclosures.at(0xa).temperature.value_or(0) >= 55;
        EXPECT_EQ(kinds(talvmon::diff(before, after, config, true)), c.events);
    }
}

TEST(MonitorDiff, EventFieldsNameTheEnclosureAndTheSlot) {
    State before = state_of({unit(0x500e0ec000020000, 2, {0, 0, 0, 0, 12})});
    State after = before;
    // Index 4 is slot 5, so emptying it removes sas12; the slot field below counts from one.
    after.enclosures.begin()->second.disks[4] = 0;
    const std::vector<Json> events = talvmon::diff(before, after, talvmon::Config{}, true);
    ASSERT_EQ(events.size(), 1u);
    // diff() leaves the sequence number and time to stamp(). The check for version as first key
    // holds only because Json keeps insertion order; with sorted keys "disk" would come ahead of
    // it.
    const Json e = talvmon::stamp(events[0], 7, "2027-01-02T00:00:00.000Z");
    EXPECT_EQ(e.begin().key(), "version") << "version first";
    EXPECT_EQ(e["version"], 2);
    EXPECT_EQ(e["event"], "disk-removed");
    EXPECT_EQ(e["seq"], 7);
    EXPECT_EQ(e["unique"], "0x500e0ec000020000");
    EXPECT_EQ(e["name"], "U02-2");
    EXPECT_EQ(e["id"], 2);
    EXPECT_EQ(e["slot"], 5);
    EXPECT_EQ(e["disk"], "sas12") << "the disk that is gone, from the state seen last";
    EXPECT_EQ(e["old"], "sas12");
    EXPECT_TRUE(e["new"].is_null());
}

// A fault already present in the first state is not reported, since there is nothing to compare it
// with. Later a fault is reported once, when it appears, and not again while it lasts.
TEST(MonitorDiff, FirstStateRaisesNothingAndARepeatedPollNothingMore) {
    const talvmon::Config config;
    State none;
    Enclosure failing = unit(0xa, 1, {1});
    failing.fans[0] = 0;
    State first = state_of({failing});
    EXPECT_TRUE(talvmon::diff(none, first, config, true).empty()) << "no baseline, no events";
    State healthy = state_of({unit(0xa, 1, {1})});
    State failed = state_of({failing});
    EXPECT_EQ(kinds(talvmon::diff(healthy, failed, config, true)), std::vector<std::string>{"fan-failed"});
    State again = state_of({failing});
    EXPECT_TRUE(talvmon::diff(failed, again, config, true).empty()) << "raised on a change only";
}

// The value for model U02, given in quotes, overrides the general 50. The alarm starts at 40 and,
// with a hysteresis of 5, ends at 35: 37 and 36 keep it on, 35 clears it, and 41 raises it again.
TEST(MonitorDiff, TemperatureThresholdPerModelAndHysteresis) {
    std::vector<std::string> problems;
    const talvmon::Config config = talvmon::parse_config(
        "temperature_high=50\ntemperature_high.U02=\"40\"\ntemperature_hysteresis=5\n", &problems);
    EXPECT_TRUE(problems.empty());
    State prev = state_of({unit(0xa, 1, {})});
    const int readings[] = {39, 40, 37, 36, 35, 34, 41};
    const bool high[] = {false, true, true, true, false, false, true};
    for (size_t i = 0; i < std::size(readings); ++i) {
        SCOPED_TRACE("reading " + std::to_string(readings[i]));
        // Copying prev carries tempHigh into the new poll, so the hysteresis has a past to work
        // from.
        State now = prev;
        now.enclosures.at(0xa).temperature = readings[i];
        const std::vector<Json> events = talvmon::diff(prev, now, config, true);
        // diff() writes tempHigh into its second argument, so this has to be read after the call.
        EXPECT_EQ(now.enclosures.at(0xa).tempHigh, high[i]);
        // The first reading is compared with a unit whose alarm is off; later ones with the
        // reading before. An event is due just where the two differ, in either direction.
        const bool changed = i > 0 ? high[i] != high[i - 1] : high[i];
        EXPECT_EQ(events.size(), changed ? 1u : 0u);
        prev = now;
    }
}

// A failed fan or a bad port leaves the cabling the same, while a change in disks, chain
// membership, path count or the set of units does not.
TEST(MonitorDiff, SameCablingIgnoresHealthOnly) {
    const State a = state_of({unit(0xa, 1, {1, 2}), unit(0xb, 2, {})});
    struct Case {
        const char *what;
        std::function<void(State &)> change;
        bool same;
    };
    const Case cases[] = {
        {"a fan failed", [](State &s) { s.enclosures.at(0xa).fans[0] = 0; }, true},
        {"a link check failing", [](State &s) { s.enclosures.at(0xa).ports[0].bad = true; }, true},
        {"a disk gone", [](State &s) { s.enclosures.at(0xa).disks[1] = 0; }, false},
        {"a unit left out", [](State &s) { s.enclosures.at(0xb).inChain = false; }, false},
        {"a unit gone", [](State &s) { s.enclosures.erase(0xb); }, false},
        {"a path lost", [](State &s) { s.enclosures.at(0xa).pathCount = 2; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per row keeps one change from leaking into the next comparison.
        State b = a;
        c.change(b);
        EXPECT_EQ(talvmon::same_cabling(a, b), c.same);
    }
}

// A bad line costs just its own setting: hook_timeout=5 after two bad values still takes effect.
TEST(MonitorConfig, BadValuesKeepTheDefaults) {
    std::vector<std::string> problems;
    const talvmon::Config c = talvmon::parse_config(
        "# comment\ninterval=0\ntemperature_high=abc\nhook_timeout=5\nnonsense\ncolour=blue\n", &problems);
    EXPECT_EQ(c.intervalS, 60);
    EXPECT_EQ(c.temperatureHigh, 55);
    EXPECT_EQ(c.hookTimeoutS, 5);
    // The four are the zero interval, the non-numeric temperature, the line without an equals sign
    // and the unknown key. The comment line is not counted.
    EXPECT_EQ(problems.size(), 4u);
}

// The second unit holds the awkward values: id -1, out of the chain, no disks and no temperature.
TEST(MonitorSaved, RoundTripAndRefusals) {
    talvmon::Saved s;
    s.state = state_of({unit(0x500e0ec000020000, 3, {4, 0, 9}), unit(0xb, -1, {})});
    s.state.enclosures.at(0xb).inChain = false;
    s.state.enclosures.at(0xb).temperature.reset();
    s.seq = 41;
    s.refreshFailing = true;
    s.backlog.push_back(Json{{"version", 2}, {"event", "disk-added"}, {"seq", 41}});
    // Going through text and a parser tests what a saved file would hold, and since nlohmann::json
    // sorts its keys, from_json() may not depend on their order.
    const std::optional<talvmon::Saved> back = talvmon::from_json(nlohmann::json::parse(talvmon::to_json(s).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, 41u);
    EXPECT_TRUE(back->refreshFailing);
    ASSERT_EQ(back->state.enclosures.size(), 2u);
    EXPECT_EQ(back->state.enclosures.at(0x500e0ec000020000).disks, (std::vector<int>{4, 0, 9}));
    EXPECT_EQ(back->state.enclosures.at(0x500e0ec000020000).id, 3);
    EXPECT_FALSE(back->state.enclosures.at(0xb).inChain);
    EXPECT_FALSE(back->state.enclosures.at(0xb).temperature);
    ASSERT_EQ(back->backlog.size(), 1u);
    EXPECT_EQ(back->backlog[0]["event"], "disk-added");
    // The right kind alone is not enough, and neither is a seq under another kind. A refusal is an
    // empty optional, not an exception.
    for (const char *bad : {"{}", "[]", "{\"kind\":\"talvsas-monitor-state\"}", "{\"kind\":\"other\",\"seq\":1}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(talvmon::from_json(nlohmann::json::parse(bad)));
    }
}

TEST(MonitorKinds, EveryKindHasItsOwnMessageId) {
    std::set<std::string> ids;
    for (const char *k : talvmon::kKinds) {
        SCOPED_TRACE(k);
        const std::string id = talvmon::message_id_of(k);
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        // insert() reports false for an id already in the set, which is how two kinds sharing one
        // would be caught.
        EXPECT_TRUE(ids.insert(id).second);
    }
    // An unknown kind gives an empty string rather than a null pointer, which could not be turned
    // into a std::string.
    EXPECT_EQ(std::string(talvmon::message_id_of("no-such-event")), "");
}

// The journal entry of an event: the fields the monitor hands to sd_journal_sendv, as they are.
TEST(MonitorJournal, FieldsOfAnEventAboutASlot) {
    const nlohmann::json ev = {{"version", 2},
                               {"time", "2027-01-02T18:00:00.000Z"},
                               {"event", "disk-removed"},
                               {"seq", 7},
                               {"unique", "0x500e0ec000020000"},
                               {"name", "U02-1"},
                               {"id", 1},
                               {"slot", 5},
                               {"disk", "sas12"}};
    const std::vector<std::string> fields = talvmon::journal_fields(ev);
    // The vector is compared whole, so the order of the fields counts too. MESSAGE is put together
    // from the event, name, slot and disk.
    const std::vector<std::string> expected = {
        "MESSAGE=disk-removed U02-1 slot 5 sas12",
        std::string("MESSAGE_ID=") + talvmon::message_id_of("disk-removed"),
        "PRIORITY=" + std::to_string(LOG_WARNING),
        "TALVSAS_EVENT=disk-removed",
        "TALVSAS_ENCLOSURE=0x500e0ec000020000",
        "TALVSAS_SLOT=5",
        "TALVSAS_JSON=" + ev.dump(),
    };
    EXPECT_EQ(fields, expected);
}

// These events have no name, slot or disk, so MESSAGE shrinks to the kind, while TALVSAS_SLOT is
// still sent with an empty value and the count stays at seven.
TEST(MonitorJournal, EveryKindHasItsMessageIdAndPriorityAndNoSlotStaysEmpty) {
    for (const char *k : talvmon::kKinds) {
        SCOPED_TRACE(k);
        const nlohmann::json ev = {{"version", 2}, {"event", k}, {"seq", 1}, {"unique", "0x500e0ec000020000"}};
        const std::vector<std::string> fields = talvmon::journal_fields(ev);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], std::string("MESSAGE=") + k);
        EXPECT_EQ(fields[1], std::string("MESSAGE_ID=") + talvmon::message_id_of(k));
        EXPECT_EQ(fields[1].size(), std::string("MESSAGE_ID=").size() + 32);
        EXPECT_EQ(fields[2], "PRIORITY=" + std::to_string(talvmon::priority_of(k)));
        // Syslog priorities fall as severity rises, so this allows notice and anything more
        // severe, but not info or debug.
        EXPECT_LE(talvmon::priority_of(k), LOG_NOTICE) << "every event is worth keeping";
        EXPECT_EQ(fields[3], std::string("TALVSAS_EVENT=") + k);
        EXPECT_EQ(fields[4], "TALVSAS_ENCLOSURE=0x500e0ec000020000");
        EXPECT_EQ(fields[5], "TALVSAS_SLOT=");
        EXPECT_EQ(fields[6], "TALVSAS_JSON=" + ev.dump());
    }
    // Failures of the monitor itself concern no enclosure.
    const std::vector<std::string> failed = talvmon::journal_fields({{"event", "refresh-failed"}, {"retryInS", 15}});
    // An event without a unique keeps the field in its place with an empty value, so the positions
    // do not shift.
    EXPECT_EQ(failed[4], "TALVSAS_ENCLOSURE=");
    EXPECT_EQ(failed[2], "PRIORITY=" + std::to_string(LOG_ERR));
}

}  // namespace
