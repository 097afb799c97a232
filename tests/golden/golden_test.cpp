// The CLI's output on every example appliance, compared byte for byte with the files beside this
// test. Each example is built with talvsas-sim into a fresh root; the verbs then run in a fixed
// order on that root (the reading verbs first, then harmless actions, then the reads that show
// what the actions left), so every file is the same on every run.
//
// A change of output made on purpose is written back with
//     TALV_UPDATE_GOLDEN=1 build/bin/test_golden
// (or `TALV_UPDATE_GOLDEN=1 make test`); review the diff and commit it with the change.
//
// File layout: tests/golden/<example>/<case>.txt for the table, <case>.json for --json. A file
// holds what the verb printed on stdout; when it exited non-zero or printed on stderr, a trailer
// follows: "--- exit N" and, when there was any, "--- stderr" and the text. The root folder's path
// is written as $ROOT.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvtest.h"

namespace {

const std::string kGoldenDir = std::string(TALV_SOURCE_DIR) + "/tests/golden";
const std::string kExampleDir = std::string(TALV_SOURCE_DIR) + "/examples";

// Only the appliance kernel's layout writes the files; a current kernel's tree is always compared
// with them, as its outputs must be the same.
bool updating() {
    if (talvtest::kernel_layout() != talvsim::Kernel::Legacy) return false;
    const char *v = getenv("TALV_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

std::vector<std::string> example_names() {
    std::vector<std::string> names;
    if (DIR *d = opendir(kExampleDir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n.substr(0, n.size() - 5));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n.find('.') != std::string::npos) files.insert(n);
        }
        closedir(d);
    }
    return files;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One verb with its arguments; the file name joins them with '_'.
struct Case {
    std::vector<std::string> args;
    std::string name() const {
        std::string n;
        for (const std::string &a : args) n += (n.empty() ? "" : "_") + a;
        for (char &c : n)
            if (c == '/' || c == ' ') c = '-';
        return n;
    }
};

class GoldenTest : public talvtest::RootedTest, public ::testing::WithParamInterface<std::string> {
protected:
    // What the file of one run holds.
    std::string rendered(const talvtest::ProgramResult &r) const {
        std::string text = r.out;
        if (r.status != 0 || !r.err.empty()) {
            text += "--- exit " + std::to_string(r.status) + "\n";
            if (!r.err.empty()) text += "--- stderr\n" + r.err;
        }
        replace_all(text, root(), "$ROOT");
        return text;
    }

    // Checks (or, updating, writes) one file.
    void compare(const std::string &dir, const std::string &file, const std::string &actual) {
        seen_.insert(file);
        const std::string path = dir + "/" + file;
        if (updating()) {
            talvtest::make_dirs(dir);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
            return;
        }
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            ADD_FAILURE() << path << " is missing (TALV_UPDATE_GOLDEN=1 writes it)";
            return;
        }
        EXPECT_EQ(talvtest::slurp(path), actual) << "output differs from " << path;
    }

    // Runs the case as table and as JSON; `before` runs ahead of each of the two runs. The files
    // are named after the case, with `prefix` ahead.
    void check(const std::string &dir, const Case &c, const std::function<void()> &before = {},
               const std::string &prefix = "") {
        for (bool json : {false, true}) {
            if (before) before();
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            compare(dir, prefix + c.name() + (json ? ".json" : ".txt"), rendered(run_talvsas(args)));
        }
    }

    // Every file of the folder belongs to a case; updating removes the ones that do not.
    void check_no_stale(const std::string &dir) {
        for (const std::string &f : files_in(dir)) {
            if (seen_.count(f) != 0) continue;
            if (updating()) {
                ::remove((dir + "/" + f).c_str());
            } else {
                ADD_FAILURE() << dir << "/" << f << " belongs to no case (TALV_UPDATE_GOLDEN=1 removes it)";
            }
        }
    }

    std::set<std::string> seen_;
};

TEST_F(GoldenTest, Catalogue) {
    const std::string dir = kGoldenDir + "/catalogue";
    for (const char *table : {"models", "expanders", "hosts"}) check(dir, {{"catalogue", table}});
    check_no_stale(dir);
}

TEST_P(GoldenTest, Example) {
    const std::string name = GetParam();
    auto built = talvtest::run_program("talvsas-sim", {"build", kExampleDir + "/" + name + ".json", root(), "--force",
                                                       "--kernel", talvtest::kernel_layout_name()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string dir = kGoldenDir + "/" + name;

    // The enclosures as discovered, head first; the first one that is not the head unit is
    // the target of the actions.
    auto en = run_talvsas({"--json", "enum"});
    nlohmann::json records = nlohmann::json::parse(en.out, nullptr, false);
    ASSERT_FALSE(records.is_discarded()) << en.out;
    std::vector<std::string> uniques;
    std::string head;
    std::string unit;
    for (const auto &r : records["enclosures"]) {
        std::string u = r["unique"].get<std::string>();
        if (std::find(uniques.begin(), uniques.end(), u) != uniques.end()) continue;
        uniques.push_back(u);
        if (head.empty()) head = u;
        else if (unit.empty()) unit = u;
    }
    ASSERT_FALSE(head.empty());
    ASSERT_FALSE(unit.empty()) << name << " has no expansion unit";

    std::vector<Case> reads = {
        {{"hosts"}},
        {{"expanders"}},
        {{"enum"}},
        {{"list"}},
        {{"index", "show"}},
        {{"check", "links"}},
        {{"check", "links", unit}},
        {{"check", "hosts"}},
        {{"check", "firmware"}},
        {{"check", "firmware", unit}},
        {{"ids", "show"}},
        {{"topology"}},
        {{"topology", "--dot"}},
        {{"metrics"}},
        {{"sn"}},
        {{"sn", unit}},
    };
    for (const Case &c : reads) check(dir, c);
    check(dir, {{"disk", "all"}});
    check(dir, {{"check", "hba-firmware"}});
    // The first disk of the head and the first of another enclosure, as their records list them.
    auto disks = nlohmann::json::parse(run_talvsas({"--json", "disk", "all"}).out, nullptr, false)["disks"];
    ASSERT_TRUE(disks.is_array()) << name;
    std::vector<std::string> asked;
    for (const auto &d : disks) {
        const std::string u = d["unique"].get<std::string>();
        if (std::find(asked.begin(), asked.end(), u) != asked.end()) continue;
        asked.push_back(u);
        check(dir, {{"disk", d["device"].get<std::string>()}});
        if (asked.size() == 2) break;
    }
    for (const std::string &u : uniques) {
        check(dir, {{"status", u}});
        check(dir, {{"heartbeat", u}});
    }

    std::vector<Case> acts = {
        {{"led", head, "1", "off"}},
        {{"led", head, "all", "off"}},
        {{"led", unit, "1", "off"}},
        {{"led", unit, "all", "on"}},
        {{"led", unit, "1", "fault", "--force"}},
        {{"fan", unit, "speed", "2"}},
        {{"buzzer", unit, "mute", "0", "0"}},
        {{"display", unit, "off"}},
        {{"heartbeat", unit, "send"}},
        {{"heartbeat", unit, "timer", "30"}},
        {{"heartbeat", unit, "reset"}},
        {{"index", "remove", "expander-99:99"}},
        {{"ids", "update"}},
        {{"ac-recover-block"}},
        {{"led", "head", "1", "off"}},
        {{"led", "head", "all", "off"}},
        {{"power", unit, "1", "on"}},
        {{"power", unit, "all", "on"}},
        {{"power", "all", "on", "--interval", "0"}},
        {{"power-off", unit, "--yes"}},
        {{"power-off", "chain", "--yes"}},
    };
    for (const Case &c : acts) check(dir, c);

    // Removing a name the record holds (multipath appliances keep one once the chain is listed).
    // The action changes the record, so each form runs on a record listed afresh.
    auto idx = nlohmann::json::parse(run_talvsas({"--json", "index", "show"}).out, nullptr, false);
    if (!idx.is_discarded() && idx.contains("enclosures") && !idx["enclosures"].empty()) {
        const std::string held = idx["enclosures"].back()["primary"].get<std::string>();
        check(dir, {{"index", "remove", held}}, [this] { run_talvsas({"list"}); });
    }

    // What the actions left.
    for (const Case &c :
         std::vector<Case>{{{"status", unit}}, {{"heartbeat", unit}}, {{"index"}}, {{"list"}}, {{"ids"}}})
        check(dir, c, {}, "after_");

    // The published list, the snapshot, and what a restart runs.
    const std::vector<Case> cache = {
        {{"cache", "update"}},  {{"cache", "show"}}, {{"snapshot", "now"}},
        {{"snapshot", "show"}}, {{"record-check"}},  {{"boot"}},
    };
    for (const Case &c : cache) check(dir, c);
    check_no_stale(dir);
}

INSTANTIATE_TEST_SUITE_P(Examples, GoldenTest, ::testing::ValuesIn(example_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
