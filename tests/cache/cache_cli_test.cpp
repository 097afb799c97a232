// The CLI of the list cache: cache, snapshot, record-check, boot, and talvsas-sim reboot on the
// example appliances.
#include <string>

#include <nlohmann/json.hpp>

#include "appliances.h"
#include "state_paths.h"
#include "talvtest.h"

namespace {

using talvtest::ProgramResult;

// Each test builds an appliance below root() and then runs talvsas and talvsas-sim as programs, so
// what one step passes to the next is the state they leave in files there. The checks use exit
// status, printed text and those files.
class CacheCliTest : public talvtest::RootedTest {
protected:
    // A failed ASSERT here returns from this helper alone. The calling test still goes on to its
    // next line, with the failure recorded.
    void build(const std::string &example) {
        ProgramResult r =
            talvtest::run_program("talvsas-sim", {"build", talvtest::example_path(example), root(), "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // With boot false the simulated reboot gets --no-boot. Nothing is asserted here, so that
    // callers can judge the status and the text themselves.
    ProgramResult reboot(bool boot = true) {
        std::vector<std::string> args = {"reboot", root()};
        if (!boot) args.push_back("--no-boot");
        return talvtest::run_program("talvsas-sim", args);
    }
    // The "index" of every enclosure of `talvsas --json list` (null for the head), by unique.
    std::map<std::string, nlohmann::json> indexes() {
        ProgramResult r = run_talvsas({"--json", "list"});
        std::map<std::string, nlohmann::json> out;
        // A failed listing gives an empty map, so a caller has to check the size before it
        // compares two results.
        if (r.status != 0) return out;
        nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        // The index is kept as a JSON value, so the head's null and the numbers of the other
        // enclosures fit one map and compare directly.
        for (const auto &e : j["enclosures"]) out[e["unique"].get<std::string>()] = e["index"];
        return out;
    }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
    // The table of a list output: its lines up to the first line that is not part of it.
    static std::string table_of(const std::string &out, const std::string &from) {
        size_t at = out.find(from);
        if (at == std::string::npos) return "";
        std::string rest = out.substr(at);
        // The newline belongs to the searched text, so the marker counts only at the start of a
        // line. The cut at end + 1 keeps the last row's newline: "POS\nrow\nwalk stopped" gives
        // "POS\nrow\n".
        size_t end = rest.find("\nwalk stopped");
        return end == std::string::npos ? rest : rest.substr(0, end + 1);
    }
};

TEST_F(CacheCliTest, ListRebootListOnTheMultipathExample) {
    build("u08-multipath.json");
    const auto before = indexes();
    // Two failed listings would both be empty and compare equal in the last check, so the count of
    // three is settled first.
    ASSERT_EQ(before.size(), 3u) << run_talvsas({"list"}).err;
    ProgramResult pub = run_talvsas({"cache", "update"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    EXPECT_TRUE(has(pub.out, "published /run/talvsas/.encList (")) << pub.out;
    EXPECT_TRUE(has(pub.out, "persistent copy /var/lib/talvsas/.encList")) << pub.out;

    ProgramResult r = reboot();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "volatile state emptied, start-up sequence:\n")) << r.out;
    EXPECT_TRUE(has(r.out, "record check: index record restored, the cabling is unchanged")) << r.out;
    EXPECT_TRUE(has(r.out, "enclosure IDs: mapping rebuilt\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list cache: published /run/talvsas/.encList (")) << r.out;
    // This listing runs after the emptied state has been rebuilt by the start-up sequence, so
    // equal maps mean the restored record was used.
    EXPECT_EQ(indexes(), before) << "every index kept";
}

TEST_F(CacheCliTest, ABareRebootShowsWhatTheStartUpSequenceMends) {
    build("u08-multipath.json");
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    ASSERT_EQ(run_talvsas({"cache", "update"}).status, 0);
    // With --no-boot the volatile state is gone and nothing has rebuilt it, which is the state the
    // listing below fails in.
    ProgramResult r = reboot(false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "start-up sequence not run")) << r.out;
    // The persistent copy of the index record alone cannot be written coherently: ordering fails.
    EXPECT_EQ(run_talvsas({"list"}).status, 2);
    // Running the start-up sequence by hand is the one step between the listing that exits with 2
    // and the one that succeeds at the end.
    ProgramResult boot = run_talvsas({"--json", "boot"});
    EXPECT_EQ(boot.status, 0) << boot.err;
    nlohmann::json j = nlohmann::json::parse(boot.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << boot.out;
    EXPECT_EQ(j["done"], true);
    // The record check has to come first: the later steps need an ordering, and that depends on
    // the restored index record.
    EXPECT_EQ(j["steps"][0]["step"], "recordCheck");
    EXPECT_EQ(j["steps"][0]["outcome"], "restored");
    EXPECT_EQ(run_talvsas({"list"}).status, 0);
}

TEST_F(CacheCliTest, RecordCheckSaysWhatBecameOfTheRecord) {
    build("u08-multipath.json");
    // Listed but never published: no saved topology.
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    ProgramResult r = run_talvsas({"record-check"});
    // Having nothing saved is a normal outcome with status 0, unlike the damaged list further
    // down, which gives 1.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "record check: index record forgotten, nothing was saved (no published list or no persistent "
              "record): indexes are given out afresh\n");

    // Published, then a cable moved.
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    // The check above forgot the record, so the listing before this line gives out indexes again
    // and this publication then has a record to go with the list.
    ASSERT_EQ(run_talvsas({"cache", "update"}).status, 0);
    talvsim::Topology t = talvtest::load_example("u08-multipath.json");
    t.cables.pop_back();
    // The appliance is rebuilt in the same root with one cable fewer. The saved list still
    // describes the earlier cabling, which is what the check compares against.
    talvtest::build_appliance(t, root());
    r = run_talvsas({"--json", "record-check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false)["outcome"], "cablingChanged") << r.out;

    // Published, then the saved list damaged: forgotten after a failure, loudly.
    talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
    ASSERT_EQ(run_talvsas({"list"}).status, 0);
    ASSERT_EQ(run_talvsas({"cache", "update"}).status, 0);
    std::string saved = read_file(TALV_PATH_SAVED_LIST);
    // Offset 44 lies 20 bytes into the record that follows a 24-byte header. Flipping 0x40 turns a
    // low byte of 8 into 72, while the trailer at the end of the file stays intact, so the damage
    // has to be found in the block itself.
    saved[24 + 20] ^= 0x40;  // the first record's disk count no longer fits its block
    write_file(TALV_PATH_SAVED_LIST, saved);
    r = run_talvsas({"record-check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "record check: index record FORGOTTEN AFTER A FAILURE")) << r.out;
    EXPECT_TRUE(has(r.err, "talvsas: the link record check failed and forgot the enclosure index record")) << r.err;
    // A record that could not be verified must not survive, or old indexes would be used with
    // unknown cabling.
    EXPECT_EQ(read_file(TALV_PATH_INDEX_RECORD), "");
}

TEST_F(CacheCliTest, CacheShowSaysWhereTheListCameFrom) {
    build("faults/u15-single-upstream.json");
    const std::string listed = run_talvsas({"list"}).out;
    ProgramResult first = run_talvsas({"cache", "show"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has(first.out, "source: /run/talvsas/.encList (published on demand, there was none)\n")) << first.out;
    // The table is cut at "\nwalk stopped". Appending that text to the output of cache show, which
    // ends in a newline, gives both sides the same cut, so that the tables alone are compared.
    EXPECT_EQ(table_of(first.out + "walk stopped", "POS"), table_of(listed, "POS")) << "shown as list shows it";
    // The first call left a published file, so the second reads it and the remark about publishing
    // on demand is gone.
    ProgramResult again = run_talvsas({"cache", "show"});
    EXPECT_TRUE(has(again.out, "source: /run/talvsas/.encList\n")) << again.out;

    std::string file = read_file(TALV_PATH_LIST_CACHE);
    // The last byte belongs to the 32-byte trailer. Changing it makes the layout differ, and the
    // reader then enumerates instead of using the file.
    file.back() ^= 1;
    write_file(TALV_PATH_LIST_CACHE, file);
    ProgramResult stale = run_talvsas({"--json", "cache", "show"});
    ASSERT_EQ(stale.status, 0) << stale.err;
    nlohmann::json j = nlohmann::json::parse(stale.out, nullptr, false);
    EXPECT_EQ(j["source"], "enumeration") << stale.out;
    EXPECT_EQ(j["enclosures"].size(), 4u);
    EXPECT_EQ(read_file(TALV_PATH_LIST_CACHE), file) << "the reader changed the stale file";
}

TEST_F(CacheCliTest, SnapshotNowRequestAndShow) {
    build("faults/u15-single-upstream.json");
    // Showing a snapshot does not create one: before the first refresh the command exits with 2.
    ProgramResult none = run_talvsas({"snapshot", "show"});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(has(none.err, "no snapshot yet")) << none.err;
    ProgramResult now = run_talvsas({"snapshot", "now"});
    EXPECT_EQ(now.status, 0) << now.err;
    EXPECT_TRUE(has(now.out, "snapshot refreshed: /run/talvsas/.encSnapShot (")) << now.out;
    ProgramResult req = run_talvsas({"--json", "snapshot", "request"});
    EXPECT_EQ(req.status, 0) << req.err;
    EXPECT_EQ(nlohmann::json::parse(req.out, nullptr, false)["refreshed"], true) << req.out;
    EXPECT_EQ(nlohmann::json::parse(req.out, nullptr, false)["done"], true) << req.out;
    ProgramResult show = run_talvsas({"snapshot", "show"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(has(show.out, "source: /run/talvsas/.encSnapShot\n")) << show.out;
}

TEST_F(CacheCliTest, BootReportsEveryStepAndFailsWhenOneFails) {
    talvsim::Topology t = talvtest::load_example("faults/u15-single-upstream.json");
    t.appliance.enclosure_max = -1;  // the ordering fails: no IDs, no cache
    talvtest::build_appliance(t, root());
    ProgramResult r = run_talvsas({"boot"});
    EXPECT_EQ(r.status, 2);
    // The record check succeeds on its own here, and the list cache is still reported after the ID
    // step has failed, so one failure does not end the sequence.
    EXPECT_TRUE(has(r.out, "record check: index record forgotten, nothing was saved")) << r.out;
    EXPECT_TRUE(has(r.out, "enclosure IDs: FAILED, the previous mapping stays\n")) << r.out;
    EXPECT_TRUE(has(r.out, "list cache: FAILED, the previous list stays\n")) << r.out;
    // The error line names the failed steps in the order they ran and leaves out the record check.
    EXPECT_TRUE(has(r.err, "talvsas: boot step failed: enclosure IDs list cache")) << r.err;
}

}  // namespace
