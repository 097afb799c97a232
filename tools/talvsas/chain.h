// chain.h - the ordered chain as `talvsas list` and `talvsas check links` see it, and its verdict.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace talvcli {

// The model name of a record, "?" where it cannot be told.
std::string model_text(const ENCLOSURE_INFO *rec);

// 1 port fine, 0 broken or missing, -1 the check failed.
int port_link_ok(const ENCLOSURE_INFO *rec, int idx);

// Whether every discovered enclosure is in the ordered chain and every link of the chain is good.
struct Verdict {
    std::vector<uint64_t> leftOut;                   // discovered, not placed in the chain
    std::vector<std::pair<uint64_t, int>> badLinks;  // enclosure and port (from 1)
    bool ok() const { return leftOut.empty() && badLinks.empty(); }
};

// The ordered chain and the enclosures the ordering left out, from one discovery
// (TALVEnclosureEnumByValidLinkLeftOut). False when the enclosures cannot be discovered or
// ordered (reported).
bool enumerate_and_order(EnclosureList &ordered, int *allValid, std::vector<uint64_t> &leftOut);

// Fills `v` from the ordered chain and what it left out.
void chain_verdict(const ENCLOSURE_LIST *ordered, const std::vector<uint64_t> &leftOut, Verdict &v);
nlohmann::ordered_json verdict_json(const Verdict &v);
// The walk flag of the ordering says only whether a bad link stopped the walk.
void print_walk(int allValid);
void print_verdict(const Verdict &v);

}  // namespace talvcli
