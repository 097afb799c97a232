// --no-headings and -o COLUMNS: the columns asked for, in the order asked, on every table a verb
// prints; an unknown column is an error that lists the columns there are.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

class TableOptions : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::build_appliance(talvtest::load_example("u08-multipath.json"), root());
    }
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // A disk of `disk all` seen over two paths (its document has a table of paths), or "".
    std::string multipath_disk() {
        nlohmann::json all = nlohmann::json::parse(run_talvsas({"--json", "disk", "all"}).out, nullptr, false);
        for (const auto &d : all.is_object() ? all["disks"] : nlohmann::json::array()) {
            nlohmann::json doc =
                nlohmann::json::parse(run_talvsas({"--json", "disk", d["device"]}).out, nullptr, false);
            if (doc.is_object() && doc["paths"].size() > 1) return d["device"];
        }
        return "";
    }
};

TEST_F(TableOptions, ColumnsInTheAskedOrderWithoutHeadings) {
    nlohmann::json chain = nlohmann::json::parse(run_talvsas({"--json", "list"}).out, nullptr, false);
    ASSERT_TRUE(chain.is_object());
    std::vector<std::string> uniques, models;
    for (const auto &e : chain["enclosures"]) {
        uniques.push_back(e["unique"]);
        models.push_back(e["model"]);
    }
    ASSERT_EQ(uniques.size(), 3u);

    // One address a line and nothing else: the legend, walk and verdict lines go to stderr.
    talvtest::ProgramResult r = run_talvsas({"list", "--no-headings", "-o", "unique"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    EXPECT_EQ(got, uniques) << r.out;
    EXPECT_NE(r.err.find("verdict: ok"), std::string::npos) << r.err;

    // Headings named in any case, "-" for a blank; the order is the one asked.
    r = run_talvsas({"-o", "Model,UNIQUE", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    got = lines(r.out);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].substr(0, 5), "MODEL");
    for (size_t i = 0; i < 3; ++i) {
        std::istringstream row(got[i + 1]);
        std::string model, unique, rest;
        row >> model >> unique;
        EXPECT_EQ(model, models[i]);
        EXPECT_EQ(unique, uniques[i]);
        EXPECT_FALSE(row >> rest) << got[i + 1];
    }
    r = run_talvsas({"hosts", "-o", "sas-address", "--no-headings"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &line : lines(r.out)) EXPECT_EQ(line.rfind("0x", 0), 0u) << line;
}

TEST_F(TableOptions, SeveralTablesAndUnknownColumns) {
    // status prints an item table, a fan table and a supply table: only the fan table has RPM.
    talvtest::ProgramResult r = run_talvsas({"status", "0x500e0ec000020000", "-o", "fan,rpm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("temperature"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAN  RPM"), std::string::npos) << r.out;

    r = run_talvsas({"list", "-o", "unique,colour"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "talvsas: no such column: colour (columns of list: "
              "pos,model,unique,index,id,chain,disks,ports,model-id,internal,slots)\n");
}

// The rules on every verb: -o is checked before the verb runs (an unknown column, or -o on a verb
// that prints no table, is exit 2 with nothing on stdout and nothing done); -o COL prints that
// column under its heading; --no-headings prints the rows alone.
TEST_F(TableOptions, TheRulesHoldOnEveryVerb) {
    const std::string unit = "0x500e0ec000020000";
    ASSERT_EQ(run_talvsas({"ids", "update"}).status, 0);
    ASSERT_EQ(run_talvsas({"snapshot", "now"}).status, 0);
    nlohmann::json all = nlohmann::json::parse(run_talvsas({"--json", "disk", "all"}).out, nullptr, false);
    ASSERT_TRUE(all.is_object() && !all["disks"].empty());
    const std::string disk = all["disks"][0]["device"];

    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *column;  // a column of its table; nullptr: the verb prints no table
    };
    const std::vector<Case> cases = {
        {"catalogue models", {"catalogue"}, "name"},
        {"catalogue expanders", {"catalogue", "expanders"}, "phys"},
        {"catalogue hosts", {"catalogue", "hosts"}, "board"},
        {"hosts", {"hosts"}, "host"},
        {"expanders", {"expanders"}, "sas-address"},
        {"list", {"list"}, "unique"},
        {"cache show", {"cache", "show"}, "unique"},
        {"snapshot show", {"snapshot", "show"}, "model"},
        {"check links", {"check", "links"}, "links"},
        {"check firmware", {"check", "firmware"}, "current"},
        {"check hba-firmware", {"check", "hba-firmware"}, "host"},
        {"index", {"index"}, "section"},
        {"ids", {"ids"}, "device-node"},
        {"disk DEV", {"disk", disk}, "value"},
        {"disk all", {"disk", "all"}, "device"},
        {"status", {"status", unit}, "item"},
        {"heartbeat", {"heartbeat", unit}, "value"},
        {"sn", {"sn"}, "chassis-sn"},
        {"topology", {"topology"}, "to-port"},
        {"enum", {"enum"}, nullptr},
        {"boot", {"boot"}, nullptr},
        {"record-check", {"record-check"}, nullptr},
        {"cache update", {"cache", "update"}, nullptr},
        {"snapshot now", {"snapshot", "now"}, nullptr},
        {"metrics", {"metrics"}, nullptr},
        {"topology --dot", {"topology", "--dot"}, nullptr},
        {"check hosts", {"check", "hosts"}, nullptr},
        {"ac-recover-block", {"ac-recover-block"}, nullptr},
        {"heartbeat send", {"heartbeat", unit, "send"}, nullptr},
        {"heartbeat timer", {"heartbeat", unit, "timer", "30"}, nullptr},
        {"led", {"led", unit, "1", "off"}, nullptr},
        {"fan", {"fan", unit, "speed", "2"}, nullptr},
        {"power all", {"power", "all", "on"}, nullptr},
        {"power-off", {"power-off", unit, "--yes"}, nullptr},
    };
    auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = read_file("/dev/sg1") + read_file("/run/talvsas/.encList");
        // A verb without a table refuses any column (topology --dot one its table has).
        talvtest::ProgramResult r = run_talvsas(with(c.args, {"-o", c.column != nullptr ? "nosuch" : "from"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string why = c.column != nullptr ? "talvsas: no such column: nosuch (columns of "
                                : c.what == std::string("topology --dot")
                                    ? "talvsas: --dot prints a Graphviz graph: -o does not apply\n"
                                : c.what == std::string("power all")
                                    ? "talvsas: power prints no table: -o does not apply\n"
                                    : "talvsas: " + std::string(c.what) + " prints no table: -o does not apply\n";
        EXPECT_EQ(r.err.substr(0, why.size()), why);
        EXPECT_EQ(read_file("/dev/sg1") + read_file("/run/talvsas/.encList"), before) << "nothing done";
        if (c.column == nullptr) continue;

        talvtest::ProgramResult plain = run_talvsas(c.args);
        ASSERT_LT(plain.status, 2) << plain.err;
        r = run_talvsas(with(c.args, {"-o", c.column}));
        EXPECT_EQ(r.status, plain.status) << r.err;
        std::vector<std::string> shown = lines(r.out);
        ASSERT_GE(shown.size(), 2u) << r.out;
        std::string heading;
        for (char ch : std::string(c.column)) heading += ch == '-' ? ' ' : static_cast<char>(toupper(ch));
        EXPECT_EQ(shown[0], heading) << "the column alone, under its heading";

        r = run_talvsas(with(c.args, {"--no-headings", "-o", c.column}));
        EXPECT_EQ(r.status, plain.status) << r.err;
        std::vector<std::string> rows = lines(r.out);
        EXPECT_EQ(rows.size(), shown.size() - 1) << r.out;
        for (const std::string &row : rows) {
            EXPECT_NE(row, heading);
            EXPECT_FALSE(row.empty()) << "no blank separators";
        }

        // --no-headings alone: the rows of the tables, none of the heading lines.
        r = run_talvsas(with(c.args, {"--no-headings"}));
        EXPECT_EQ(r.status, plain.status) << r.err;
        const std::string first = lines(plain.out).empty() ? "" : lines(plain.out)[0];
        for (const std::string &row : lines(r.out)) {
            EXPECT_NE(row, first);
            EXPECT_FALSE(row.empty()) << "no blank separators";
        }
    }
}

// -o +COL adds a column to the table's; --json -o leaves in each row object the keys of the
// columns named, in the order named, and names them in "columns". A verb of several tables does
// the same with each table that has a column named, and leaves the others out.
TEST_F(TableOptions, AddedColumnsAndJsonRowsOfTheColumnsNamed) {
    const std::string unit = "0x500e0ec000020000";
    ASSERT_EQ(run_talvsas({"ids", "update"}).status, 0);
    ASSERT_EQ(run_talvsas({"snapshot", "now"}).status, 0);
    ASSERT_EQ(run_talvsas({"cache", "update"}).status, 0);
    const std::string disk = multipath_disk();
    ASSERT_FALSE(disk.empty()) << "u08 has disks on two paths";

    // The row objects of one table of the document: under its key, each with these keys (none
    // listed: those of "columns").
    struct Rows {
        const char *array;
        std::vector<std::string> keys = {};
    };
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *added;                 // a column the tables leave out, for +; nullptr: none
        const char *chosen;                // -o for --json
        std::vector<std::string> columns;  // the keys that leaves in the row objects
        std::vector<Rows> rows;            // the arrays of row objects
        std::vector<std::string> absent;   // members of the document without -o that -o leaves out
    };
    const std::vector<Case> cases = {
        {"list", {"list"}, "slots", "unique,pos", {"unique", "position"}, {{"enclosures"}}, {}},
        {"cache show", {"cache", "show"}, "internal", "id,unique", {"id", "unique"}, {{"enclosures"}}, {}},
        {"snapshot show", {"snapshot", "show"}, "model-id", "ports", {"ports"}, {{"enclosures"}}, {}},
        {"hosts", {"hosts"}, nullptr, "sas-address,host", {"sasAddress", "name"}, {{"hosts"}}, {}},
        {"expanders", {"expanders"}, nullptr, "ses-node,expander", {"devNode", "name"}, {{"expanders"}}, {}},
        {"check links", {"check", "links"}, "ports", "bad-ports,unique", {"badPorts", "unique"}, {{"enclosures"}}, {}},
        {"check hba-firmware",
         {"check", "hba-firmware"},
         nullptr,
         "current,host",
         {"current", "name"},
         {{"hosts"}},
         {}},
        {"topology", {"topology"}, nullptr, "to-port,from", {"toPort", "from"}, {{"cables"}}, {}},
        {"index show", {"index", "show"}, nullptr, "primary,section", {"primary", "unique"}, {{"enclosures"}}, {}},
        {"ids", {"ids"}, nullptr, "enclosure-id", {"id"}, {{"entries"}}, {}},
        {"disk all", {"disk", "all"}, "cache", "unique,device", {"unique", "device"}, {{"disks"}}, {}},
        {"sn", {"sn"}, nullptr, "module-sn", {"moduleSn"}, {{"enclosures"}}, {}},
        {"catalogue", {"catalogue"}, nullptr, "power-off,id", {"powerOffSupported", "modelId"}, {{"models"}}, {}},
        {"catalogue expanders",
         {"catalogue", "expanders"},
         "port-types",
         "cache",
         {"cacheSlotCount"},
         {{"expanders"}},
         {}},
        {"catalogue hosts", {"catalogue", "hosts"}, nullptr, "model", {"modelId"}, {{"hosts"}}, {}},
        // Several tables: each shows the columns named that it has.
        {"status",
         {"status", unit},
         "status-raw",
         "rpm,item",
         {"rpm", "item"},
         {{"items", {"item"}}, {"fans", {"rpm"}}},
         {"temperature", "boardLocation", "supplies"}},
        {"status: a heading of two tables",
         {"status", unit},
         nullptr,
         "status",
         {"status", "statusRaw"},
         {{"fans", {"status"}}, {"supplies", {"statusRaw"}}},
         {"temperature", "partnerModuleRaw"}},
        {"heartbeat", {"heartbeat", unit}, nullptr, "value", {"value"}, {{"items"}}, {"heartbeat", "timer"}},
        {"disk DEV",
         {"disk", disk},
         nullptr,
         "host,value",
         {"host", "value"},
         {{"items", {"value"}}, {"paths", {"host"}}},
         {"unique", "slot", "enclosureName"}},
        {"disk DEV: its paths alone", {"disk", disk}, nullptr, "priority", {"priority"}, {{"paths"}}, {"host"}},
        {"check firmware",
         {"check", "firmware"},
         nullptr,
         "current,expander",
         {"current", "name"},
         {{"expanders"}},
         {"enclosures"}},
    };
    auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult plain = run_talvsas(c.args);
        ASSERT_LT(plain.status, 2) << plain.err;
        const std::vector<std::string> table = lines(plain.out);
        if (c.added != nullptr && c.rows.size() == 1) {
            talvtest::ProgramResult r = run_talvsas(with(c.args, {"-o", std::string("+") + c.added}));
            EXPECT_EQ(r.status, plain.status) << r.err;
            std::vector<std::string> shown = lines(r.out);
            ASSERT_FALSE(shown.empty());
            std::string heading;
            for (char ch : std::string(c.added)) heading += ch == '-' ? ' ' : static_cast<char>(toupper(ch));
            // The table's headings as they were (below any caption), then the one added.
            const std::string first = shown[0].substr(0, shown[0].find(' '));
            std::string headings;
            for (const std::string &line : table) {
                if (headings.empty() && line.rfind(first + " ", 0) == 0) headings = line;
            }
            std::istringstream before(headings), after(shown[0]);
            std::vector<std::string> was, is;
            for (std::string w; before >> w;) was.push_back(w);
            for (std::string w; after >> w;) is.push_back(w);
            std::istringstream added(heading);
            for (std::string w; added >> w;) was.push_back(w);
            EXPECT_EQ(is, was) << shown[0];
        }
        talvtest::ProgramResult r = run_talvsas(with(c.args, {"--json", "-o", c.chosen}));
        EXPECT_EQ(r.status, plain.status) << r.err;
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc["columns"], nlohmann::ordered_json(c.columns));
        nlohmann::ordered_json full =
            nlohmann::ordered_json::parse(run_talvsas(with(c.args, {"--json"})).out, nullptr, false);
        ASSERT_TRUE(full.is_object());
        EXPECT_FALSE(full.contains("columns"));
        for (const Rows &t : c.rows) {
            SCOPED_TRACE(t.array);
            const std::vector<std::string> &want = t.keys.empty() ? c.columns : t.keys;
            ASSERT_TRUE(doc[t.array].is_array() && !doc[t.array].empty()) << r.out;
            for (const auto &row : doc[t.array]) {
                std::vector<std::string> keys;
                for (const auto &[key, value] : row.items()) keys.push_back(key);
                EXPECT_EQ(keys, want) << row.dump();
            }
            // Without -o the full row objects, and no "columns" (an item table's items are members
            // of the document of their own).
            if (t.array == std::string("items")) {
                EXPECT_FALSE(full.contains("items"));
            } else if (full.contains(t.array)) {
                ASSERT_TRUE(full[t.array].is_array() && !full[t.array].empty());
                EXPECT_GT(full[t.array][0].size(), want.size());
            }
        }
        // One row object a row of the table (a verb of one table: the lines --no-headings leaves).
        if (c.rows.size() == 1) {
            const talvtest::ProgramResult text = run_talvsas(with(c.args, {"--no-headings", "-o", c.chosen}));
            EXPECT_EQ(doc[c.rows[0].array].size(), lines(text.out).size()) << text.out;
        }
        for (const std::string &key : c.absent) {
            EXPECT_TRUE(full.contains(key)) << key;
            EXPECT_FALSE(doc.contains(key)) << key << " left out under -o";
        }
    }
}

// The tables of a verb of several: under -o each shows the columns named that it has (its own
// and those for +COL), in the order named; one with none of them is left out. The headings of
// the tables printed, in order, are the lines that --no-headings leaves out.
TEST_F(TableOptions, SeveralTablesShowTheColumnsTheyHave) {
    const std::string unit = "0x500e0ec000020000";
    const std::string disk = multipath_disk();
    ASSERT_FALSE(disk.empty()) << "u08 has disks on two paths";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> headings;  // the heading lines printed, words joined by one blank
    };
    const std::vector<Case> cases = {
        {"status: the fan and supply tables have STATUS", {"status", unit, "-o", "status"}, {"STATUS", "STATUS"}},
        {"status: in the order named", {"status", unit, "-o", "status,fan,value"}, {"VALUE", "STATUS FAN", "STATUS"}},
        {"status: +COL adds to the table that has it",
         {"status", unit, "-o", "+status-raw"},
         {"ITEM VALUE", "FAN SPEED RPM STATUS STATUS RAW", "SUPPLY STATUS"}},
        {"status: +COL of a shown column",
         {"status", unit, "-o", "+rpm"},
         {"ITEM VALUE", "FAN SPEED RPM STATUS", "SUPPLY STATUS"}},
        {"status of the head: no fan table to show", {"status", "0x500605b000b10000", "-o", "fan"}, {}},
        {"heartbeat", {"heartbeat", unit, "-o", "value,item"}, {"VALUE ITEM"}},
        {"disk DEV: each table", {"disk", disk, "-o", "host,value"}, {"VALUE", "HOST"}},
        {"disk DEV: the paths alone", {"disk", disk, "-o", "priority,path"}, {"PRIORITY PATH"}},
        {"disk DEV: +COL", {"disk", disk, "-o", "+host"}, {"ITEM VALUE", "PATH HOST EXPANDER PRIORITY"}},
        {"check firmware", {"check", "firmware", "-o", "expander,current"}, {"EXPANDER CURRENT"}},
    };
    auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        talvtest::ProgramResult r = run_talvsas(c.args);
        ASSERT_LT(r.status, 2) << r.err;
        talvtest::ProgramResult rows = run_talvsas(with(c.args, {"--no-headings"}));
        EXPECT_EQ(rows.status, r.status);
        // The lines of the output that --no-headings leaves out, in order (words compared: the
        // columns are as wide as their widest cell).
        auto words_of = [](const std::string &text) {
            std::vector<std::string> out;
            for (const std::string &line : lines(text)) {
                std::istringstream words(line);
                std::string joined;
                for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
                out.push_back(joined);
            }
            return out;
        };
        const std::vector<std::string> shown = words_of(r.out), kept = words_of(rows.out);
        std::vector<std::string> headings;
        size_t k = 0;
        for (const std::string &line : shown) {
            if (k < kept.size() && line == kept[k]) {
                ++k;
            } else {
                headings.push_back(line);
            }
        }
        EXPECT_EQ(k, kept.size()) << "the rows are the lines that remain:\n" << r.out << "\n" << rows.out;
        EXPECT_EQ(headings, c.headings) << r.out;
        for (const std::string &line : shown) EXPECT_FALSE(line.empty()) << "no blank separators on stdout";
    }
}

}  // namespace
