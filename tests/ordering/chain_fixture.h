// chain_fixture.h - enclosure lists built by hand for the ordering tests: records from the model
// catalogue, expanders with their sysfs revision and enclosure-services state files, cables
// between wide ports, and the appliance settings the ordering reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace ordtest {

// A wide port: the enclosure's unique and the port number from 1.
using Port = std::pair<uint64_t, int>;

class ChainTest : public talvtest::RootedTest {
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

    // Cables port `portA` (from 1) of `a` to port `portB` of `b`, both sides.
    static void cable(ENCLOSURE_INFO *a, int portA, ENCLOSURE_INFO *b, int portB);
    // Cables port `portA` of `a` to a host adapter without a catalogue row.
    static void cable_to_unknown_adapter(ENCLOSURE_INFO *a, int portA, uint64_t adapterAddress);

    static std::vector<uint64_t> uniques(const ENCLOSURE_LIST *list);
    // (unique, port from 1) of every wide port whose isValid is 0, over the records given.
    static std::vector<Port> invalid_ports(const std::vector<const ENCLOSURE_INFO *> &records);
    static std::vector<Port> invalid_ports(const ENCLOSURE_LIST *list);

    ENCLOSURE_LIST *list_ = nullptr;

private:
    EXPANDER_INFO *make_expander(int modelId, uint64_t unique, const std::string &rev, int location,
                                 const std::string &name = "");
    void set_port_types(ENCLOSURE_INFO *rec, int expanderId);
    void append(ENCLOSURE_INFO *rec);
    int nextExpander_ = 0;
};

// Expander id of the master expander of a model (0 when the model has none here).
int expander_of_model(int modelId);

}  // namespace ordtest
