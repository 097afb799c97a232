// talvsas catalogue: the tables a person reads and the JSON a script reads.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "guards.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using talvtest::ProgramResult;

// The catalogue reads no appliance, so the tool is given no --root.
ProgramResult run(const std::vector<std::string> &args) { return talvtest::run_program("talvsas", args); }

class CatalogueCliTest : public talvtest::RootedTest {};

// A trailing newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none.
// The row count in the table test relies on this.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

TEST_F(CatalogueCliTest, ModelsAsJsonAreTheCatalogueRows) {
    ProgramResult r = run({"--json", "catalogue", "models"});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json rows = nlohmann::json::parse(r.out)["models"];
    size_t next = 0;
    for (int id = 1; id <= 30; ++id) {
        talv::Owned<ENCLOSURE_MODEL_SPEC, TALVEnclosureModelSpecFree> spec;
        if (TALVEnclosureModelSpecGet(id, spec.out()) != 0) continue;
        SCOPED_TRACE(::testing::Message() << "model " << id);
        ASSERT_LT(next, rows.size());
        const nlohmann::json &row = rows[next++];
        EXPECT_EQ(row["modelId"], id);
        EXPECT_EQ(row["model"], spec->modelName);
        EXPECT_EQ(row["slotCount"], spec->diskMax);
        EXPECT_EQ(row["cacheSlotCount"], spec->cacheMax);
        EXPECT_EQ(row["widePortCount"], spec->widePortNumber);
        EXPECT_EQ(row["isInternal"], spec->isInternal != 0);
        EXPECT_EQ(row["powerOffSupported"], spec->powerOffSupported != 0);
    }
    EXPECT_EQ(next, rows.size());
}

TEST_F(CatalogueCliTest, ExpandersAndHostsAsJson) {
    ProgramResult r = run({"--json", "catalogue", "expanders"});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json expanders = nlohmann::json::parse(r.out)["expanders"];
    ASSERT_FALSE(expanders.empty());
    for (const nlohmann::json &row : expanders) {
        int id = row["expanderId"];
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        talv::Owned<EXPANDER_SPEC, TALVEnclosureExpanderSpecFree> spec;
        ASSERT_EQ(TALVEnclosureExpanderSpecGet(id, spec.out()), 0);
        EXPECT_EQ(row["modelId"], TALVEnclosureModelIdFromExpanderIDGet(id));
        if (spec->requiredFirmwareVersion != 0) {
            char required[32];
            snprintf(required, sizeof required, "0x%llx",
                     static_cast<unsigned long long>(spec->requiredFirmwareVersion));
            EXPECT_EQ(row["requiredFirmware"], required);
        } else {
            EXPECT_TRUE(row["requiredFirmware"].is_null());
        }
        std::vector<std::string> types;
        for (int i = 0; i < spec->widePortNumber; ++i) {
            types.push_back(spec->encPortType[i] == 1 ? "up" : spec->encPortType[i] == 2 ? "down" : "internal");
        }
        EXPECT_EQ(row["portTypes"].get<std::vector<std::string>>(), types);
    }

    r = run({"--json", "catalogue", "hosts"});
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json hosts = nlohmann::json::parse(r.out)["hosts"];
    ASSERT_FALSE(hosts.empty());
    for (const nlohmann::json &row : hosts) {
        int id = row["hbaId"];
        SCOPED_TRACE(::testing::Message() << "HBA " << id);
        talv::Owned<HOST_CONTROLLER_SPEC, TALVEnclosureHostControllerSpecFree> spec;
        ASSERT_EQ(TALVEnclosureHostControllerSpecGet(id, spec.out()), 0);
        EXPECT_EQ(row["boardName"], spec->boardName);
        EXPECT_EQ(row["modelId"], TALVEnclosureModelIdFromHBAIDGet(id));
        EXPECT_EQ(row["externalPort"].is_null(), spec->widePortIdx == nullptr);
    }
}

TEST_F(CatalogueCliTest, TablesAreAlignedWithOneLinePerRow) {
    struct Case {
        // Serves as the trace text and as the key of the array in the JSON output, so it has to
        // match that key.
        const char *desc;
        std::vector<std::string> args;
        std::vector<std::string> json_args;
        const char *second_column;
    };
    const Case cases[] = {
        {"models", {"catalogue"}, {"--json", "catalogue", "models"}, "NAME"},
        {"expanders", {"catalogue", "expanders"}, {"--json", "catalogue", "expanders"}, "NAME"},
        {"hosts", {"catalogue", "hosts"}, {"--json", "catalogue", "hosts"}, "BOARD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        ProgramResult table = run(c.args);
        ASSERT_EQ(table.status, 0);
        std::vector<std::string> text = lines(table.out);
        // The expected row count comes from the JSON output, so no fixed number has to be kept
        // here. The header takes one more line: ten rows need eleven.
        size_t rows = nlohmann::json::parse(run(c.json_args).out)[c.desc].size();
        ASSERT_EQ(text.size(), rows + 1);
        // Every row's second column starts where its header does.
        size_t column = text[0].find(c.second_column);
        ASSERT_NE(column, std::string::npos) << text[0];
        for (size_t i = 1; i < text.size(); ++i) {
            // A first cell that is too wide would spill into this blank, and a shifted second cell
            // would leave its own first position empty.
            EXPECT_EQ(text[i][column - 1], ' ') << text[i];
            EXPECT_NE(text[i][column], ' ') << text[i];
        }
    }
}

TEST_F(CatalogueCliTest, AnUnknownTableIsRefused) {
    ProgramResult r = run({"catalogue", "disks"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
