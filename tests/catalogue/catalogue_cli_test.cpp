// talvsas catalogue: the tables a person reads and the JSON a script reads.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "guards.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

class CatalogueCliTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        const char *bin = getenv("TALV_BIN_DIR");
        if (bin == nullptr) GTEST_SKIP() << "TALV_BIN_DIR not set";
        tool_ = std::string(bin) + "/talvsas";
    }

    // Arguments are fixed words of the tests, never outside input.
    ToolRun run(const std::string &args) const {
        ToolRun r;
        std::string command = "'" + tool_ + "' " + args + " 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
        int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    std::string tool_;
};

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

TEST_F(CatalogueCliTest, ModelsAsJsonAreTheCatalogueRows) {
    ToolRun r = run("--json catalogue models");
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json rows = nlohmann::json::parse(r.out);
    size_t next = 0;
    for (int id = 1; id <= 30; ++id) {
        talv::Owned<ENCLOSURE_MODEL_SPEC, TALVEnclosureModelSpecFree> spec;
        if (TALVEnclosureModelSpecGet(id, spec.out()) != 0) continue;
        SCOPED_TRACE(::testing::Message() << "model " << id);
        ASSERT_LT(next, rows.size());
        const nlohmann::json &row = rows[next++];
        EXPECT_EQ(row["modelId"], id);
        EXPECT_EQ(row["modelName"], spec->modelName);
        EXPECT_EQ(row["diskMax"], spec->diskMax);
        EXPECT_EQ(row["cacheMax"], spec->cacheMax);
        EXPECT_EQ(row["widePortNumber"], spec->widePortNumber);
        EXPECT_EQ(row["isInternal"], spec->isInternal != 0);
        EXPECT_EQ(row["powerOffSupported"], spec->powerOffSupported != 0);
    }
    EXPECT_EQ(next, rows.size());
}

TEST_F(CatalogueCliTest, ExpandersAndHostsAsJson) {
    ToolRun r = run("--json catalogue expanders");
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json expanders = nlohmann::json::parse(r.out);
    ASSERT_FALSE(expanders.empty());
    for (const nlohmann::json &row : expanders) {
        int id = row["expanderId"];
        SCOPED_TRACE(::testing::Message() << "expander " << id);
        talv::Owned<EXPANDER_SPEC, TALVEnclosureExpanderSpecFree> spec;
        ASSERT_EQ(TALVEnclosureExpanderSpecGet(id, spec.out()), 0);
        EXPECT_EQ(row["modelId"], TALVEnclosureModelIdFromExpanderIDGet(id));
        EXPECT_EQ(row["requiredFirmwareVersion"], spec->requiredFirmwareVersion);
        EXPECT_EQ(row["encPortType"].get<std::vector<int>>(),
                  std::vector<int>(spec->encPortType, spec->encPortType + spec->widePortNumber));
    }

    r = run("--json catalogue hosts");
    ASSERT_EQ(r.status, 0) << r.out;
    nlohmann::json hosts = nlohmann::json::parse(r.out);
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
        const char *args;
        const char *json_args;
        const char *second_column;
    };
    const Case cases[] = {
        {"catalogue", "--json catalogue models", "NAME"},
        {"catalogue expanders", "--json catalogue expanders", "NAME"},
        {"catalogue hosts", "--json catalogue hosts", "BOARD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun table = run(c.args);
        ASSERT_EQ(table.status, 0);
        std::vector<std::string> text = lines(table.out);
        size_t rows = nlohmann::json::parse(run(c.json_args).out).size();
        ASSERT_EQ(text.size(), rows + 1);
        // Every row's second column starts where its header does.
        size_t column = text[0].find(c.second_column);
        ASSERT_NE(column, std::string::npos) << text[0];
        for (size_t i = 1; i < text.size(); ++i) {
            EXPECT_EQ(text[i][column - 1], ' ') << text[i];
            EXPECT_NE(text[i][column], ' ') << text[i];
        }
    }
}

TEST_F(CatalogueCliTest, AnUnknownTableIsRefused) {
    ToolRun r = run("catalogue disks");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
