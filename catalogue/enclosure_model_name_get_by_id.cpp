// Enclosure model catalogue: the model name of a model id.
#include <stdio.h>
#include <string.h>

#include "catalogue/model_catalogue.h"
#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

extern "C" {

// Copies a model's catalogue name into the caller's buffer, or returns -1 without writing a
// shortened name. The terminator needs room too: the 12 characters of "Talvoryn-U01" are refused
// at size 12 and fit at 13.
TALVSAS_API int TALVEnclosureModelNameGetByID(int modelId, char *szBuf, unsigned int size) {
    TALV_BAD_PARAM_IF(szBuf == nullptr || size == 0, -1);
    const talv::catalogue::ModelRow *row = talv::catalogue::find_model(modelId);
    if (row == nullptr) return -1;
    if (strlen(row->modelName) >= size) {
        TALV_ERR("%s:%d %s length is larger than %d", row->modelName, static_cast<int>(size));
        return -1;
    }
    snprintf(szBuf, size, "%s", row->modelName);
    return 0;
}

}  // extern "C"
