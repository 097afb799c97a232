// scenario_support.h - a virtual appliance under the test's root, its enumerated list, and what
// the topology says each record must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "appliances.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"
#include "talvsim.h"
#include "talvtest.h"

namespace enumtest {

// One wide port as the topology says it is cabled. `far` names what is at the far end: a host
// adapter label, an enclosure label (its record's unique), or "" for nothing.
struct PortWant {
    std::string far;
    int phyUsage;
    int portType;
    int encPortType;
};

// One record of the list as the topology says it must be.
struct RecordWant {
    std::string label;               // enclosure label
    std::vector<std::string> hosts;  // host adapter labels of HBAInfoList, in order
    std::vector<PortWant> ports;
    int paths = 0;                    // merged record over that many paths; 0 a plain record
    std::vector<std::string> slaves;  // labels "edge.1" of slave expanders joined to it

    RecordWant(std::string l, std::vector<std::string> h, std::vector<PortWant> p, int n = 0,
               std::vector<std::string> s = {})
        : label(std::move(l)), hosts(std::move(h)), ports(std::move(p)), paths(n), slaves(std::move(s)) {}
};

class ScenarioTest : public talvtest::RootedTest {
protected:
    void TearDown() override {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }

    void load(const std::string &example) { topo_ = talvtest::load_example(example); }
    void build() { built_ = talvtest::build_appliance(topo_, root()); }
    int enumerate() { return TALVEnclosureListEnum(&list_); }

    std::vector<ENCLOSURE_INFO *> records() const {
        std::vector<ENCLOSURE_INFO *> out;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) out.push_back(n->info);
        return out;
    }
    const talvsim::Enclosure &enclosure(const std::string &label) const {
        for (const auto &e : topo_.enclosures) {
            if (e.name == label) return e;
        }
        ADD_FAILURE() << "no enclosure " << label;
        return topo_.enclosures.front();
    }
    talvsim::Enclosure &enclosure_mut(const std::string &label) {
        return const_cast<talvsim::Enclosure &>(enclosure(label));
    }
    bool has_host(const std::string &label) const { return built_.hosts.count(label) != 0; }

    // Kernel names of the enclosure-services expanders, in the order the services list them.
    std::vector<std::string> ses_names() const {
        PTLIBC_SZLIST names = TLIBCSzListAlloc(512);
        std::vector<std::string> out;
        if (TALVSESExpanderEnum(&names) == 0) {
            for (int i = 0; i < names->nItem; ++i) out.push_back(TLIBCSzListGet(names, i));
        }
        TLIBCSzListFree(names);
        return out;
    }

    // Kernel names of an enclosure's first expander, in the order the services list them.
    std::vector<std::string> paths_of(const std::string &label) const {
        std::vector<std::string> out;
        auto it = built_.expanders.find(label + ".1");
        if (it == built_.expanders.end()) return out;
        for (const std::string &n : ses_names()) {
            for (const std::string &k : it->second) {
                if (k == n) out.push_back(n);
            }
        }
        return out;
    }
    // Index among the hosts that see an enclosure's first expander, for one of its kernel names.
    int host_index(const std::string &label, const std::string &kernelName) const {
        const auto &names = built_.expanders.at(label + ".1");
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == kernelName) return static_cast<int>(i);
        }
        return -1;
    }
    static int number_of(const std::string &block) {
        size_t i = block.find_first_of("0123456789");
        return i == std::string::npos ? 0 : std::stoi(block.substr(i));
    }
    static int host_of(const std::string &expanderName) {
        int h = -1;
        sscanf(expanderName.c_str(), "expander-%d:", &h);
        return h;
    }

    // The disk IDs the topology puts in an enclosure's slots (or cache slots): over path `hostIdx`
    // (-1 for a host-attached enclosure), or the multipath devices when `merged`.
    std::vector<int> slots_want(const std::string &label, int count, bool cache, int hostIdx, bool merged) const {
        std::vector<int> out(static_cast<size_t>(count), 0);
        const auto &e = enclosure(label);
        std::vector<int> slots;
        for (const auto &d : cache ? e.caches : e.disks) {
            if (d.slot == -1) {  // "all"
                for (int s = 1; s <= count; ++s) slots.push_back(s);
            } else {
                slots.push_back(d.slot);
            }
        }
        for (int slot : slots) {
            std::string key = label + (cache ? " cache " : " slot ") + std::to_string(slot);
            if (merged) {
                auto h = built_.holders.find(key);
                if (h != built_.holders.end() && topo_.appliance.multipathd) out[slot - 1] = number_of(h->second);
                continue;
            }
            const auto &blocks = built_.disks.at(key);
            out[slot - 1] = number_of(blocks.at(hostIdx < 0 ? 0 : hostIdx));
        }
        return out;
    }

    // The unique a far label stands for in the list.
    uint64_t unique_of(const std::string &far, const std::map<std::string, uint64_t> &uniques) const {
        if (far.empty()) return 0;
        if (has_host(far)) return built_.addresses.at(far);
        auto it = uniques.find(far);
        return it != uniques.end() ? it->second : built_.addresses.at(far);
    }

    // Checks the whole list against the wanted records, in the order the list must have them:
    // a host-attached head first, then every master in the order the services list it.
    void expect_list(const std::vector<RecordWant> &wants) {
        std::map<std::string, uint64_t> uniques;
        std::map<std::string, const RecordWant *> byLabel;
        std::string pseudo;
        for (const RecordWant &w : wants) {
            byLabel[w.label] = &w;
            uniques[w.label] = w.hosts.empty() ? built_.addresses.at(w.label + ".1") : built_.addresses.at(w.hosts[0]);
            if (built_.expanders.count(w.label + ".1") == 0) pseudo = w.label;
        }
        std::vector<std::string> order;
        if (!pseudo.empty()) order.push_back(pseudo);
        for (const std::string &name : ses_names()) {
            for (const auto &[xlabel, kernel] : built_.expanders) {
                std::string label = xlabel.substr(0, xlabel.rfind('.'));
                bool here = false;
                for (const auto &k : kernel) here = here || (k == name && xlabel == label + ".1");
                if (!here || byLabel.count(label) == 0) continue;
                if (byLabel[label]->paths == 0 || std::find(order.begin(), order.end(), label) == order.end())
                    order.push_back(label);
            }
        }
        auto recs = records();
        ASSERT_EQ(recs.size(), order.size()) << log_text();
        int notReady = list_->notReady;
        for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) EXPECT_EQ(n->notReady, notReady);

        std::map<std::string, int> seenPaths;
        for (size_t i = 0; i < recs.size(); ++i) {
            const RecordWant &w = *byLabel.at(order[i]);
            const ENCLOSURE_INFO *rec = recs[i];
            SCOPED_TRACE("record " + std::to_string(i + 1) + ": " + w.label);
            const talvsim::Enclosure &e = enclosure(w.label);
            char model[64] = {};
            ASSERT_EQ(TALVEnclosureModelNameGetByID(e.model, model, sizeof model), 0);
            EXPECT_STREQ(rec->model, model);
            EXPECT_EQ(rec->modelId, e.model);
            EXPECT_EQ(rec->unique, uniques.at(w.label));

            std::vector<std::string> paths = paths_of(w.label);
            int path = seenPaths[w.label]++;
            bool pseudoRec = w.label == pseudo;
            EXPECT_EQ(rec->isPseudo, pseudoRec && w.slaves.empty() ? 1 : 0);
            if (pseudoRec) {
                EXPECT_EQ(rec->hostId, 0);
            } else {
                ASSERT_LT(static_cast<size_t>(path), paths.size());
                EXPECT_EQ(rec->hostId, host_of(paths[static_cast<size_t>(path)]));
            }
            // LED operations follow the expander list.
            EXPECT_EQ(rec->diskLedSet,
                      rec->expanderInfoList != nullptr ? TALVEnclosureSESDiskLedSet : TALVEnclosureHBADiskLedSet);
            EXPECT_EQ(rec->diskLedSetAll,
                      rec->expanderInfoList != nullptr ? TALVEnclosureSESDiskLedSetAll : TALVEnclosureHBADiskLedSetAll);

            // Host adapters.
            std::vector<std::string> hosts;
            for (const HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
                hosts.push_back(h->name);
                EXPECT_NE(h->hbaId, 0);
            }
            std::vector<std::string> hostsWant;
            for (const auto &h : w.hosts) hostsWant.push_back(built_.hosts.at(h));
            EXPECT_EQ(hosts, hostsWant);

            // Expanders: the master of this path, then the slaves.
            std::vector<std::string> exps;
            for (const EXPANDER_INFO *x = rec->expanderInfoList; x != nullptr; x = x->next) {
                exps.push_back(std::string(x->isMaster ? "master " : "slave ") + x->name);
            }
            std::vector<std::string> expsWant;
            if (!pseudoRec) expsWant.push_back("master " + paths[static_cast<size_t>(path)]);
            for (const auto &s : w.slaves) expsWant.push_back("slave " + built_.expanders.at(s).at(0));
            EXPECT_EQ(exps, expsWant);

            // Multipath role and paths.
            if (w.paths == 0) {
                EXPECT_EQ(rec->multipathRole, SINGLE_PATH);
            } else {
                EXPECT_EQ(rec->multipathRole, MULTIPATH_MERGED);
                ASSERT_EQ(rec->pathCount, w.paths);
                for (int p = 0; p < w.paths; ++p) {
                    SCOPED_TRACE("path " + std::to_string(p + 1));
                    const ENCLOSURE_INFO *pr = rec->pathInfo[p];
                    ASSERT_NE(pr, nullptr);
                    EXPECT_EQ(pr->multipathRole, p == 0 ? PRIMARY_PATH : SECONDARY_PATH);
                    EXPECT_EQ(pr->unique, rec->unique);
                    ASSERT_NE(pr->expanderInfoList, nullptr);
                    EXPECT_EQ(pr->expanderInfoList->name, paths.at(static_cast<size_t>(p)));
                    int hi = host_index(w.label, paths.at(static_cast<size_t>(p)));
                    EXPECT_EQ(std::vector<int>(pr->diskIds, pr->diskIds + pr->diskMax),
                              slots_want(w.label, pr->diskMax, false, hi, false));
                }
                if (w.paths == 1) {
                    EXPECT_EQ(rec->pathInfo[1], nullptr);
                }
            }

            // Slots and cache slots.
            int hi = pseudoRec ? -1 : host_index(w.label, paths[static_cast<size_t>(path)]);
            if (w.slaves.empty()) {
                EXPECT_EQ(std::vector<int>(rec->diskIds, rec->diskIds + rec->diskMax),
                          slots_want(w.label, rec->diskMax, false, hi, w.paths > 0));
            }
            EXPECT_EQ(std::vector<int>(rec->cacheIds, rec->cacheIds + rec->cacheMax),
                      slots_want(w.label, rec->cacheMax, true, hi, w.paths > 0));

            // Wide ports.
            ASSERT_EQ(rec->widePortNumber, static_cast<int>(w.ports.size()));
            for (size_t p = 0; p < w.ports.size(); ++p) {
                SCOPED_TRACE("port " + std::to_string(p + 1));
                const WIDE_PORT_INFO &got = rec->widePorts[p];
                const PortWant &pw = w.ports[p];
                EXPECT_EQ(got.targetUnique, unique_of(pw.far, uniques));
                EXPECT_EQ(got.targetPhyUsage, pw.phyUsage);
                EXPECT_EQ(got.targetPortType, pw.portType);
                EXPECT_EQ(got.encPortType, pw.encPortType);
                EXPECT_EQ(got.isValid, 1);
            }
        }
    }

    talvsim::Topology topo_;
    talvsim::BuildResult built_;
    ENCLOSURE_LIST *list_ = nullptr;
};

}  // namespace enumtest
