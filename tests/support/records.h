// records.h - enclosure records, lists and cables built by hand for tests: records from the model
// catalogue with chosen expanders and host adapters, merged records of multipath enclosures,
// cables between wide ports, and the chain fixture that lays out what the ordering reads (the
// expanders' revision files and enclosure-services state, the appliance settings).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace talvtest {

struct InfoDeleter {
    void operator()(ENCLOSURE_INFO *p) const { TALVEnclosureInfoFree(p); }
};
using InfoPtr = std::unique_ptr<ENCLOSURE_INFO, InfoDeleter>;

// An expander of a hand-made record.
struct Expander {
    int isMaster;
    const char *devNode;
    const char *name;
};

// Appends `expanders`, in order, to the record's expander list.
void append_expanders(ENCLOSURE_INFO *rec, const std::vector<Expander> &expanders);

// A record of catalogue model `modelId` whose expander list holds `expanders` in order.
InfoPtr make_enclosure(int modelId, uint64_t unique, std::initializer_list<Expander> expanders);

// One path of a multipath enclosure: its role and the name of its master expander (nullptr for a
// path record without a master expander).
struct Path {
    int role;
    const char *expanderName;
};

// A merged record standing for the enclosure `unique` seen over `paths`.
InfoPtr make_merged(uint64_t unique, const std::vector<Path> &paths);

// A wide port: the enclosure's unique and the port number from 1.
using Port = std::pair<uint64_t, int>;

// Cables port `portA` (from 1) of `a` to port `portB` of `b`, both sides.
void cable(ENCLOSURE_INFO *a, int portA, ENCLOSURE_INFO *b, int portB);
// Cables port `portA` of `a` to a host adapter without a catalogue row.
void cable_to_unknown_adapter(ENCLOSURE_INFO *a, int portA, uint64_t adapterAddress);

// The uniques of a list, in order.
std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list);
// (unique, port from 1) of every wide port whose isValid is 0, over the records given.
std::vector<Port> invalid_ports(const std::vector<const ENCLOSURE_INFO *> &records);
std::vector<Port> invalid_ports(const ENCLOSURE_LIST *list);

// Expander id of the master expander of a model (0 when the model has none here).
int expander_of_model(int modelId);

// Enclosure lists built by hand for the ordering: records appended to list_, their expanders'
// files laid out under the test's root.
class ChainTest : public RootedTest {
public:
    void SetUp() override;
    void TearDown() override;

    // Appliance settings: maximum enclosure count (0 leaves the key out), multipath support and
    // the hardware version text.
    void configure(int encMax, bool multipath, const std::string &hwVersion = "U04");

    // An expansion unit or head unit with one master expander of the model's chip, appended to
    // list_. Its expander shows firmware revision `rev` and board location `location`.
    ENCLOSURE_INFO *add_unit(int modelId, uint64_t unique, const std::string &rev = "0209", int location = 1);
    // A head unit whose ports are host adapter `hbaId`'s (a pseudo enclosure), appended to list_.
    ENCLOSURE_INFO *add_pseudo_head(int modelId, uint64_t unique, int hbaId);
    // The merged form of an expansion unit on a multipath appliance: path records with the
    // given master expander names; an empty secondary name gives one path. `secondaryOnly`
    // makes the single path a secondary one.
    ENCLOSURE_INFO *add_merged_unit(int modelId, uint64_t unique, const std::string &primaryName,
                                    const std::string &secondaryName = "", bool secondaryOnly = false);

    static void cable(ENCLOSURE_INFO *a, int portA, ENCLOSURE_INFO *b, int portB) {
        talvtest::cable(a, portA, b, portB);
    }
    static void cable_to_unknown_adapter(ENCLOSURE_INFO *a, int portA, uint64_t adapterAddress) {
        talvtest::cable_to_unknown_adapter(a, portA, adapterAddress);
    }
    static std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list) { return talvtest::uniques(list); }
    static std::vector<Port> invalid_ports(const std::vector<const ENCLOSURE_INFO *> &records) {
        return talvtest::invalid_ports(records);
    }
    static std::vector<Port> invalid_ports(const ENCLOSURE_LIST *list) { return talvtest::invalid_ports(list); }

    ENCLOSURE_LIST *list_ = nullptr;

private:
    EXPANDER_INFO *make_expander(int modelId, uint64_t unique, const std::string &rev, int location,
                                 const std::string &name = "");
    void append(ENCLOSURE_INFO *rec);
    int nextExpander_ = 0;
};

}  // namespace talvtest
