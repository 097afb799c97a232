// talvsas disk DEV|all: which enclosure holds a disk, its SAS attributes and native paths.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "common/state_paths.h"
#include "talvcore.h"
#include "talvsas.h"

namespace talvcli {

namespace {

using json = nlohmann::ordered_json;

constexpr const char kMappingFile[] = TALV_PATH_ID_MAPPING;

// rfind at position 0 is a prefix test, so only a leading "/dev/" is cut: "/dev/sas12" and "sas12"
// both give "sas12".
std::string without_dev(const std::string &dev) { return dev.rfind("/dev/", 0) == 0 ? dev.substr(5) : dev; }

const char *protocol_word(int code) {
    switch (code) {
    case 1:
        return "sata";
    case 2:
        return "smp";
    case 3:
        return "stp";
    case 4:
        return "ssp";
    default:
        return "unknown";
    }
}

// The disk id that the enclosure records hold for a device: N of "sasN"; for a native path the
// number of the multipath device standing on it; 0 for neither.
int disk_id_of(const std::string &name) {
    int id = 0;
    return TALVEnclosureDiskIdGetByDev(name.c_str(), &id) == 0 ? id : 0;
}

// The native paths of a multipath disk, whichever of its names was given; empty for a plain disk.
std::vector<std::string> native_paths(const std::string &name) {
    std::vector<std::string> out;
    PTLIBC_SZLIST list = TLIBCSzListAlloc(16);
    if (list != nullptr && TALVEnclosureDiskNativePathEnum(name.c_str(), &list) == 0) {
        for (int i = 0; i < list->nItem; ++i) out.emplace_back(TLIBCSzListGet(list, i));
    }
    TLIBCSzListFree(list);
    return out;
}

struct Where {
    const ENCLOSURE_INFO *rec = nullptr;
    int slot = 0;  // from 1
    bool cache = false;
};

struct HostAndExpander {
    std::optional<std::string> host, expander;
};

Where find_disk(ENCLOSURE_LIST *list, int id) {
    Where w;
    // Empty slots hold the id 0, so a search for 0 would otherwise report the first empty slot as
    // a hit.
    if (id == 0) return w;
    for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *r = n->info;
        if (r == nullptr) continue;
        // Slots count from 1: with the ids 4, 0, 7 a search for 7 stops at i = 2 and gives slot 3.
        // Cache slots are a series of their own that starts at 1 again, so the flag is needed to
        // tell the two apart.
        for (int i = 0; r->diskIds != nullptr && i < r->diskMax; ++i) {
            if (r->diskIds[i] == id) return {r, i + 1, false};
        }
        for (int i = 0; r->cacheIds != nullptr && i < r->cacheMax; ++i) {
            if (r->cacheIds[i] == id) return {r, i + 1, true};
        }
    }
    return w;
}

// Whether a record of a list published earlier stands for the enclosure the disk's own path
// leads to now: its nearest expander is one of the record's, or (a disk on a host port) its host
// one of the record's host adapters.
bool holds_path(const ENCLOSURE_INFO *rec, const HostAndExpander &he) {
    if (rec == nullptr || !he.host) return false;
    if (he.expander) {
        for (const EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
            if (*he.expander == e->name) return true;
        }
        return false;
    }
    for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
        if (*he.host == h->name) return true;
    }
    return false;
}

std::string model_of(const ENCLOSURE_INFO *rec) {
    char buf[64] = {};
    // A model that cannot be read becomes "?", so one failed lookup does not stop the output.
    if (TALVEnclosureModelGet(rec, buf, sizeof buf) != 0) return "?";
    return buf;
}

HostAndExpander host_and_expander(const std::string &name) {
    char host[256] = {}, exp[256] = {};
    // A failed lookup leaves both names unset, and run_disk takes a missing host to mean that the
    // disk is not present. An empty expander name on success leaves only the expander unset.
    if (TALVEncHostAndExpanderNameGetByDiskName(name.c_str(), host, sizeof host, exp, sizeof exp) != 0) return {};
    HostAndExpander h;
    h.host = host;
    if (exp[0] != '\0') h.expander = exp;
    return h;
}

// The display name of the enclosure holding `dev` ("U06-2"), or without the enclosure ID ("U06").
std::optional<std::string> enclosure_name(const std::string &dev, bool withId) {
    char buf[160];
    int rc = withId ? TALVEnclosureGetByDev(dev.c_str(), buf, sizeof buf)
                    : TALVEnclosureGetByDevWithoutIndex(dev.c_str(), buf, sizeof buf);
    if (rc != 0) return std::nullopt;
    return std::string(buf);
}

// Whether the enclosure ID of a record can be read now from the mapping file (also for a record
// of the published list, which carries the ID it was published with): the lookup with the ID then
// answers at once instead of waiting for the mapping to be published.
bool id_known(const ENCLOSURE_INFO *rec) {
    int id = 0;
    return rec != nullptr &&
           (TALVEnclosureIsInternal(rec) == 1 || TALVEnclosureIdGetByPath(rec, &id, kMappingFile) == 0);
}

// An absent value is null in JSON here and "-" in a table through cell below, so the two outputs
// agree on what is unknown.
json opt(const std::optional<std::string> &v) { return v ? json(*v) : json(nullptr); }
std::string cell(const std::optional<std::string> &v) { return v ? *v : "-"; }
std::string slot_text(const Where &w) {
    if (w.rec == nullptr) return "-";
    return (w.cache ? "cache " : "") + std::to_string(w.slot);
}

// A native path of a multipath disk: its host, nearest expander and priority.
struct PathRow {
    std::string device;
    std::optional<std::string> host, expander;
    int priority = -1;  // below 0: unreadable
};

// The tables of `disk DEV`: its items, and the native paths of a multipath disk.
const ColumnTable<Item> &disk_items() {
    static const ColumnTable<Item> table({"disk"}, "items",
                                         item_columns(ColumnType::kAny, "its value (the table: - for none)"));
    return table;
}

const ColumnTable<PathRow> &disk_paths() {
    static const ColumnTable<PathRow> table(
        {"disk"}, "paths",
        {
            {{"PATH", "device", ColumnType::kString, "the native path's device name"},
             [](const PathRow &r) { return json(r.device); }},
            {{"HOST", "host", ColumnType::kString, "the SCSI host it is seen through"},
             [](const PathRow &r) { return opt(r.host); }},
            {{"EXPANDER", "expander", ColumnType::kString, "its nearest expander"},
             [](const PathRow &r) { return opt(r.expander); }},
            {{"PRIORITY", "priority", ColumnType::kNumber, "its path priority (the table: ? unreadable)"},
             [](const PathRow &r) { return r.priority >= 0 ? json(r.priority) : json(nullptr); },
             [](const PathRow &r) { return r.priority >= 0 ? std::to_string(r.priority) : std::string("?"); }},
        });
    return table;
}

void run_disk(const std::string &dev) {
    const std::string name = without_dev(dev);
    const int id = disk_id_of(name);
    std::vector<std::string> paths = native_paths(name);
    // A multipath device has no device of its own: its first path tells protocol and host.
    std::string probe = name.rfind("sas", 0) == 0 && !paths.empty() ? paths.front() : name;
    int protocol = TALVEnclosureSASProtocolGet(probe.c_str());
    HostAndExpander he = host_and_expander(probe);
    // A disk that has left sysfs is answered from the snapshot; one that is present (asked by a
    // path, a multipath device standing for none) waits for the ID mapping only when its
    // enclosure's ID is published.
    const bool present = he.host.has_value();
    // The enclosure and slot of a present disk: from the published list when it places the disk
    // in an enclosure its path leads to, else from one enumeration. A disk that has left sysfs is
    // in no enclosure now.
    EnclosureList held;
    Where where;
    if (present && id != 0) {
        ENCLOSURE_LIST *published = nullptr;
        if (TALVEnclosureListPublishedGet(&published) == 0) {
            where = find_disk(published, id);
            if (holds_path(where.rec, he)) {
                *held.out() = published;
            } else {
                where = {};
                TALVEnclosureListCacheFree(published);
            }
        }
        if (where.rec == nullptr) {
            clear_error();
            if (TALVEnclosureListEnum(held.out()) != 0) {
                fail_call("cannot enumerate the enclosures");
                return;
            }
            where = find_disk(held.get(), id);
        }
    }
    const std::string asked = present ? probe : dev;
    std::optional<std::string> enclosure, withoutId;
    withoutId = enclosure_name(asked, false);
    if (!present || id_known(where.rec)) enclosure = enclosure_name(asked, true);
    if (where.rec == nullptr && !present && !enclosure) {
        fail("no disk " + dev + " (neither present nor in the snapshot)");
        return;
    }

    std::vector<PathRow> pathRows;
    for (const std::string &p : paths) {
        HostAndExpander ph = host_and_expander(p);
        pathRows.push_back({p, ph.host, ph.expander, TALVEnclosureMultipathDiskPathPriorityGet(p.c_str())});
    }

    std::optional<std::string> unique, model;
    if (where.rec != nullptr) {
        unique = hex_address(where.rec->unique);
        model = model_of(where.rec);
    }
    const json slot = where.rec != nullptr ? json(where.slot) : json(nullptr);
    const std::vector<Item> items = {
        {"enclosure", "enclosureName", opt(enclosure), cell(enclosure)},
        {"without id", "enclosureNameWithoutId", opt(withoutId), cell(withoutId)},
        {"unique", "unique", opt(unique), cell(unique)},
        {"model", "model", opt(model), cell(model)},
        {"slot", "slot", slot, slot_text(where)},
        {"cache", "cache", where.cache, where.cache ? "yes" : "no", false},
        {"protocol", "protocol", protocol_word(protocol), protocol_word(protocol)},
        {"host", "host", opt(he.host), cell(he.host)},
        {"expander", "expander", opt(he.expander), cell(he.expander)},
    };
    if (options().json) {
        json out = {{"device", name}, {"present", present}};
        if (options().columns.empty()) {
            put_items(out, items);
            out["paths"] = disk_paths().array(pathRows);
        } else {
            disk_items().put_chosen(out, items);
            disk_paths().put_chosen(out, pathRows);
        }
        print_json(out);
        return;
    }
    notes() << "disk " << name << (present ? "" : " (gone; from the snapshot)") << "\n";
    const bool printed = disk_items().shown();
    disk_items().print(table_items(items), std_out());
    if (!pathRows.empty() && disk_paths().shown()) {
        if (printed) notes() << "\n";
        disk_paths().print(pathRows, std_out());
    }
}

// A disk of `disk all`: where it sits.
struct DiskRow {
    std::string device;
    std::optional<std::string> enclosureName;
    int slot = 0;
    bool cache = false;
    std::string protocol, model;
    uint64_t unique = 0;
};

const ColumnTable<DiskRow> &disk_columns() {
    static const ColumnTable<DiskRow> table(
        {"disk all"},
        {
            {{"DEVICE", "device", ColumnType::kString, "the disk's device name"},
             [](const DiskRow &r) { return json(r.device); }},
            {{"ENCLOSURE", "enclosureName", ColumnType::kString, "display name of its enclosure"},
             [](const DiskRow &r) { return opt(r.enclosureName); }},
            {{"SLOT", "slot", ColumnType::kNumber, "its slot (from 1; the table: cache N for a cache slot)"},
             [](const DiskRow &r) { return json(r.slot); },
             [](const DiskRow &r) { return (r.cache ? "cache " : "") + std::to_string(r.slot); }},
            {{"CACHE", "cache", ColumnType::kBool, "whether the slot is a cache slot", kJsonOnly},
             [](const DiskRow &r) { return json(r.cache); }},
            {{"PROTOCOL", "protocol", ColumnType::kString, "sata, smp, stp, ssp or unknown"},
             [](const DiskRow &r) { return json(r.protocol); }},
            {{"MODEL", "model", ColumnType::kString, "its enclosure's model"},
             [](const DiskRow &r) { return json(r.model); }},
            {{"UNIQUE", "unique", ColumnType::kAddress, "its enclosure's SAS address"},
             [](const DiskRow &r) { return json(hex_address(r.unique)); }},
        });
    return table;
}

void run_disk_all() {
    EnclosureList held;
    clear_error();
    if (TALVEnclosureListEnum(held.out()) != 0) {
        fail_call("cannot enumerate the enclosures");
        return;
    }
    std::vector<DiskRow> rows;
    // Only a multipath appliance has native paths below its disks: elsewhere none is looked for.
    const bool multipath = TLIBCSupportMultipath() != 0;
    auto paths_of = [multipath](const std::string &disk) {
        return multipath ? native_paths(disk) : std::vector<std::string>();
    };
    for (ENCLOSURE_LIST *n = held.get(); n != nullptr; n = n->next) {
        const ENCLOSURE_INFO *r = n->info;
        if (r == nullptr) continue;
        // One name per enclosure: the lookup by the first disk, with the ID when it is published.
        std::optional<std::string> name;
        bool named = false;
        auto row = [&](int id, int slot, bool cache) {
            if (id == 0) return;
            if (!named) {
                named = true;
                std::string first = "sas" + std::to_string(id);
                std::vector<std::string> firstPaths = paths_of(first);
                if (!firstPaths.empty()) first = firstPaths.front();
                name = enclosure_name(first, id_known(r));
                if (!name) name = enclosure_name(first, false);
            }
            std::string dev = "sas" + std::to_string(id);
            std::vector<std::string> paths = paths_of(dev);
            std::string probe = paths.empty() ? dev : paths.front();
            const char *protocol = protocol_word(TALVEnclosureSASProtocolGet(probe.c_str()));
            rows.push_back({dev, name, slot, cache, protocol, model_of(r), r->unique});
        };
        for (int i = 0; r->diskIds != nullptr && i < r->diskMax; ++i) row(r->diskIds[i], i + 1, false);
        for (int i = 0; r->cacheIds != nullptr && i < r->cacheMax; ++i) row(r->cacheIds[i], i + 1, true);
    }
    if (options().json) {
        print_json({{"disks", disk_columns().array(rows)}});
    } else if (rows.empty()) {
        notes() << "no disks\n";
    } else {
        disk_columns().print(rows, std_out());
    }
}

// The argument of `disk`: a disk, or "all".
struct DiskArgs {
    std::string device;
};

}  // namespace

void register_disk(Verb app) {
    declare_verb_columns(&disk_items().info());
    declare_verb_columns(&disk_paths().info());
    declare_verb_columns(&disk_columns().info());
    auto args = std::make_shared<DiskArgs>();
    Verb disk = app.add_subcommand("disk", "Which enclosure holds a disk, its slot, protocol, host and paths");
    disk.add_option("DEV", args->device, "Disk device (/dev/sas12, sas12, a native path nSas3) or \"all\"").required();
    refine_verb("disk", [args] { return args->device == "all" ? std::string("disk all") : std::string("disk"); });
    disk.callback([args] {
        if (args->device == "all") {
            set_command("disk all");
            run_disk_all();
        } else if (parse_disk_name(args->device)) {
            run_disk(args->device);
        }
    });
}

}  // namespace talvcli
