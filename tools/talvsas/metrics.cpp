// talvsas metrics: the chain and its hardware in the Prometheus text exposition format, for the
// node exporter's textfile collector (--textfile FILE replaces the file atomically).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "common/durable_file.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Label values: backslash, double quote and line feed escaped.
std::string escape_label(const std::string &value) {
    // A raw quote or line feed would end the label value early and spoil the rest of the text. The
    // value a"b, for example, comes out as a\"b.
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Metric families in the order they are printed; samples are kept per family so that each
// family's samples follow its HELP and TYPE lines, whichever enclosure they come from.
class Exposition {
public:
    void family(const std::string &name, const std::string &help) {
        order_.push_back(name);
        help_[name] = help;
    }
    void sample(const std::string &name, const Labels &labels, double value) {
        samples_[name].push_back({labels, value});
    }
    // Families without samples are left out (a family of fans on a unit without fans).
    std::string text() const {
        std::string out;
        for (const std::string &name : order_) {
            auto it = samples_.find(name);
            if (it == samples_.end() || it->second.empty()) continue;
            out += "# HELP " + name + " " + help_.at(name) + "\n";
            out += "# TYPE " + name + " gauge\n";
            for (const Sample &s : it->second) {
                out += name;
                if (!s.labels.empty()) {
                    out += "{";
                    for (size_t i = 0; i < s.labels.size(); ++i) {
                        if (i > 0) out += ",";
                        out += s.labels[i].first + "=\"" + escape_label(s.labels[i].second) + "\"";
                    }
                    out += "}";
                }
                char buf[64];
                snprintf(buf, sizeof buf, " %.17g\n", s.value);
                out += buf;
            }
        }
        return out;
    }
    // The same families for programs: name, help, type and the samples with their labels.
    nlohmann::ordered_json json() const {
        nlohmann::ordered_json families = nlohmann::ordered_json::array();
        for (const std::string &name : order_) {
            auto it = samples_.find(name);
            if (it == samples_.end() || it->second.empty()) continue;
            nlohmann::ordered_json samples = nlohmann::ordered_json::array();
            for (const Sample &s : it->second) {
                nlohmann::ordered_json labels = nlohmann::ordered_json::object();
                for (const auto &[k, v] : s.labels) labels[k] = v;
                const bool whole = s.value == static_cast<double>(static_cast<long long>(s.value));
                samples.push_back({{"labels", labels},
                                   {"value", whole ? nlohmann::ordered_json(static_cast<long long>(s.value))
                                                   : nlohmann::ordered_json(s.value)}});
            }
            families.push_back({{"name", name}, {"help", help_.at(name)}, {"type", "gauge"}, {"samples", samples}});
        }
        return families;
    }

private:
    struct Sample {
        Labels labels;
        double value;
    };
    std::vector<std::string> order_;
    std::map<std::string, std::string> help_;
    std::map<std::string, std::vector<Sample>> samples_;
};

// Gives an empty text when the model cannot be read. That is not counted as a failed reading, and
// Prometheus treats an empty label value like a label that is absent.
std::string model_text(const ENCLOSURE_INFO *rec) {
    char buf[64] = {};
    if (TALVEnclosureModelGet(rec, buf, sizeof buf) != 0) return "";
    return buf;
}

// Only the return code matters here: 0 means that an expander was found which can answer
// enclosure-services requests. The path written to the buffer is dropped.
bool has_handler(const ENCLOSURE_INFO *rec) {
    char path[64] = {};
    return TALVEnclosureHandlerSelect(rec, path, sizeof path) == 0;
}

// Everything is a gauge: each value is read afresh on every run.
void declare_families(Exposition &x) {
    x.family("talvsas_build_info", "1, with the version of talvsas that wrote these metrics.");
    x.family("talvsas_enumeration_success", "Whether the enclosures could be enumerated and ordered (1 yes, 0 no).");
    x.family("talvsas_list_not_ready", "Whether the enumeration was incomplete: some disk or port could not be read.");
    x.family("talvsas_chain_enclosures", "Enclosures in the ordered chain, the head unit included.");
    x.family("talvsas_chain_walk_stopped", "Whether a bad link stopped the walk along the cabling.");
    x.family("talvsas_metrics_read_failures", "Readings of this run that failed and are missing below.");
    x.family("talvsas_enclosure_info",
             "One per enclosure of the chain, with its address, model, ID and position; the other series of an "
             "enclosure carry its address alone, so that they keep their names when IDs or the cabling change.");
    x.family("talvsas_enclosure_temperature_celsius", "Enclosure temperature as enclosure services report it.");
    x.family("talvsas_fan_speed_rpm", "Fan speed in revolutions per minute.");
    x.family("talvsas_fan_failed", "Whether the fan reports a failure (1 failed, 0 working).");
    x.family("talvsas_power_supply_status",
             "1 for each power supply, its status code as enclosure services report it in the code label.");
    x.family("talvsas_wide_port_valid", "Whether the ordering kept the wide port's link valid (1 valid, 0 invalid).");
    x.family("talvsas_wide_port_link_ok", "Whether the link check passes on the wide port (1 passes, 0 fails).");
    x.family("talvsas_expander_firmware_current",
             "Whether the enclosure's expanders run the firmware revision they require.");
}

void enclosure_metrics(Exposition &x, const ENCLOSURE_INFO *rec, int position, int &failures) {
    const std::optional<int> id = enclosure_id(rec);
    const Labels base = {{"enclosure", hex_address(rec->unique)}};
    auto with = [&base](const char *name, const std::string &value) {
        Labels l = base;
        l.emplace_back(name, value);
        return l;
    };
    Labels info = base;
    info.emplace_back("model", model_text(rec));
    info.emplace_back("id", id ? std::to_string(*id) : "");
    info.emplace_back("position", std::to_string(position));
    x.sample("talvsas_enclosure_info", info, 1);

    const bool handler = has_handler(rec);
    if (handler) {
        int temperature = 0;
        if (TALVEnclosureTempGet(rec, &temperature) >= 0) {
            x.sample("talvsas_enclosure_temperature_celsius", base, temperature);
        } else {
            ++failures;
        }
    }
    const int fans = rec->fanCount > 0 ? rec->fanCount : 0;
    if (handler && fans > 0) {
        std::vector<int> rpm(static_cast<size_t>(fans), 0), status(static_cast<size_t>(fans), 0);
        // The head unit's own enclosure refuses fan speeds; its fan status is still read.
        if (rec->isInternal == 0) {
            if (TALVEnclosureFanSpeedRPMGet(rec, rpm.data(), fans) >= 0) {
                for (int i = 0; i < fans; ++i)
                    x.sample("talvsas_fan_speed_rpm", with("fan", std::to_string(i + 1)), rpm[static_cast<size_t>(i)]);
            } else {
                ++failures;
            }
        }
        if (TALVEnclosureFanStatusGet(rec, status.data(), fans) >= 0) {
            for (int i = 0; i < fans; ++i) {
                x.sample("talvsas_fan_failed", with("fan", std::to_string(i + 1)),
                         status[static_cast<size_t>(i)] == 0 ? 1 : 0);
            }
        } else {
            ++failures;
        }
    }
    const int supplies = rec->powerCount > 0 ? rec->powerCount : 0;
    if (handler && supplies > 0 && rec->isInternal == 0) {
        std::vector<int> status(static_cast<size_t>(supplies), 0);
        if (TALVEnclosurePowerStatusGet(rec, status.data(), supplies) >= 0) {
            for (int i = 0; i < supplies; ++i) {
                Labels l = with("supply", std::to_string(i + 1));
                l.emplace_back("code", std::to_string(status[static_cast<size_t>(i)]));
                x.sample("talvsas_power_supply_status", l, 1);
            }
        } else {
            ++failures;
        }
    }
    for (int i = 0; i < rec->widePortNumber && rec->widePorts != nullptr; ++i) {
        Labels l = with("port", std::to_string(i + 1));
        l.emplace_back("type", port_type_name(rec->widePorts[i].encPortType));
        x.sample("talvsas_wide_port_valid", l, rec->widePorts[i].isValid != 0 ? 1 : 0);
        int ok = 0;
        if (TALVEnclosureLinkCheck(rec, i, &ok) == 0) {
            x.sample("talvsas_wide_port_link_ok", l, ok != 0 ? 1 : 0);
        } else {
            ++failures;
        }
    }
    if (rec->expanderInfoList != nullptr) {
        int current = 0;
        if (TALVEnclosureExpanderFirmwareIsUpToDate(rec, &current) == 0) {
            x.sample("talvsas_expander_firmware_current", base, current != 0 ? 1 : 0);
        } else {
            ++failures;
        }
    }
}

// Writes `text` to `path` (the caller's own file, not under the root) through the durable
// replace, so that a reader sees the old file or the new one, never a part. The temporary file
// has a leading dot and no ".prom" at the end: the textfile collector skips it. False (reported)
// on failure.
bool replace_file(const std::string &path, const std::string &text) {
    talv::durable::Options o;
    o.rooted = false;
    o.keep_mode = false;
    o.mode = 0644;
    // Never over a device node, FIFO, folder or symlink (a /dev/null given by mistake stays the
    // machine's), nor in a folder where another user could swap the file.
    o.only_regular = true;
    o.private_folder = true;
    talv::durable::Failure why;
    if (talv::durable::replace(path.c_str(), text.data(), text.size(), o, &why) == 0) return true;
    const std::string folder = path.rfind('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    if (why.step == talv::durable::Step::Target) {
        fail("cannot write " + path + ": it is not a regular file");
    } else if (why.step == talv::durable::Step::Unsafe) {
        fail("cannot write " + path + ": its folder " + (folder.empty() ? "/" : folder) +
             " is writable by other users");
    } else if (why.step == talv::durable::Step::Create || why.step == talv::durable::Step::Name) {
        fail("cannot create a temporary file beside " + path + ": " + strerror(why.error));
    } else {
        fail("cannot write " + path + ": " + strerror(why.error));
    }
    return false;
}

// The chain's samples from the ordered `list` (enumerated: whether it could be had): build info,
// the enumeration's success and every enclosure's hardware. `failures` counts the failed readings.
void list_samples(Exposition &x, const ENCLOSURE_LIST *list, bool enumerated, int walkValid, int &failures) {
    declare_families(x);
    x.sample("talvsas_build_info", {{"version", TALVSAS_VERSION}}, 1);
    x.sample("talvsas_enumeration_success", {}, enumerated ? 1 : 0);
    failures = 0;
    if (enumerated) {
        int position = 0;
        for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
            if (n->info != nullptr) enclosure_metrics(x, n->info, position++, failures);
        }
        x.sample("talvsas_list_not_ready", {}, list != nullptr && list->notReady != 0 ? 1 : 0);
        x.sample("talvsas_chain_enclosures", {}, position);
        x.sample("talvsas_chain_walk_stopped", {}, walkValid == 0 ? 1 : 0);
        x.sample("talvsas_metrics_read_failures", {}, failures);
    }
}

// The chain's samples, enumerated once. Whether the enumeration succeeded.
bool chain_samples(Exposition &x, int &failures) {
    EnclosureList list;
    int walkValid = 1;
    clear_error();
    const bool enumerated = TALVEnclosureEnumByValidLink(list.out(), &walkValid) == 0;
    list_samples(x, list.get(), enumerated, walkValid, failures);
    return enumerated;
}

}  // namespace

std::string chain_metrics_text(const ENCLOSURE_LIST *list, int walkValid) {
    Exposition x;
    int failures = 0;
    list_samples(x, list, true, walkValid, failures);
    return x.text();
}

namespace {

void run_metrics(const std::string &textfile) {
    Exposition x;
    int failures = 0;
    const bool enumerated = chain_samples(x, failures);
    const std::string text = x.text();
    if (textfile.empty() && options().json) {
        print_json({{"metrics", x.json()}});
    } else if (textfile.empty()) {
        std_out() << text;
    } else if (!replace_file(textfile, text)) {
        return;
    }
    // The file is written also when the enumeration fails, so that the failure shows.
    if (!enumerated) {
        fail_call("cannot enumerate and order the enclosures");
    } else if (failures > 0) {
        set_exit(kProblem);
    }
}

// The arguments of `metrics`: the file to replace, or none to print.
struct MetricsArgs {
    std::string textfile;
};

}  // namespace

void register_metrics(Verb app) {
    Verb metrics = app.add_subcommand("metrics", "The chain and its hardware in the Prometheus text format");
    auto args = std::make_shared<MetricsArgs>();
    metrics.add_option("--textfile", args->textfile,
                       "Replace FILE atomically instead of printing (for the node exporter's textfile collector)");
    metrics.callback([args] {
        if (!args->textfile.empty() && options().json) {
            fail("--json and --textfile do not go together: the file holds the Prometheus text format");
            return;
        }
        run_metrics(args->textfile);
    });
}

}  // namespace talvcli
