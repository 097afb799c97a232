// Expander ids of master and slave expanders, from the model text the expander reports.
#include <stdio.h>

#include <string_view>

#include "discovery/read_cache.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

// Put before the hardware version to build the head text that kSharedMasterByHead is compared
// with; it has to stay equal to the prefix written in those rows.
constexpr const char *kMaker = "Talvoryn";

// Begins lets a suffix follow the row's text. Equals is for models that are themselves the start
// of another one: "Talvoryn-U23" is a master, "Talvoryn-U23_S1" a slave.
enum class Match { Begins, Equals };

struct IdRow {
    std::string_view model;
    Match match;
    int expanderId;
};

// For Begins the row is the prefix and the text the longer side, so the two text arguments can't
// be swapped.
bool matches(std::string_view text, std::string_view row, Match how) {
    return how == Match::Equals ? text == row : text.starts_with(row);
}

// The one master product that serves three head units: the appliance decides its id.
constexpr std::string_view kSharedMasterModel = "Talvoryn-U04";
// Searched with the head text, not with the expander's model, and only once kMasterRows has hit
// the shared row.
constexpr IdRow kSharedMasterByHead[] = {
    {"Talvoryn-U04", Match::Begins, 4},
    {"Talvoryn-U05", Match::Begins, 5},
    {"Talvoryn-U07", Match::Begins, 7},
};

// Ids are not the model's number: U09 gives 8 and U23 gives 17. The 0 of the shared row is a
// placeholder that master_expander_id doesn't return as an id.
constexpr IdRow kMasterRows[] = {
    {"Talvoryn-U01", Match::Begins, 1},   {kSharedMasterModel, Match::Begins, 0},  // decided by kSharedMasterByHead
    {"Talvoryn-U02", Match::Begins, 2},   {"Talvoryn-U03", Match::Begins, 3},     {"Talvoryn-U05", Match::Begins, 5},
    {"Talvoryn-U06", Match::Begins, 6},   {"Talvoryn-U07", Match::Begins, 7},     {"Talvoryn-U09", Match::Begins, 8},
    {"Talvoryn-U10", Match::Begins, 9},   {"Talvoryn-U11", Match::Begins, 10},    {"Talvoryn-U23", Match::Equals, 17},
    {"Talvoryn-U_21", Match::Begins, 21}, {"Talvoryn-U22", Match::Begins, 22},
};

// Ids here don't overlap those of kMasterRows, so any_expander_id can return either without saying
// which table it came from.
constexpr IdRow kSlaveRows[] = {
    {"Talvoryn-U24_S1", Match::Begins, 14},      {"Talvoryn-U24_S2", Match::Begins, 15},
    {"Talvoryn-U24_S3", Match::Begins, 16},      {"Talvoryn-U23_S1", Match::Equals, 18},
    {"Talvoryn-U23_S2", Match::Equals, 19},      {"Talvoryn-U23_S3", Match::Equals, 20},
    {"AIC 12G-4U60: Edge-L", Match::Begins, 11}, {"AIC 12G-4U60: Edge-C", Match::Begins, 12},
    {"AIC 12G-4U60: Edge-R", Match::Begins, 13},
};

// Rows are tried in table order and the first hit wins, so a longer prefix would have to stand
// before a shorter one that covers it. The result points into the constant table and needs no
// freeing.
template <size_t N>
const IdRow *first_match(const IdRow (&rows)[N], std::string_view text) {
    for (const IdRow &row : rows) {
        if (matches(text, row.model, row.match)) return &row;
    }
    return nullptr;
}

// The expander's model text; false (logged) for a missing name or an unreadable model.
bool model_of(talv::discovery::ReadCache *e, const char *szExpanderName, char *model, int size) {
    if (szExpanderName == nullptr) {
        TALV_ERR("%s:%d Bad Parameter");
        return false;
    }
    if (talv::discovery::expander_model(e, szExpanderName, model, size) != 0) {
        TALV_ERR("%s:%d TALVEnclosureExpanderModelGet() failed. expandername:%s [0x%04X %s:%d]", szExpanderName,
                 TALV_ERR_TAIL_ARGS);
        return false;
    }
    return true;
}

}  // namespace

// The cache lives for this one call, so a later call reads the model again.
extern "C" TALVSAS_API int TALVMasterExpanderModelIdGet(const char *szExpanderName) {
    talv::discovery::ReadCache cache;
    return talv::discovery::master_expander_id(&cache, szExpanderName);
}

// Returns 0 for every failure and for an unknown model, so no real row may carry id 0. The version
// is read before the table is searched: without it even a model that needs no head text gets 0.
int talv::discovery::master_expander_id(ReadCache *e, const char *szExpanderName) {
    char model[64];
    if (!model_of(e, szExpanderName, model, sizeof model)) return 0;

    char version[64];
    if (file_content(e, talv::sysfs::kHwVersionPath, version, sizeof version) != 0) {
        TALV_ERR("%s:%d TALVEnclosureFileContentGet() failed, path %s[0x%04X %s:%d]", talv::sysfs::kHwVersionPath,
                 TALV_ERR_TAIL_ARGS);
        return 0;
    }
    // The head text is cut to its buffer like the model text; the rows compare only beginnings.
    char head[64];
    // A version text starting with "U05" gives a head starting with "Talvoryn-U05", hence id 5 for
    // the shared product.
    if (snprintf(head, sizeof head, "%s-%s", kMaker, version) < 0) head[0] = '\0';

    const IdRow *row = first_match(kMasterRows, model);
    if (row == nullptr) return 0;
    if (row->model == kSharedMasterModel) {
        const IdRow *byHead = first_match(kSharedMasterByHead, head);
        return byHead != nullptr ? byHead->expanderId : 0;
    }
    return row->expanderId;
}

extern "C" TALVSAS_API int TALVSlaveExpanderModelIdGet(const char *szExpanderName) {
    talv::discovery::ReadCache cache;
    return talv::discovery::slave_expander_id(&cache, szExpanderName);
}

int talv::discovery::slave_expander_id(ReadCache *e, const char *szExpanderName) {
    char model[64];
    if (!model_of(e, szExpanderName, model, sizeof model)) return 0;
    const IdRow *row = first_match(kSlaveRows, model);
    return row != nullptr ? row->expanderId : 0;
}

extern "C" TALVSAS_API int TALVAlExpanderModelIdGet(const char *szExpanderName) {
    talv::discovery::ReadCache cache;
    return talv::discovery::any_expander_id(&cache, szExpanderName);
}

// Master rows go first and a 0 from them, whatever its cause, leads on to the slave rows:
// "Talvoryn-U24_S1" has no master row and ends as 14. Both lookups share the cache.
int talv::discovery::any_expander_id(ReadCache *e, const char *szExpanderName) {
    // Checked here so that a null name is logged once, not by both lookups.
    if (szExpanderName == nullptr) {
        TALV_ERR("%s:%d Bad Parameter");
        return 0;
    }
    int id = master_expander_id(e, szExpanderName);
    return id != 0 ? id : slave_expander_id(e, szExpanderName);
}
