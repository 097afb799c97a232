// model_traits.h - every rule of the library that depends on the enclosure model, one row per
// model id. Code asks this table (model_traits(id)) instead of comparing model ids itself.
//
// Columns:
//   id         the model id (ids produced by the expander and host adapter maps without a
//              catalogue row have their row here too: 18, 21, 22, 24, 27)
//   ordering   how a chain headed by this model is ordered: kDualLink, kMarrowfen, kDualChain,
//              or kNoOrdering (the model cannot head a chain)
//   forceLed   the "on" disk LED is sent as the stronger code when forced
//   mixGroup   0: a unit of this model may only follow units of the same model; 1: units of
//              group 1 may follow one another whatever their models
//   blocked    the heads behind which a unit of this model is left out: kNotBlocked, kAnyHead,
//              or the model id of the one head that blocks it
//   location   board-location rule: kLocationChecked (checked when the head asks), kNoLocation
//              (never checked: the unit has no board location), kHeadChecksLocation (a head
//              whose appliance checks that its units sit at board location 1)
//   diskPower  the unit switches the power of each disk slot through its expanders
//   chassisSn  the unit's EEPROM holds a chassis serial number
//   acRecover  the "ac_recover_block" setting: kAcRecoverDecides (a head whose appliance keeps the
//              setting: recovery after a power loss is blocked behind it unless every expansion
//              unit is kAcRecoverKeeps), kAcRecoverKeeps (a unit that keeps recovery possible),
//              kAcRecoverNone
#pragma once

namespace talv::catalogue {

enum Ordering { kNoOrdering, kDualLink, kMarrowfen, kDualChain };
enum Location { kLocationChecked, kNoLocation, kHeadChecksLocation };
enum AcRecover { kAcRecoverNone, kAcRecoverDecides, kAcRecoverKeeps };
inline constexpr int kNotBlocked = 0;
inline constexpr int kAnyHead = -1;

struct ModelTraits {
    int id;
    Ordering ordering;
    bool forceLed;
    int mixGroup;
    int blocked;
    Location location;
    bool diskPower;
    bool chassisSn;
    AcRecover acRecover;
};

// clang-format off
inline constexpr ModelTraits kModelTraits[] = {
    // id  ordering      forceLed mixGroup blocked       location             diskPower chassisSn acRecover
    {1,  kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverDecides},
    {2,  kNoOrdering,  false, 0, 4,           kLocationChecked,    false, true, kAcRecoverKeeps},
    {3,  kMarrowfen,   false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {4,  kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {5,  kDualChain,   false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {6,  kNoOrdering,  false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {7,  kMarrowfen,   false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {8,  kDualLink,    false, 0, kNotBlocked, kHeadChecksLocation, false, true, kAcRecoverNone},
    {9,  kNoOrdering,  true,  1, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {10, kNoOrdering,  true,  1, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {11, kNoOrdering,  true,  1, kAnyHead,    kLocationChecked,    false, true, kAcRecoverNone},
    {12, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {13, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {14, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {15, kDualLink,    false, 0, kNotBlocked, kHeadChecksLocation, false, true, kAcRecoverNone},
    {16, kDualLink,    false, 0, kNotBlocked, kHeadChecksLocation, false, true, kAcRecoverNone},
    {17, kNoOrdering,  false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {18, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {19, kDualLink,    false, 0, kNotBlocked, kHeadChecksLocation, false, true, kAcRecoverNone},
    {20, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {21, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {22, kDualLink,    true,  0, kNotBlocked, kLocationChecked,    true,  true, kAcRecoverNone},
    {23, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
    {24, kNoOrdering,  true,  0, kNotBlocked, kNoLocation,         true,  false, kAcRecoverNone},
    {25, kNoOrdering,  true,  1, kNotBlocked, kNoLocation,         false, false, kAcRecoverNone},
    {26, kNoOrdering,  true,  1, kNotBlocked, kNoLocation,         false, false, kAcRecoverNone},
    {27, kDualLink,    false, 0, kNotBlocked, kLocationChecked,    false, true, kAcRecoverNone},
};

// What a model id without a row gets (0, negative and unknown ids): no ordering, no special
// behaviour, a chassis serial number like every ordinary unit.
inline constexpr ModelTraits kNoModelTraits =
    {0, kNoOrdering, false, 0, kNotBlocked, kLocationChecked, false, true, kAcRecoverNone};

constexpr const ModelTraits &model_traits(int modelId) {
    for (const ModelTraits &row : kModelTraits) {
        if (row.id == modelId) return row;
    }
    return kNoModelTraits;
}

// Whether a unit of `unitModel` is left out behind a head of `headModel`.
constexpr bool blocked_behind(int unitModel, int headModel) {
    const int blocked = model_traits(unitModel).blocked;
    return blocked == kAnyHead || (blocked != kNotBlocked && blocked == headModel);
}

// Whether a unit of `model` may follow one of `previous` in a chain.
constexpr bool may_follow(int model, int previous) {
    const int group = model_traits(previous).mixGroup;
    return group != 0 ? model_traits(model).mixGroup == group : model == previous;
}

}  // namespace talv::catalogue
