// The virtual appliance's topology: the JSON text through the parser, the reader of every field
// and the whole layout and rendering of the tree a build would write (nothing is written). Any
// refusal is a talvsim::Error whose message is one line naming the place ("hosts[0].board:
// missing"); no other exception escapes.
#include <stdint.h>

#include <exception>
#include <string>

#include "fuzz_support.h"
#include "talvsim.h"

namespace {

// The verdict on a text: "" accepted, else the refusal.
std::string verdict(const std::string &text) {
    try {
        talvsim::Topology t = talvsim::load_topology(text);
        talvsim::check(t);
        return "";
    } catch (const talvsim::Error &e) {
        const std::string what = e.what();
        FUZZ_CHECK(!what.empty());
        FUZZ_CHECK(what.find('\n') == std::string::npos);
        FUZZ_CHECK(what.find(": ") != std::string::npos);
        return what;
    } catch (const std::exception &e) {
        fprintf(stderr, "not a refusal of the topology: %s\n", e.what());
        talvfuzz::fail(__FILE__, __LINE__, "only talvsim::Error leaves the reader");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    verdict(text);
    return 0;
}
