// HBA id of a SAS host adapter: its board name read together with the appliance's model.
#include <string_view>

#include "catalogue/host_identification.h"
#include "discovery/read_cache.h"
#include "errors.h"
#include "sysfs.h"
#include "talvsas.h"

extern "C" TALVSAS_API int TALVEnclosureHostControllerModelIdGet(const char *szHostName) {
    talv::discovery::ReadCache cache;
    return talv::discovery::host_controller_id(&cache, szHostName);
}

int talv::discovery::host_controller_id(ReadCache *e, const char *szHostName) {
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

    const std::string_view appliance(version);
    const std::string_view boardName(board);
    const int hbaId = talv::catalogue::host_id_by_board(appliance, boardName);
    if (hbaId != 0) return hbaId;
    if (talv::catalogue::host_board_is_silent(appliance, boardName)) return 0;
    TALV_ERR("%s:%d Unknown SAS controller at %s, board name: %s, model:%s", szHostName, board, version);
    return 0;
}
