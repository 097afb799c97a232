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

    talvtest::ProgramResult r = run_talvsas({"list", "--no-headings", "-o", "unique"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    ASSERT_GE(got.size(), uniques.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), uniques);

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
    EXPECT_EQ(r.err.rfind("talvsas: no such column: colour (columns: pos,model,unique,", 0), 0u) << r.err;
}

}  // namespace
