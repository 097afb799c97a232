/*
 * Builds enclosure records by hand and writes the files that describe their expanders, for tests
 * that work on chains of units. The free functions make single records, and an InfoPtr owns each
 * one until it is handed on. The ChainTest methods build on them, put each record into list_ and
 * return a plain pointer to it, so the test can go on changing the record in the list. Units must
 * be made before they are cabled, because cable() copies the port types that the unit builders
 * set.
 */
#include "records.h"

#include <stdio.h>
#include <stdlib.h>

namespace talvtest {

namespace {

// Zero-filled like the library's own nodes; a test that runs out of memory here is broken anyway.
template <typename T>
T *new_node() {
    // The zero fill matters: append_expanders and make_expander rely on a null next and on empty
    // strings in fields they do not set.
    auto *node = static_cast<T *>(calloc(1, sizeof(T)));
    if (node == nullptr) abort();
    return node;
}

// The catalogue's port types on the record's wide ports.
void set_port_types(ENCLOSURE_INFO *rec, int expanderId) {
    EXPANDER_SPEC *spec = nullptr;
    // ASSERT_EQ returns from this helper only. After a failed lookup the test is marked failed,
    // but the caller goes on with the port types unchanged.
    ASSERT_EQ(TALVEnclosureExpanderSpecGet(expanderId, &spec), 0) << "expander " << expanderId;
    // Bounded by the smaller count: with four ports on the record and three in the spec, the
    // fourth keeps its type.
    for (int i = 0; i < rec->widePortNumber && i < spec->widePortNumber; ++i)
        rec->widePorts[i].encPortType = spec->encPortType[i];
    TALVEnclosureExpanderSpecFree(spec);
}

}  // namespace

void append_expanders(ENCLOSURE_INFO *rec, const std::vector<Expander> &expanders) {
    // tail points at the link to fill, not at a node, so an empty list needs no case of its own
    // and a later call continues behind the earlier expanders.
    EXPANDER_INFO **tail = &rec->expanderInfoList;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (const Expander &e : expanders) {
        auto *node = new_node<EXPANDER_INFO>();
        node->isMaster = e.isMaster;
        if (e.devNode != nullptr) snprintf(node->devNode, sizeof node->devNode, "%s", e.devNode);
        if (e.name != nullptr) snprintf(node->name, sizeof node->name, "%s", e.name);
        *tail = node;
        tail = &node->next;
    }
}

// A failed init fails the test and gives null, so callers check the result before using it.
InfoPtr make_enclosure(int modelId, uint64_t unique, std::initializer_list<Expander> expanders) {
    ENCLOSURE_INFO *raw = nullptr;
    if (TALVEnclosureInfoInit(&raw, modelId) != 0 || raw == nullptr) {
        ADD_FAILURE() << "no record for model " << modelId;
        return nullptr;
    }
    InfoPtr info(raw);
    info->unique = unique;
    append_expanders(info.get(), expanders);
    return info;
}

InfoPtr make_merged(uint64_t unique, const std::vector<Path> &paths) {
    InfoPtr info = make_enclosure(2, unique, {});
    if (!info) return info;
    info->multipathRole = MULTIPATH_MERGED;
    int k = 0;
    for (const Path &p : paths) {
        // A null name still gives the path an expander, but one with isMaster 0, so a search for
        // the master finds none.
        InfoPtr path = p.expanderName != nullptr ? make_enclosure(2, unique, {{1, "sg1", p.expanderName}})
                                                 : make_enclosure(2, unique, {{0, "sg1", "expander-9:9"}});
        if (!path) return nullptr;
        path->multipathRole = p.role;
        // The merged record takes over the path here, and pathCount rises with it so that it
        // covers exactly the slots filled so far.
        info->pathInfo[k++] = path.release();
        info->pathCount = k;
    }
    return info;
}

// Ports count from 1 and the array from 0: cable(a, 3, b, 1) fills a->widePorts[2] with target
// port 1 and b->widePorts[0] with target port 3. Each side also takes the other's encPortType as
// it is now, so a type changed later does not reach the peer.
void cable(ENCLOSURE_INFO *a, int portA, ENCLOSURE_INFO *b, int portB) {
    WIDE_PORT_INFO &pa = a->widePorts[portA - 1];
    WIDE_PORT_INFO &pb = b->widePorts[portB - 1];
    pa.targetUnique = b->unique;
    pa.targetPhyUsage = portB;
    pa.targetPortType = pb.encPortType;
    pb.targetUnique = a->unique;
    pb.targetPhyUsage = portA;
    pb.targetPortType = pa.encPortType;
}

// Only this side is written, as the adapter has no record. Type 2 is also what add_pseudo_head
// gives its adapter ports.
void cable_to_unknown_adapter(ENCLOSURE_INFO *a, int portA, uint64_t adapterAddress) {
    WIDE_PORT_INFO &p = a->widePorts[portA - 1];
    p.targetUnique = adapterAddress;
    p.targetPhyUsage = 0;
    p.targetPortType = 2;
}

std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list) {
    std::vector<uint64_t> out;
    // A node without a record yields 0, which keeps positions in step with the list; invalid_ports
    // skips such a node instead.
    for (; list != nullptr; list = list->next) out.push_back(list->info != nullptr ? list->info->unique : 0);
    return out;
}

std::vector<Port> invalid_ports(const std::vector<const ENCLOSURE_INFO *> &records) {
    std::vector<Port> out;
    for (const ENCLOSURE_INFO *rec : records) {
        for (int i = 0; i < rec->widePortNumber; ++i) {
            if (rec->widePorts[i].isValid == 0) out.emplace_back(rec->unique, i + 1);
        }
    }
    return out;
}

std::vector<Port> invalid_ports(const ENCLOSURE_LIST *list) {
    std::vector<const ENCLOSURE_INFO *> records;
    for (; list != nullptr; list = list->next) {
        if (list->info != nullptr) records.push_back(list->info);
    }
    return invalid_ports(records);
}

// Ids match the model up to 7, then fall behind because some models have no entry: 9 gives 8, 25
// gives 21, and 8 itself gives 0.
int expander_of_model(int modelId) {
    switch (modelId) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return modelId;
    case 9:
        return 8;
    case 10:
        return 9;
    case 11:
        return 10;
    case 25:
        return 21;
    case 26:
        return 22;
    default:
        return 0;
    }
}

void ChainTest::SetUp() {
    RootedTest::SetUp();
    // The appliance's own folders; the library creates its state folders inside them.
    make_dirs(path("/run"));
    make_dirs(path("/var/lib"));
    // Defaults for every test; a test that needs other settings calls configure again.
    configure(8, false);
}

void ChainTest::TearDown() {
    TALVEnclosureListFree(list_);
    list_ = nullptr;
    RootedTest::TearDown();
}

void ChainTest::configure(int encMax, bool multipath, const std::string &hwVersion) {
    std::string conf;
    if (encMax > 0) conf += "sas_enclosure_max=\"" + std::to_string(encMax) + "\"\n";
    conf += std::string("support_multipath=\"") + (multipath ? "yes" : "no") + "\"\n";
    write_file("/etc.defaults/talvinfo.conf", conf);
    write_file("/proc/sys/kernel/talv_hw_version", hwVersion + "\n");
}

EXPANDER_INFO *ChainTest::make_expander(int modelId, uint64_t unique, const std::string &rev, int location,
                                        const std::string &name) {
    auto *exp = new_node<EXPANDER_INFO>();
    // The number is used up even when a name is given, so device nodes stay distinct: the first
    // expander gets sg0, the next sg1.
    const int n = nextExpander_++;
    exp->isMaster = 1;
    exp->sasAddress = unique;
    exp->expanderId = expander_of_model(modelId);
    snprintf(exp->devNode, sizeof exp->devNode, "sg%d", n);
    if (name.empty()) snprintf(exp->name, sizeof exp->name, "expander-6:%d", n);
    else snprintf(exp->name, sizeof exp->name, "%s", name.c_str());
    // The revision is filed under the expander's name and the location under its device node, so
    // both fields must be set before these writes.
    write_file(std::string("/sys/class/sas_expander/") + exp->name + "/product_rev", rev + "\n");
    write_file(std::string("/dev/") + exp->devNode, "board_location=" + std::to_string(location) + "\n");
    return exp;
}

void ChainTest::append(ENCLOSURE_INFO *rec) {
    ENCLOSURE_LIST *node = nullptr;
    ASSERT_EQ(TALVEnclosureListInit(&node), 0);
    node->info = rec;
    ASSERT_EQ(TALVEnclosureListAdd(&list_, node), 0);
}

ENCLOSURE_INFO *ChainTest::add_unit(int modelId, uint64_t unique, const std::string &rev, int location) {
    InfoPtr rec = make_enclosure(modelId, unique, {});
    if (!rec) return nullptr;
    rec->expanderInfoList = make_expander(modelId, unique, rev, location);
    rec->hostId = 6;
    set_port_types(rec.get(), rec->expanderInfoList->expanderId);
    // The list and the InfoPtr both point at the record until release(); without it the record
    // would be freed while list_ still holds it.
    append(rec.get());
    return rec.release();
}

ENCLOSURE_INFO *ChainTest::add_pseudo_head(int modelId, uint64_t unique, int hbaId) {
    InfoPtr rec = make_enclosure(modelId, unique, {});
    if (!rec) return nullptr;
    rec->isPseudo = 1;
    auto *hba = new_node<HBA_INFO>();
    hba->hostId = 6;
    hba->sasAddress = unique;
    hba->hbaId = hbaId;
    snprintf(hba->name, sizeof hba->name, "host6");
    rec->HBAInfoList = hba;
    for (int i = 0; i < rec->widePortNumber; ++i) {
        rec->widePorts[i].encPortType = 2;
        rec->widePorts[i].targetPortType = 2;
        // Marks the port as not cabled yet; cable() overwrites it with the peer's port number.
        rec->widePorts[i].targetPhyUsage = -1;
    }
    append(rec.get());
    return rec.release();
}

ENCLOSURE_INFO *ChainTest::add_merged_unit(int modelId, uint64_t unique, const std::string &primaryName,
                                           const std::string &secondaryName, bool secondaryOnly) {
    auto path = [&](const std::string &name, int role) {
        InfoPtr p = make_enclosure(modelId, unique, {});
        p->multipathRole = role;
        p->expanderInfoList = make_expander(modelId, unique, "0209", 1, name);
        set_port_types(p.get(), p->expanderInfoList->expanderId);
        return p.release();
    };
    InfoPtr rec = make_enclosure(modelId, unique, {});
    if (!rec) return nullptr;
    rec->hostId = 6;
    rec->multipathRole = MULTIPATH_MERGED;
    rec->pathInfo[0] = path(primaryName, secondaryOnly ? SECONDARY_PATH : PRIMARY_PATH);
    rec->pathCount = 1;
    // secondaryOnly wins over a secondary name: the single path then carries primaryName with the
    // secondary role.
    if (!secondaryName.empty() && !secondaryOnly) {
        rec->pathInfo[1] = path(secondaryName, SECONDARY_PATH);
        rec->pathCount = 2;
    }
    // The merged record's own expander list mirrors its first path's.
    rec->expanderInfoList = new_node<EXPANDER_INFO>();
    *rec->expanderInfoList = *rec->pathInfo[0]->expanderInfoList;
    set_port_types(rec.get(), rec->expanderInfoList->expanderId);
    append(rec.get());
    return rec.release();
}

}  // namespace talvtest
