// talvsas metrics: the Prometheus text exposition format on every example appliance, the values
// that reach it from the enclosures, and the atomic replacement of a textfile.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appliances.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// One sample line after parsing, with the escapes in its label values resolved. format_violations
// produces these while it checks the text, the fixture's metrics() turns each violation into a
// test failure, and the tests then pick samples by name and compare labels and values. Labels are
// held in a sorted map, so the order in which they were printed has no influence on comparisons.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

// Checks text against the exposition format's rules and the naming rules; fills `samples`.
// Returns the violations, one line each.
std::vector<std::string> format_violations(const std::string &text, std::vector<Sample> &samples) {
    // Faults are collected and reading goes on, so one run reports them all. samples is only
    // appended to, so the caller passes an empty vector.
    std::vector<std::string> bad;
    // A colon is allowed in metric names but not in label names. Both patterns are used with
    // regex_match, so a leading digit as in 1a is refused.
    const std::regex metricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
    const std::regex labelName("[a-zA-Z_][a-zA-Z0-9_]*");
    std::map<std::string, std::string> types;
    // finished holds the families that another name has followed, and series the identity of each
    // sample seen so far.
    std::set<std::string> helps, finished, series;
    std::string current;  // family whose samples are being read
    // Checked on the whole text, because getline returns a last line without a line feed just like
    // any other.
    if (text.empty() || text.back() != '\n') bad.push_back("output does not end with a line feed");
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        const std::string at = "line " + std::to_string(no) + ": ";
        if (line.empty()) {
            bad.push_back(at + "empty line");
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            // Both prefixes are 7 characters long. After the name is read, rest still begins with
            // the separating space: "a gauge" gives the name "a" and the rest " gauge".
            std::istringstream words(line.substr(7));
            std::string name, rest;
            words >> name;
            std::getline(words, rest);
            if (!std::regex_match(name, metricName)) bad.push_back(at + "bad metric name " + name);
            // A family has to be one block. After a, then b, the name a is in finished, so any
            // return to it is a split. The test comes before current changes, as it needs the
            // family read until now.
            if (finished.count(name) != 0 || (current != name && types.count(name) != 0 && helps.count(name) != 0))
                bad.push_back(at + "family " + name + " split");
            if (current != name && !current.empty()) finished.insert(current);
            current = name;
            // Index 2 is the first letter of the keyword, H for HELP and T for TYPE.
            if (line[2] == 'H') {
                if (!helps.insert(name).second) bad.push_back(at + "second HELP of " + name);
                // The leading space alone counts as one character, so fewer than two means there
                // is no text.
                if (rest.size() < 2) bad.push_back(at + "empty HELP of " + name);
            } else {
                const std::string type = rest.empty() ? "" : rest.substr(1);
                if (types.count(name) != 0) bad.push_back(at + "second TYPE of " + name);
                if (type != "gauge" && type != "counter" && type != "untyped" && type != "summary" &&
                    type != "histogram")
                    bad.push_back(at + "unknown type " + type);
                types[name] = type;
                // "_total" has 6 characters, and the name must be longer so that something stands
                // before the suffix. The rule is applied both ways: counters need the suffix and
                // other types must not have it.
                const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
                if (type == "counter" && !total) bad.push_back(at + "counter without _total: " + name);
                if (type != "counter" && total) bad.push_back(at + "_total on a " + type + ": " + name);
            }
            continue;
        }
        // HELP and TYPE lines were handled above, so what is left here is free text without rules.
        if (line[0] == '#') continue;  // a comment
        Sample s;
        // The name ends at the brace or at the space before the value. A line with neither is
        // taken as a name as a whole and reported further down as having no value.
        size_t pos = line.find_first_of("{ ");
        s.name = line.substr(0, pos);
        if (!std::regex_match(s.name, metricName)) bad.push_back(at + "bad metric name " + s.name);
        if (s.name != current) {
            // HELP is not asked for here; its absence is reported once for each family after the
            // last line.
            if (types.count(s.name) == 0) bad.push_back(at + "sample of " + s.name + " without its TYPE before it");
            if (finished.count(s.name) != 0) bad.push_back(at + "family " + s.name + " split");
            if (!current.empty()) finished.insert(current);
            current = s.name;
        }
        if (pos != std::string::npos && line[pos] == '{') {
            ++pos;
            // On each pass pos is at the start of a label name. An empty pair of braces ends the
            // loop at once.
            while (pos < line.size() && line[pos] != '}') {
                size_t eq = line.find('=', pos);
                // The equals sign must be followed directly by a quote. The break leaves pos where
                // it is, so the closing brace is still searched for and the value still checked.
                if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
                    bad.push_back(at + "bad label list");
                    break;
                }
                std::string key = line.substr(pos, eq - pos), value;
                // Label names starting with two underscores are reserved by Prometheus for
                // internal use.
                if (!std::regex_match(key, labelName) || key.rfind("__", 0) == 0)
                    bad.push_back(at + "bad label name " + key);
                size_t i = eq + 2;
                for (; i < line.size() && line[i] != '"'; ++i) {
                    if (line[i] == '\\') {
                        // Only a backslash, a quote and n may follow a backslash. If the backslash
                        // is the last character, line[i + 1] is the terminating null of the
                        // string, and i ends beyond its size, so the value is also reported as
                        // unterminated.
                        if (i + 1 >= line.size() || std::string("\\\"n").find(line[i + 1]) == std::string::npos)
                            bad.push_back(at + "bad escape in label " + key);
                        value += line[i + 1] == 'n' ? '\n' : line[i + 1];
                        ++i;
                    } else {
                        value += line[i];
                    }
                }
                if (i >= line.size()) {
                    bad.push_back(at + "unterminated label value");
                    break;
                }
                if (!s.labels.emplace(key, value).second) bad.push_back(at + "label " + key + " twice");
                pos = i + 1;
                // A comma before the closing brace is accepted too, as the format allows it.
                if (pos < line.size() && line[pos] == ',') ++pos;
            }
            pos = line.find('}', pos);
            if (pos == std::string::npos) {
                bad.push_back(at + "labels not closed");
                // Without a closing brace the start of the value is unknown, so the line gives no
                // sample.
                continue;
            }
            ++pos;
        }
        if (pos == std::string::npos || pos >= line.size() || line[pos] != ' ') {
            bad.push_back(at + "no value");
            continue;
        }
        // All the rest of the line must be one number, so a timestamp behind the value is reported
        // as well. strtod also reads NaN and +Inf, which the format uses.
        const std::string value = line.substr(pos + 1);
        char *end = nullptr;
        s.value = strtod(value.c_str(), &end);
        // The empty text needs its own test: strtod consumes nothing there, and end already points
        // at the terminating null.
        if (value.empty() || *end != '\0') bad.push_back(at + "value is no number: " + value);
        std::string key = s.name;
        // The map yields labels in sorted order, so a{y="2",x="1"} and a{x="1",y="2"} both become
        // a|x=1|y=2 and count as the same series.
        for (const auto &[k, v] : s.labels) key += "|" + k + "=" + v;
        if (!series.insert(key).second) bad.push_back(at + "series twice: " + key);
        samples.push_back(s);
    }
    // Done last because HELP may also follow TYPE.
    for (const auto &[name, type] : types) {
        if (helps.count(name) == 0) bad.push_back("no HELP for " + name);
    }
    return bad;
}

class MetricsCli : public talvtest::RootedTest {
protected:
    // promtool (Debian's prometheus package) checks the files as well where it is installed.
    const bool promtool_ = system("command -v promtool >/dev/null 2>&1") == 0;

    // Each call also checks the format of the whole output. With an expected status of 1 the
    // samples are still returned, since a partly failed reading must leave a well-formed document.
    std::vector<Sample> metrics(int expectedStatus = 0) {
        talvtest::ProgramResult r = run_talvsas({"metrics"});
        EXPECT_EQ(r.status, expectedStatus) << r.err;
        std::vector<Sample> samples;
        for (const std::string &v : format_violations(r.out, samples)) ADD_FAILURE() << v;
        return samples;
    }
    // The pointers lead into all, so that vector must outlive them and must not be reassigned
    // while they are in use.
    static std::vector<const Sample *> named(const std::vector<Sample> &all, const std::string &name) {
        std::vector<const Sample *> out;
        for (const Sample &s : all) {
            if (s.name == name) out.push_back(&s);
        }
        return out;
    }
    // The first enclosure-services device of an expansion unit of the chain, and its unique.
    std::pair<std::string, std::string> unit_device() {
        // Calls the library in the test process instead of the tool. If the enumeration fails or
        // no expansion unit is found, both strings stay empty, which the caller has to check.
        ENCLOSURE_LIST *list = nullptr;
        int valid = 0;
        std::pair<std::string, std::string> out;
        if (TALVEnclosureEnumByValidLink(&list, &valid) != 0) return out;
        for (ENCLOSURE_LIST *n = list; n != nullptr && out.first.empty(); n = n->next) {
            char path[64] = {};
            // Head units are passed over. A result of 0 means the device path was written to the
            // buffer.
            if (n->info != nullptr && n->info->isInternal == 0 && TALVEnclosureHandlerSelect(n->info, path, 64) == 0) {
                char hex[32];
                // The same spelling as the enclosure label, 0x and 16 digits with leading zeros,
                // so the string can be compared with it directly.
                snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(n->info->unique));
                out = {path, hex};
            }
        }
        // The path and the address were copied into strings before this, so the result does not
        // depend on the list.
        TALVEnclosureListFree(list);
        return out;
    }
    // Sets one key=value line of a simulated device file.
    void set_device_key(const std::string &device, const std::string &key, const std::string &value) {
        std::istringstream in(read_file(device));
        std::string line, out;
        bool done = false;
        while (std::getline(in, line)) {
            // The equals sign is part of the comparison, so a longer key that begins with the same
            // text is left alone.
            if (line.rfind(key + "=", 0) == 0) {
                line = key + "=" + value;
                done = true;
            }
            out += line + "\n";
        }
        // A key that the file does not have yet is added, so a test can also set values the
        // example leaves out.
        if (!done) out += key + "=" + value + "\n";
        write_file(device, out);
    }
};

TEST_F(MetricsCli, EveryExampleApplianceGivesWellFormedMetricsOfItsChain) {
    if (!promtool_)
        std::cerr << "note: promtool (Debian's prometheus package) is not installed: its check is skipped\n";
    for (const char *example :
         {"faults/u01-single-link-head.json", "faults/u05-half-cabled.json", "faults/u07-single-link-head.json",
          "u08-multipath.json", "faults/u15-single-upstream.json"}) {
        SCOPED_TRACE(example);
        talvtest::build_appliance(talvtest::load_example(example), root());
        std::vector<Sample> samples = metrics();
        // The chain as the list verb reports it is the yardstick for the metrics, so no lengths or
        // addresses are written into the test.
        talvtest::ProgramResult list = run_talvsas({"--json", "list"});
        nlohmann::json chain = nlohmann::json::parse(list.out, nullptr, false);
        ASSERT_TRUE(chain.is_object()) << list.out;
        const size_t length = chain["enclosures"].size();
        auto count = named(samples, "talvsas_chain_enclosures");
        ASSERT_EQ(count.size(), 1u);
        EXPECT_EQ(count[0]->value, static_cast<double>(length));
        auto info = named(samples, "talvsas_enclosure_info");
        ASSERT_EQ(info.size(), length);
        for (size_t i = 0; i < length; ++i) {
            // Index i serves both sides: the info samples must come in chain order, and their
            // position label counts from 0.
            EXPECT_EQ(info[i]->labels.at("enclosure"), chain["enclosures"][i]["unique"]);
            EXPECT_EQ(info[i]->labels.at("model"), chain["enclosures"][i]["model"]);
            EXPECT_EQ(info[i]->labels.at("position"), std::to_string(i));
            EXPECT_EQ(info[i]->labels.count("id"), 1u);
        }
        EXPECT_EQ(named(samples, "talvsas_enumeration_success")[0]->value, 1);
        EXPECT_EQ(named(samples, "talvsas_metrics_read_failures")[0]->value, 0);
        EXPECT_FALSE(named(samples, "talvsas_wide_port_link_ok").empty());
        // The info series alone carries model, ID and position; every other series of an enclosure
        // only its address, so that a new ID or a recabling renames no value series.
        auto build = named(samples, "talvsas_build_info");
        ASSERT_EQ(build.size(), 1u);
        EXPECT_EQ(build[0]->labels.count("version"), 1u);
        for (const Sample &s : samples) {
            // Samples without labels describe the run or the chain as a whole and have no
            // enclosure to name.
            if (s.labels.empty() || s.name == "talvsas_enclosure_info" || s.name == "talvsas_build_info") continue;
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.labels.count("enclosure"), 1u);
            for (const char *label : {"model", "id", "position"}) EXPECT_EQ(s.labels.count(label), 0u) << label;
        }
        for (const Sample *s : named(samples, "talvsas_power_supply_status")) {
            EXPECT_EQ(s->value, 1);
            EXPECT_EQ(s->labels.count("code"), 1u) << "the state is a label, not the value";
        }
        if (promtool_) {
            talvtest::ProgramResult r = run_talvsas({"metrics", "--textfile", path("/metrics.prom")});
            ASSERT_EQ(r.status, 0);
            std::string command = "promtool check metrics < '" + path("/metrics.prom") + "'";
            EXPECT_EQ(system(command.c_str()), 0) << command;
        }
    }
}

TEST_F(MetricsCli, FanFailuresAndFailedReadingsShowInTheValues) {
    talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
    // Must follow the build, since it enumerates the appliance just written.
    auto [device, unique] = unit_device();
    ASSERT_FALSE(device.empty());
    set_device_key(device, "fan.2.status", "0");
    set_device_key(device, "fan.3.rpm", "1234");
    std::vector<Sample> samples = metrics();
    // Fan numbers repeat from one enclosure to the next, so the samples are filtered by address
    // before the number becomes the key.
    std::map<std::string, double> failed, rpm;
    for (const Sample *s : named(samples, "talvsas_fan_failed")) {
        if (s->labels.at("enclosure") == unique) failed[s->labels.at("fan")] = s->value;
    }
    for (const Sample *s : named(samples, "talvsas_fan_speed_rpm")) {
        if (s->labels.at("enclosure") == unique) rpm[s->labels.at("fan")] = s->value;
    }
    // Comparing the whole map shows that exactly fans 1 to 4 are reported and that the failure of
    // fan 2 does not spill over to its neighbours.
    EXPECT_EQ(failed, (std::map<std::string, double>{{"1", 0}, {"2", 1}, {"3", 0}, {"4", 0}}));
    EXPECT_EQ(rpm["3"], 1234);

    // A reading that fails is left out, counted, and makes the exit status 1.
    set_device_key(device, "fail.TALVSESTempGet", "1");
    samples = metrics(1);
    EXPECT_EQ(named(samples, "talvsas_metrics_read_failures")[0]->value, 1);
    // The failed temperature must be absent for this unit, not reported as 0, which would look
    // like a real reading.
    for (const Sample *s : named(samples, "talvsas_enclosure_temperature_celsius"))
        EXPECT_NE(s->labels.at("enclosure"), unique);
}

TEST_F(MetricsCli, AFailedEnumerationStillWritesWhatItKnows) {
    // An empty root: nothing to enumerate from.
    talvtest::ProgramResult r = run_talvsas({"metrics"});
    EXPECT_EQ(r.status, 2);
    std::vector<Sample> samples;
    for (const std::string &v : format_violations(r.out, samples)) ADD_FAILURE() << v;
    // Stops here on any other count, because the samples are then read by index.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].name, "talvsas_build_info");
    EXPECT_EQ(samples[1].name, "talvsas_enumeration_success");
    EXPECT_EQ(samples[1].value, 0);
    // Only the beginning is compared, which leaves the cause and the hint behind it free.
    EXPECT_EQ(r.err.rfind("talvsas: cannot enumerate and order the enclosures", 0), 0u) << r.err;
}

TEST_F(MetricsCli, TextfileIsReplacedWholeAndNothingElseStays) {
    talvtest::build_appliance(talvtest::load_example("faults/u15-single-upstream.json"), root());
    const std::string dir = path("/textfile");
    talvtest::make_dirs(dir);
    // Existing content shows that the file is replaced and not appended to.
    write_file("/textfile/talvsas.prom", "old\n");
    // The same appliance printed to standard output gives the exact bytes the file must hold.
    talvtest::ProgramResult printed = run_talvsas({"metrics"});
    talvtest::ProgramResult written = run_talvsas({"metrics", "--textfile", dir + "/talvsas.prom"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(read_file("/textfile/talvsas.prom"), printed.out);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/talvsas.prom").c_str(), &st), 0);
    // Others must be able to read the file, for instance a collector under another account. The
    // mode needs care with temporary files, as mkstemp, for one, creates them with 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::vector<std::string> names;
    // Lists the directory to show that no temporary file is left beside the target.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"talvsas.prom"});

    // A folder that cannot take the file: exit 2, nothing written.
    talvtest::ProgramResult refused = run_talvsas({"metrics", "--textfile", dir + "/missing/talvsas.prom"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("talvsas: cannot create a temporary file beside ", 0), 0u) << refused.err;
    // The refused run must leave the earlier file as it was.
    EXPECT_EQ(read_file("/textfile/talvsas.prom"), printed.out);
}

// The checker itself catches the faults it is there for.
TEST(MetricsFormat, CheckerRefusesBrokenExpositions) {
    struct Case {
        const char *what;
        const char *text;
    } cases[] = {
        {"sample before its TYPE", "a 1\n# HELP a x\n# TYPE a gauge\n"},
        {"counter without _total", "# HELP a x\n# TYPE a counter\na 1\n"},
        {"gauge named _total", "# HELP a_total x\n# TYPE a_total gauge\na_total 1\n"},
        {"split family", "# HELP a x\n# TYPE a gauge\na 1\n# HELP b x\n# TYPE b gauge\nb 1\na{x=\"1\"} 2\n"},
        {"bad label escape", "# HELP a x\n# TYPE a gauge\na{x=\"\\q\"} 1\n"},
        {"same series twice", "# HELP a x\n# TYPE a gauge\na{x=\"1\"} 1\na{x=\"1\"} 2\n"},
        {"value not a number", "# HELP a x\n# TYPE a gauge\na one\n"},
        {"no final line feed", "# HELP a x\n# TYPE a gauge\na 1"},
        {"bad metric name", "# HELP 1a x\n# TYPE 1a gauge\n1a 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Sample> samples;
        // Any violation is enough: the rows show that a text is refused, not which message it
        // gets.
        EXPECT_FALSE(format_violations(c.text, samples).empty());
    }
    std::vector<Sample> samples;
    // The counterpart to the rows above: a checker that refused everything would pass them all.
    // The label value holds an escaped quote and an escaped backslash, the two escapes most easily
    // mistaken for its end.
    EXPECT_TRUE(
        format_violations("# HELP a_total x\n# TYPE a_total counter\na_total{x=\"q\\\"\\\\\"} 1\n", samples).empty());
}

}  // namespace
