// model_catalogue.h - the enclosure models the library supports, one row per model id.
#pragma once

namespace talv::catalogue {

// Holds the enclosure models as a compile-time table that find_model searches by id. The rows are
// filled by position and nearly all fields are plain ints, so the field order here must match the
// columns of kModels: two swapped numbers would still compile. The name points to a string
// literal, so it can be handed out without copying.
struct ModelRow {
    int modelId;
    const char *modelName;
    int isInternal;
    int diskMax;
    int widePortNumber;
    int cacheMax;
    int fanCount;
    int fanModuleCount;
    int expansionUnitFlag;
    int powerCount;
    int powerOffSupported;
};

// Ids not listed (18, 21, 22, 24, 27, ...) have no row; 0 stands for no model.
inline constexpr ModelRow kModels[] = {
    // id  modelName       internal disks ports cache fans fanModules expansion supplies powerOff
    {1, "Talvoryn-U01", 1, 10, 2, 2, 0, 0, 0, 0, 0},  {2, "Talvoryn-U02", 0, 12, 4, 0, 4, 0, 1, 2, 0},
    {3, "Talvoryn-U03", 0, 12, 2, 0, 8, 4, 1, 2, 1},  {4, "Talvoryn-U04", 1, 12, 2, 0, 0, 0, 0, 0, 0},
    {5, "Talvoryn-U05", 1, 12, 2, 0, 0, 0, 0, 0, 0},  {6, "Talvoryn-U06", 0, 12, 4, 0, 4, 0, 1, 2, 1},
    {7, "Talvoryn-U07", 1, 12, 2, 0, 0, 0, 0, 0, 0},  {8, "Talvoryn-U08", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {9, "Talvoryn-U09", 0, 12, 2, 0, 8, 4, 1, 2, 0},  {10, "Talvoryn-U10", 0, 24, 2, 0, 8, 4, 1, 2, 0},
    {11, "Talvoryn-U11", 0, 12, 2, 0, 8, 4, 1, 2, 0}, {12, "Talvoryn-U12", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {13, "Talvoryn-U13", 1, 12, 1, 0, 0, 0, 0, 0, 0}, {14, "Talvoryn-U14", 1, 60, 1, 0, 0, 0, 0, 0, 0},
    {15, "Talvoryn-U15", 1, 24, 1, 0, 0, 0, 0, 0, 0}, {16, "Talvoryn-U16", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {17, "Talvoryn-U17", 1, 12, 1, 0, 0, 0, 0, 0, 0}, {19, "Talvoryn-U18", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {20, "Talvoryn-U19", 1, 24, 1, 0, 0, 0, 0, 0, 0}, {23, "Talvoryn-U20", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {25, "Talvoryn-U21", 0, 24, 2, 0, 4, 0, 1, 2, 0}, {26, "Talvoryn-U22", 0, 12, 2, 0, 4, 0, 1, 2, 0},
};

// Searches by id because the ids have gaps and cannot serve as positions: model 19 is the 18th
// row. The returned pointer refers to the table itself, so it stays valid and must not be freed.
// Ids without a row, such as 0 or 18, give null, which callers have to check.
constexpr const ModelRow *find_model(int modelId) {
    for (const ModelRow &row : kModels) {
        if (row.modelId == modelId) return &row;
    }
    return nullptr;
}

}  // namespace talv::catalogue
