// talvsas index: the record as a person and a script read it, and removal by expander name.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "state_paths.h"
#include "talvtest.h"

namespace {

constexpr const char kCache[] = TALV_PATH_INDEX_RECORD_CACHE;
constexpr const char kPersistent[] = TALV_PATH_INDEX_RECORD;

const char kRecord[] =
    "[Faulty_Section]\nfaulty_map=02120\n\n"
    "[500143801f2a3b3f]\nenclosure_index=1\nprimary_enclosure_name=expander-6:0\nsecondary_enclosure_name=expander-7:"
    "0\n\n"
    "[500143802c4d5e7f]\nenclosure_index=3\nprimary_enclosure_name=expander-6:2\n";

using talvtest::ProgramResult;

class IndexCliTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run"));
        talvtest::make_dirs(path("/var/lib"));
        // A maximum of 4 goes with a map of five digits, position 0 plus indexes 1 to 4.
        write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"4\"\n");
    }
};

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The words of the first output line that starts with `first`.
std::vector<std::string> row(const std::string &text, const std::string &first) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        // The whole first word has to match; a longer word that merely begins with `first` is
        // passed over.
        if (!w.empty() && w[0] == first) return w;
    }
    return {};
}

TEST_F(IndexCliTest, ShowListsSectionsAndTheFaultyMap) {
    write_file(kCache, kRecord);
    ProgramResult r = run_talvsas({"index"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(row(r.out, "500143801f2a3b3f"),
              (std::vector<std::string>{"500143801f2a3b3f", "1", "expander-6:0", "expander-7:0"}));
    EXPECT_EQ(row(r.out, "500143802c4d5e7f"), (std::vector<std::string>{"500143802c4d5e7f", "3", "expander-6:2", "-"}));
    EXPECT_EQ(row(r.out, "INDEX"), (std::vector<std::string>{"INDEX", "1", "2", "3", "4"}));
    EXPECT_EQ(row(r.out, "STATE"), (std::vector<std::string>{"STATE", "2", "1", "2", "0"}));

    r = run_talvsas({"--json", "index", "show"});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["faultyMap"], nlohmann::json::array({2, 1, 2, 0})) << "index 1 to 4: taken, vacated, taken, free";
    EXPECT_EQ(j["maxEnclosureCount"], 4);
    ASSERT_EQ(j["enclosures"].size(), 2u);
    EXPECT_EQ(j["enclosures"][0]["unique"], "0x500143801f2a3b3f");
    EXPECT_EQ(j["enclosures"][0]["index"], 1);
    EXPECT_EQ(j["enclosures"][0]["secondary"], "expander-7:0");
    EXPECT_EQ(j["enclosures"][1]["index"], 3);
    EXPECT_TRUE(j["enclosures"][1]["secondary"].is_null());
}

TEST_F(IndexCliTest, ShowWithoutRecord) {
    ProgramResult r = run_talvsas({"index"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("no enclosure index record"), std::string::npos) << r.out;
    r = run_talvsas({"--json", "index"});
    ASSERT_EQ(r.status, 0);
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["record"], false);
    EXPECT_TRUE(j["faultyMap"].is_null());
}

TEST_F(IndexCliTest, RemoveByExpanderName) {
    struct Case {
        const char *desc;
        std::vector<std::string> args;
        int status;
        std::vector<int> map;  // faulty map of the working copy afterwards, index 1 first
    };
    const Case cases[] = {
        {"one of two names", {"index", "remove", "expander-7:0"}, 0, {2, 1, 2, 0}},
        {"the last name: a hole while index 3 stays taken", {"index", "remove", "expander-6:0"}, 0, {1, 1, 2, 0}},
        {"a name not in the record", {"index", "remove", "expander-9:9"}, 1, {1, 1, 2, 0}},
        {"no name", {"index", "remove"}, 2, {1, 1, 2, 0}},
    };
    write_file(kCache, kRecord);
    write_file(kPersistent, kRecord);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        ProgramResult r = run_talvsas(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        ProgramResult shown = run_talvsas({"--json", "index"});
        ASSERT_EQ(shown.status, 0);
        EXPECT_EQ(nlohmann::json::parse(shown.out)["faultyMap"], nlohmann::json(c.map));
    }
    // A name the record does not hold, with a record and without one: said so, exit 1.
    for (bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with a record" : "without a record");
        if (!withRecord) {
            ASSERT_EQ(unlink(path(kCache).c_str()), 0);
        }
        ProgramResult r = run_talvsas({"index", "remove", "expander-99:99"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, withRecord ? "talvsas: expander-99:99 is not in the enclosure index record\n"
                                    : "talvsas: there is no enclosure index record: nothing to remove\n");
        r = run_talvsas({"--json", "index", "remove", "expander-99:99"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(nlohmann::json::parse(r.out)["done"], false) << r.out;
    }
}

// A removal the persistent copy cannot take says that nothing changed; the retry once the folder
// is back finishes the job.
TEST_F(IndexCliTest, RemovalUnderAMissingPersistentFolderIsRetried) {
    write_file(kCache, kRecord);
    write_file(kPersistent, kRecord);
    const std::string folder = path("/var/lib/talvsas");
    ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
    // With a plain file where the folder belongs, no file can be opened or created below that
    // path.
    write_file("/var/lib/talvsas", "a plain file\n");
    // expander-6:2 is the only name of its section, expander-7:0 one of two, so both dropping a
    // section and shortening one are tried.
    for (const char *name : {"expander-6:2", "expander-7:0"}) {
        SCOPED_TRACE(name);
        ProgramResult r = run_talvsas({"index", "remove", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("talvsas: cannot remove ") + name +
                             " from the enclosure index record; the record is unchanged (-v shows the log)\n");
        EXPECT_EQ(read_file(kCache), kRecord);
    }
    // The plain file has to go first, because rename() cannot put a directory over a
    // non-directory.
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
    ProgramResult r = run_talvsas({"index", "remove", "expander-6:2"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *copy : {kCache, kPersistent}) {
        SCOPED_TRACE(copy);
        const std::string text = read_file(copy);
        EXPECT_EQ(text.find("500143802c4d5e7f"), std::string::npos) << text;
        // With index 3 gone nothing above index 1 is taken, so the hole at 2 ends as well: 02120
        // becomes 02000.
        EXPECT_NE(text.find("faulty_map=02000"), std::string::npos) << text;
    }
}

// A working copy that does not parse is reported, never shown as an empty record.
TEST_F(IndexCliTest, ShowOfAWorkingCopyThatDoesNotParse) {
    write_file(kPersistent, kRecord);
    for (const std::string &junk : {std::string("garbage\n"), std::string(kRecord) + "garbage\n"}) {
        SCOPED_TRACE(junk);
        write_file(kCache, junk);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"index"}, std::vector<std::string>{"--json", "index"}}) {
            ProgramResult r = run_talvsas(args);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_EQ(r.err.rfind(std::string("talvsas: cannot read ") + kCache, 0), 0u) << r.err;
            // Under --json the failure is a document of its own: the error line's text.
            if (args.size() == 1) {
                EXPECT_EQ(r.out, "");
            } else {
                nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
                EXPECT_EQ("talvsas: " + j["error"].get<std::string>() + " (-v shows the log)\n", r.err) << r.out;
            }
        }
    }
}

// A configured maximum beyond the int range is held at the limit: the map cannot be read, and
// nothing is sized from the maximum.
TEST_F(IndexCliTest, ShowWithAMaximumBeyondTheIntRange) {
    write_file(kCache, kRecord);
    write_file(kPersistent, kRecord);
    write_file("/etc.defaults/talvinfo.conf", "sas_enclosure_max=\"99999999999\"\n");
    ProgramResult r = run_talvsas({"index"});
    // Status 1, not 2: only the map is unreadable, and the sections are still listed.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("faulty map: unreadable"), std::string::npos) << r.out;
    EXPECT_EQ(row(r.out, "500143802c4d5e7f"), (std::vector<std::string>{"500143802c4d5e7f", "3", "expander-6:2", "-"}));
}

}  // namespace
