// appliance.h - virtual appliances for the discovery tests, built under the test's root.
#pragma once

#include <stdio.h>

#include <string>

#include "appliances.h"
#include "talvcore.h"
#include "talvtest.h"

namespace discoverytest {

class ApplianceTest : public talvtest::RootedTest {
protected:
    // Writes the appliance under the root, replacing what an earlier build of this test laid out.
    talvsim::BuildResult build(const talvsim::Topology &t) { return talvtest::build_appliance(t, root()); }

    // An appliance with hardware version `version` and one expansion unit of model 2 cabled to
    // an external host adapter; the unit's expander reports `vendor` and `product`.
    static talvsim::Topology one_unit(const std::string &version, const std::string &vendor,
                                      const std::string &product) {
        talvsim::Topology t;
        t.appliance.hw_version = version;
        talvsim::Host &h = t.add_host("hba", "SAS9300-8e_0");
        h.hba_id = 4;
        h.host_no = 6;
        t.add_enclosure("unitA", 2);
        t.cable("hba port 1", "unitA port 1");
        talvsim::Override &o = t.add_override();
        o.expander = "unitA";
        o.vendor_id = vendor;
        o.product_id = product;
        return t;
    }

    // A file of the tree removed after the layout.
    static void remove_file(talvsim::Topology &t, const std::string &kpath) { t.add_override().remove = kpath; }
};

// The platform error tail as it stands now: "[0x%04X %s:%d]".
inline std::string error_tail() {
    char tail[128];
    snprintf(tail, sizeof tail, "[0x%04X %s:%d]", TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine());
    return tail;
}

}  // namespace discoverytest
