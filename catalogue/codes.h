// codes.h - compile-time builder for the per-phy and per-element code lists of the hardware
// catalogues, written the way the hardware sheets state them:
//
//   phys(28).set(0, 7, 0).set(8, 11, 1).ascending(16, 27, 7, 18)
//
// gives phys 0-7 code 0, phys 8-11 code 1 and phys 16-27 the codes 7 to 18 in order. Every
// builder call returns a new value, so a whole list is one constant expression; mistakes (an entry
// given twice, a range whose length does not match its codes, entries left out) are caught by the
// static_asserts of the tables that use it.
#pragma once

#include <initializer_list>

namespace talv::catalogue {

inline constexpr int kMaxCodes = 36;

struct Codes {
    int count = 0;
    int code[kMaxCodes]{};
    bool given[kMaxCodes]{};
    bool consistent = true;

    // `value` for every entry first..last.
    constexpr Codes set(int first, int last, int value) const {
        Codes c = *this;
        for (int i = first; i <= last; ++i) c.put(i, value);
        return c;
    }
    // The codes from..to (ascending) for the entries first..last, which must be as many.
    constexpr Codes ascending(int first, int last, int from, int to) const {
        Codes c = *this;
        if (last - first != to - from) c.consistent = false;
        for (int i = first; i <= last; ++i) c.put(i, from + (i - first));
        return c;
    }
    // The listed codes, in order, for the entries first..last, which must be as many.
    constexpr Codes list(int first, int last, std::initializer_list<int> values) const {
        Codes c = *this;
        if (static_cast<int>(values.size()) != last - first + 1) c.consistent = false;
        int i = first;
        for (int v : values) c.put(i++, v);
        return c;
    }
    // Every entry given exactly once, by ranges of the right length.
    constexpr bool complete() const {
        if (!consistent || count < 0 || count > kMaxCodes) return false;
        for (int i = 0; i < count; ++i) {
            if (!given[i]) return false;
        }
        return true;
    }

private:
    constexpr void put(int i, int value) {
        if (i < 0 || i >= count || given[i]) {
            consistent = false;
            return;
        }
        code[i] = value;
        given[i] = true;
    }
};

// A short list of catalogue ids (the expanders or host adapters of one model), ascending.
inline constexpr int kMaxIdsPerModel = 8;
struct IdList {
    int count = 0;
    int id[kMaxIdsPerModel]{};
    bool overflow = false;  // more ids than fit (caught by the tables' static_asserts)

    constexpr void add(int value) {
        if (count == kMaxIdsPerModel) {
            overflow = true;
            return;
        }
        id[count++] = value;
    }
    constexpr const int *begin() const { return id; }
    constexpr const int *end() const { return id + count; }
};

// Whether a row of `rows` has that id (compared by value, so that it folds in sanitizer builds too).
template <typename Row, int N>
constexpr bool has_row(const Row (&rows)[N], int Row::*idField, int id) {
    for (const Row &row : rows) {
        if (row.*idField == id) return true;
    }
    return false;
}

// The model id of `id` in an id-to-model map (entry id - 1), 0 for an id outside the map.
template <int N>
constexpr int model_of(const int (&modelIds)[N], int id) {
    return id >= 1 && id <= N ? modelIds[id - 1] : 0;
}

// The ids 1..N of an id-to-model map (entry id - 1) that belong to `modelId` and have a row.
template <int N, typename HasRow>
constexpr IdList ids_of_model(const int (&modelIds)[N], int modelId, HasRow hasRow) {
    IdList ids;
    for (int id = 1; id <= N; ++id) {
        if (modelId != 0 && modelIds[id - 1] == modelId && hasRow(id)) ids.add(id);
    }
    return ids;
}

// True when the ids of every model of the map fit an IdList.
template <int N, typename HasRow>
constexpr bool ids_of_every_model_fit(const int (&modelIds)[N], HasRow hasRow) {
    for (int model : modelIds) {
        if (ids_of_model(modelIds, model, hasRow).overflow) return false;
    }
    return true;
}

// An empty list of `count` entries, to be filled with set/ascending/list.
constexpr Codes phys(int count) {
    Codes c;
    c.count = count;
    return c;
}

// A short list written out whole (port types).
constexpr Codes codes(std::initializer_list<int> values) {
    return phys(static_cast<int>(values.size())).list(0, static_cast<int>(values.size()) - 1, values);
}

}  // namespace talv::catalogue
