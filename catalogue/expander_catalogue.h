// expander_catalogue.h - the expander chips the library knows, one row per expander id, and the
// map from expander id to the model id of the enclosure it belongs to.
#pragma once

#include <cstdint>

#include "codes.h"

namespace talv::catalogue {

struct ExpanderRow {
    int expanderId;
    const char *modelName;
    int phyCount;
    int diskMax;
    int widePortNumber;
    int isInternal;
    int diskOrderCount;
    int cacheMax;
    std::uint64_t requiredFirmwareVersion;  // 0: any revision
    int fanCount;
    int fanModuleCount;
    int expansionUnitFlag;
    int powerCount;
    int powerOffSupported;
    Codes encPortType;  // by wide port number - 1: 1 upstream, 2 downstream, 3 internal link
    Codes phyUsage;     // targetPhyUsage code by phy number
    Codes diskOrder;    // disk code of each enclosure-services device-slot element, from element 1
    // The edge expanders of the 60-bay head list the same twelve codes in diskOrder although each
    // carries twenty slots of its own; their device-slot elements follow their disk phys instead
    // (element = disk phy number + 1).
    bool elementsFollowDiskPhys;
};

// phyUsage by phy number.
inline constexpr Codes kPhys1 =
    phys(28).set(0, 7, 0).set(8, 11, 1).set(12, 15, 2).list(16, 27, {7, 8, 9, 68, 10, 11, 12, 69, 13, 14, 15, 16});
inline constexpr Codes kPhys2_6 =
    phys(28).set(0, 3, 1).set(4, 7, 2).set(8, 11, 3).set(12, 15, 4).ascending(16, 27, 7, 18);
inline constexpr Codes kPhys3 = phys(28).set(0, 3, 1).set(4, 7, 2).ascending(8, 19, 7, 18).set(20, 27, 6);
inline constexpr Codes kPhys4_5_7 = phys(28).set(0, 7, 0).set(8, 11, 2).set(12, 15, 1).ascending(16, 27, 7, 18);
inline constexpr Codes kPhys8_10 =
    phys(36).set(0, 15, 6).set(16, 19, 1).set(20, 23, 2).list(24, 35, {16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9});
inline constexpr Codes kPhys9 = phys(36)
                                    .list(0, 11, {20, 19, 21, 23, 22, 24, 25, 26, 27, 28, 29, 30})
                                    .set(12, 15, 6)
                                    .set(16, 19, 1)
                                    .set(20, 23, 2)
                                    .list(24, 35, {16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9});
inline constexpr Codes kPhys11 =
    phys(28)
        .list(0, 19, {7, 8, 9, 10, 11, 22, 23, 24, 25, 26, 37, 38, 39, 40, 41, 52, 53, 54, 55, 56})
        .set(20, 23, 70)
        .set(24, 27, 6);
inline constexpr Codes kPhys12 =
    phys(28)
        .list(0, 19, {12, 13, 14, 15, 16, 27, 28, 29, 30, 31, 42, 43, 44, 45, 46, 57, 58, 59, 60, 61})
        .set(20, 23, 70)
        .set(24, 27, 6);
inline constexpr Codes kPhys13 =
    phys(28)
        .list(0, 19, {17, 18, 19, 20, 21, 32, 33, 34, 35, 36, 47, 48, 49, 50, 51, 62, 63, 64, 65, 66})
        .set(20, 23, 70)
        .set(24, 27, 6);
inline constexpr Codes kPhys21 = phys(36)
                                     .list(0, 11, {21, 22, 20, 19, 25, 26, 24, 23, 29, 30, 28, 27})
                                     .set(12, 15, 1)
                                     .set(16, 19, 2)
                                     .set(20, 23, 6)
                                     .list(24, 35, {9, 10, 8, 7, 17, 18, 16, 15, 13, 14, 12, 11});
inline constexpr Codes kPhys22 = phys(36).set(0, 11, 6).set(12, 15, 1).set(16, 19, 2).set(20, 23, 6).list(
    24, 35, {15, 11, 8, 7, 18, 14, 10, 9, 17, 16, 13, 12});

// diskOrder.
inline constexpr Codes kOrder1 = phys(12).list(0, 11, {7, 8, 9, 68, 10, 11, 12, 69, 13, 14, 15, 16});
inline constexpr Codes kOrder12 = phys(12).ascending(0, 11, 7, 18);
inline constexpr Codes kOrder24 = phys(24).ascending(0, 23, 7, 30);
inline constexpr Codes kOrderEdge = phys(20).ascending(0, 11, 7, 18).set(12, 19, 0);

// Ids 14 to 20 are assigned to expanders but have no row.
inline constexpr ExpanderRow kExpanders[] = {
    // id  modelName               phys disks ports internal orders cache firmware fans fanModules expansion supplies
    // powerOff  encPortType            phyUsage    diskOrder   followPhys
    {1, "Talvoryn-U01", 28, 10, 2, 1, 12, 2, 0, 0, 0, 0, 0, 0, codes({2, 2}), kPhys1, kOrder1, false},
    {2, "Talvoryn-U02", 28, 12, 4, 0, 12, 0, 0, 4, 0, 1, 2, 0, codes({1, 1, 2, 2}), kPhys2_6, kOrder12, false},
    {3, "Talvoryn-U03", 28, 12, 2, 0, 12, 0, 0, 8, 4, 1, 2, 1, codes({1, 2}), kPhys3, kOrder12, false},
    {4, "Talvoryn-U04", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, codes({2, 2}), kPhys4_5_7, kOrder12, false},
    {5, "Talvoryn-U05", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, codes({2, 2}), kPhys4_5_7, kOrder12, false},
    {6, "Talvoryn-U06", 28, 12, 4, 0, 12, 0, 0, 4, 0, 1, 2, 1, codes({1, 1, 2, 2}), kPhys2_6, kOrder12, false},
    {7, "Talvoryn-U07", 28, 12, 2, 1, 12, 0, 0, 0, 0, 0, 0, 0, codes({2, 2}), kPhys4_5_7, kOrder12, false},
    {8, "Talvoryn-U09", 36, 12, 2, 0, 12, 0, 0x209, 8, 4, 1, 2, 0, codes({1, 2}), kPhys8_10, kOrder12, false},
    {9, "Talvoryn-U10", 36, 24, 2, 0, 24, 0, 0x209, 8, 4, 1, 2, 0, codes({1, 2}), kPhys9, kOrder24, false},
    {10, "Talvoryn-U11", 36, 12, 2, 0, 12, 0, 0, 8, 4, 1, 2, 0, codes({1, 2}), kPhys8_10, kOrder12, false},
    {11, "AIC 12G-4U60: Edge-L", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, codes({3}), kPhys11, kOrderEdge, true},
    {12, "AIC 12G-4U60: Edge-C", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, codes({3}), kPhys12, kOrderEdge, true},
    {13, "AIC 12G-4U60: Edge-R", 28, 20, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0, codes({3}), kPhys13, kOrderEdge, true},
    {21, "Talvoryn-U_21", 36, 24, 2, 0, 24, 0, 0, 4, 0, 1, 2, 0, codes({1, 2}), kPhys21, kOrder24, false},
    {22, "Talvoryn-U22", 36, 12, 2, 0, 12, 0, 0, 4, 0, 1, 2, 0, codes({1, 2}), kPhys22, kOrder12, false},
};

// Model id of the enclosure of expander ids 1 to 22, indexed by expander id - 1.
inline constexpr int kExpanderModelIds[22] = {
    1,  2,  3,  4,  5, 6, 7,  // 1-7: the same number
    9,                        // 8
    10,                       // 9
    11,                       // 10
    14, 14, 14,               // 11-13: edge expanders of the 60-bay head
    22, 22, 22,               // 14-16
    24, 24, 24, 24,           // 17-20
    25,                       // 21
    26,                       // 22
};

constexpr bool rows_consistent() {
    for (const ExpanderRow &row : kExpanders) {
        if (!row.phyUsage.complete() || row.phyUsage.count != row.phyCount) return false;
        if (!row.diskOrder.complete() || row.diskOrder.count != row.diskOrderCount) return false;
        if (!row.encPortType.complete() || row.encPortType.count != row.widePortNumber) return false;
        if (row.elementsFollowDiskPhys && row.diskMax > row.phyCount) return false;
    }
    return true;
}
static_assert(rows_consistent(), "every expander row gives each phy, element and port exactly once");

constexpr const ExpanderRow *find_expander(int expanderId) {
    for (const ExpanderRow &row : kExpanders) {
        if (row.expanderId == expanderId) return &row;
    }
    return nullptr;
}

// Lookups by id and by model: the expanders of one unit of a model (those with a row), by ascending id.
constexpr bool has_expander_row(int id) { return has_row(kExpanders, &ExpanderRow::expanderId, id); }
constexpr int expander_model_id(int id) { return model_of(kExpanderModelIds, id); }
constexpr IdList expander_ids_of_model(int modelId) {
    return ids_of_model(kExpanderModelIds, modelId, has_expander_row);
}
static_assert(ids_of_every_model_fit(kExpanderModelIds, has_expander_row), "every model's ids fit an IdList");

}  // namespace talv::catalogue
