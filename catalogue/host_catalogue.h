// host_catalogue.h - the host bus adapters whose own phys carry a head unit's bays, one row per
// HBA id, and the map from HBA id to model id.
#pragma once

#include "codes.h"

namespace talv::catalogue {

struct HostRow {
    int hbaId;
    const char *boardName;
    const char *firmwareVersion;  // the version the adapter is expected to run
    int phyCount;
    int diskMax;
    int widePortNumber;  // external wide ports, 0 or 1
    Codes phyUsage;      // targetPhyUsage code by phy number
};

// phyUsage by phy number.
inline constexpr Codes kHostPhys1 = phys(8).ascending(0, 7, 23, 30);
inline constexpr Codes kHostPhys2 = phys(8).ascending(0, 7, 7, 14);
inline constexpr Codes kHostPhys3 = phys(8).ascending(0, 7, 15, 22);
inline constexpr Codes kHostPhys4 = phys(8).set(0, 3, 6).set(4, 7, 1);
inline constexpr Codes kHostPhys5_13_14 =
    phys(16).list(0, 7, {13, 17, 8, 12, 16, 15, 7, 11}).set(8, 11, 1).list(12, 15, {14, 18, 10, 9});
inline constexpr Codes kHostPhys6 = phys(24)
                                        .list(0, 7, {14, 13, 12, 11, 18, 17, 16, 15})
                                        .set(8, 11, 1)
                                        .list(12, 15, {10, 9, 8, 7})
                                        .set(16, 19, 6)
                                        .set(20, 23, 0);
inline constexpr Codes kHostPhys7 = phys(24)
                                        .list(0, 7, {14, 13, 12, 11, 18, 17, 16, 15})
                                        .set(8, 11, 1)
                                        .list(12, 15, {10, 9, 8, 7})
                                        .list(16, 19, {22, 21, 20, 19})
                                        .set(20, 23, 6);
inline constexpr Codes kHostPhys8 =
    phys(16).list(0, 7, {14, 13, 12, 11, 18, 17, 16, 15}).set(8, 11, 1).list(12, 15, {10, 9, 8, 7});
inline constexpr Codes kHostPhys9_15_17 =
    phys(16).list(0, 7, {25, 26, 24, 23, 29, 30, 28, 27}).set(8, 11, 6).list(12, 15, {21, 22, 20, 19});
inline constexpr Codes kHostPhys10_16_18 =
    phys(16).list(0, 7, {13, 14, 12, 11, 17, 18, 16, 15}).set(8, 11, 1).list(12, 15, {9, 10, 8, 7});
inline constexpr Codes kHostPhys19 = phys(16).set(0, 7, 71).set(8, 11, 1).set(12, 15, 71);

// Ids 11, 12 and 20 to 24 have no row.
inline constexpr HostRow kHosts[] = {
    // id  boardName          firmwareVersion  phys disks ports  phyUsage
    {1, "SAS9300-8i_1", "12.00.00.00", 8, 8, 0, kHostPhys1},
    {2, "SAS9300-8i_2", "12.00.00.00", 8, 8, 0, kHostPhys2},
    {3, "SAS9300-8i_3", "12.00.00.00", 8, 8, 0, kHostPhys3},
    {4, "SAS9300-8e_0", "12.00.00.00", 8, 0, 1, kHostPhys4},
    {5, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, kHostPhys5_13_14},
    {6, "TALVK24-16i4e", "14.00.01.00", 24, 16, 1, kHostPhys6},
    {7, "TALVK24-16i4e", "15.00.03.00", 24, 12, 1, kHostPhys7},
    {8, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, kHostPhys8},
    {9, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, kHostPhys9_15_17},
    {10, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, kHostPhys10_16_18},
    {13, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, kHostPhys5_13_14},
    {14, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, kHostPhys5_13_14},
    {15, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, kHostPhys9_15_17},
    {16, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, kHostPhys10_16_18},
    {17, "TALVK16-12i4e_1", "15.00.03.00", 16, 12, 0, kHostPhys9_15_17},
    {18, "TALVK16-12i4e_2", "15.00.03.00", 16, 12, 1, kHostPhys10_16_18},
    {19, "TALVK16-12i4e", "15.00.03.00", 16, 12, 1, kHostPhys19},
};

// Model id of HBA ids 1 to 24, indexed by HBA id - 1.
inline constexpr int kHostModelIds[24] = {
    15, 15, 15, 15,  // 1-4
    8,               // 5
    17,              // 6
    23, 23,          // 7-8
    16, 16,          // 9-10
    18, 18,          // 11-12
    12,              // 13
    13,              // 14
    19, 19,          // 15-16
    20, 20,          // 17-18
    14,              // 19
    21,              // 20
    22, 22,          // 21-22
    27, 27,          // 23-24
};

constexpr bool host_rows_consistent() {
    for (const HostRow &row : kHosts) {
        if (!row.phyUsage.complete() || row.phyUsage.count != row.phyCount) return false;
    }
    return true;
}
static_assert(host_rows_consistent(), "every host adapter row gives each phy exactly once");

constexpr const HostRow *find_host(int hbaId) {
    for (const HostRow &row : kHosts) {
        if (row.hbaId == hbaId) return &row;
    }
    return nullptr;
}

// Lookups by id and by model: the host adapters of a model (those with a row), by ascending id.
constexpr bool has_host_row(int id) { return has_row(kHosts, &HostRow::hbaId, id); }
constexpr int host_model_id(int id) { return model_of(kHostModelIds, id); }
constexpr IdList host_ids_of_model(int modelId) { return ids_of_model(kHostModelIds, modelId, has_host_row); }
static_assert(ids_of_every_model_fit(kHostModelIds, has_host_row), "every model's ids fit an IdList");

// The wide-port index (code - 1) of the external port from a row's phy codes: the first phy whose
// code is 1 to 4 names it, and a phy naming another wide port is more ports than `widePortNumber`.
// Returns 0 with the index, or -1 after logging the excess (or when no phy names a port).
int host_wide_port_index(const int *phyUsage, int phyCount, int widePortNumber, int *index);

}  // namespace talv::catalogue
