// HBA id of a SAS host adapter: its board name read together with the appliance's model.
#include <string_view>

#include "discovery/enumeration.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

namespace {

struct HostRow {
    std::string_view appliance;  // hardware version: the model name without the maker prefix
    std::string_view boardPrefix;
    int hbaId;
};

constexpr HostRow kHostRows[] = {
    {"U15", "SAS9300-8i_1", 1},     {"U15", "SAS9300-8i_2", 2},     {"U15", "SAS9300-8i_3", 3},
    {"U15", "SAS9300-8e_0", 4},     {"U16", "TALVK16-12i4e_1", 9},  {"U16", "TALVK16-12i4e_2", 10},
    {"U18", "TALVK16-12i4e_1", 15}, {"U18", "TALVK16-12i4e_2", 16}, {"U08", "TALVK16-12i4e", 5},
};

// Boards of no catalogued appliance that are known and passed over without a word.
constexpr std::string_view kSilentBoards[] = {"Eval Board", "SAS9200-8e"};

bool is_listed_appliance(std::string_view version) {
    for (const HostRow &row : kHostRows) {
        if (row.appliance == version) return true;
    }
    return false;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureHostControllerModelIdGet(const char *szHostName) {
    return talv::discovery::host_controller_id(nullptr, szHostName);
}

int talv::discovery::host_controller_id(Enumeration *e, const char *szHostName) {
    TALV_BAD_PARAM_IF(szHostName == nullptr, 0);

    char version[128];
    if (file_content(e, talv::sysfs::kHwVersionPath, version, sizeof version) != 0) {
        TALV_ERR("%s:%d Fail to get model name from %s.", talv::sysfs::kHwVersionPath);
        return 0;
    }
    talv::sysfs::hw_version_cut(version);

    char board[491];
    if (host_board_name(e, szHostName, board, sizeof board) != 0) {
        TALV_ERR("%s:%d TALVEnclosureHostControllerModelGet() failed. host name:%s ", szHostName);
        return 0;
    }

    std::string_view appliance(version);
    std::string_view boardName(board);
    for (const HostRow &row : kHostRows) {
        if (row.appliance == appliance && boardName.starts_with(row.boardPrefix)) return row.hbaId;
    }
    if (!is_listed_appliance(appliance)) {
        for (std::string_view silent : kSilentBoards) {
            if (boardName.starts_with(silent)) return 0;
        }
    }
    TALV_ERR("%s:%d Unknown SAS controller at %s, board name: %s, model:%s", szHostName, board, version);
    return 0;
}
