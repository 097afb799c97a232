// host_identification.h - how the appliance tells its host adapters apart: the HBA id of an
// adapter follows from the appliance's hardware version (the model name without the maker prefix,
// cut at "-j") together with the beginning of the adapter's board name. Only the ids listed here
// are ever handed out by identification; the other rows of the host catalogue answer callers that
// pass their id directly.
#pragma once

#include <string_view>

#include "host_catalogue.h"

namespace talv::catalogue {

struct HostIdentification {
    std::string_view appliance;    // hardware version
    std::string_view boardPrefix;  // the board name begins with this
    int hbaId;
};

inline constexpr HostIdentification kHostIdentifications[] = {
    {"U15", "SAS9300-8i_1", 1},     {"U15", "SAS9300-8i_2", 2},     {"U15", "SAS9300-8i_3", 3},
    {"U15", "SAS9300-8e_0", 4},     {"U16", "TALVK16-12i4e_1", 9},  {"U16", "TALVK16-12i4e_2", 10},
    {"U18", "TALVK16-12i4e_1", 15}, {"U18", "TALVK16-12i4e_2", 16}, {"U08", "TALVK16-12i4e", 5},
};

// Boards of no catalogued appliance that are known and passed over without a word.
inline constexpr std::string_view kSilentBoards[] = {"Eval Board", "SAS9200-8e"};

// The HBA id of the adapter with that board on that appliance (first matching row), 0 for none.
constexpr int host_id_by_board(std::string_view appliance, std::string_view board) {
    for (const HostIdentification &row : kHostIdentifications) {
        if (row.appliance == appliance && board.starts_with(row.boardPrefix)) return row.hbaId;
    }
    return 0;
}

// True when identification finds no id for that board and should say nothing about it: a known
// board of no catalogued appliance.
constexpr bool host_board_is_silent(std::string_view appliance, std::string_view board) {
    for (const HostIdentification &row : kHostIdentifications) {
        if (row.appliance == appliance) return false;
    }
    for (std::string_view silent : kSilentBoards) {
        if (board.starts_with(silent)) return true;
    }
    return false;
}

// Every id identification hands out has a host catalogue row of that board.
constexpr bool identifications_have_rows() {
    for (const HostIdentification &row : kHostIdentifications) {
        bool found = false;
        for (const HostRow &host : kHosts) {
            if (host.hbaId == row.hbaId && std::string_view(host.boardName) == row.boardPrefix) found = true;
        }
        if (!found) return false;
    }
    return true;
}
static_assert(identifications_have_rows(), "every identified HBA id has its board's host catalogue row");

static_assert(host_id_by_board("U15", "SAS9300-8i_2 rev B") == 2 && host_id_by_board("U08", "TALVK16-12i4e") == 5);
static_assert(host_id_by_board("U16", "TALVK16-12i4e") == 0 && host_board_is_silent("U99", "SAS9200-8e"));
static_assert(!host_board_is_silent("U15", "SAS9200-8e"));

}  // namespace talv::catalogue
