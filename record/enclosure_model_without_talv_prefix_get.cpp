// Record accessors: the model text without the maker prefix.
#include <stdio.h>
#include <strings.h>

#include "errors.h"
#include "talvcore.h"
#include "talvsas.h"

namespace {

// Copies the model text into a local buffer, steps over the maker prefix when it is there in any
// letter case, and writes the rest, cut to fit, to the caller's buffer.
constexpr char kMakerPrefix[] = "Talvoryn-";
// sizeof counts the closing NUL: 10 - 1 leaves 9 characters.
constexpr size_t kMakerPrefixLength = sizeof kMakerPrefix - 1;

}  // namespace

extern "C" {

TALVSAS_API int TALVEnclosureModelWithoutTalvPrefixGet(const ENCLOSURE_INFO *pEnclosureInfo, char *szBuf, int size) {
    TALV_BAD_PARAM_IF(pEnclosureInfo == nullptr || szBuf == nullptr || size < 0, -1);
    char model[128] = {};
    if (TALVEnclosureModelGet(pEnclosureInfo, model, sizeof model) != 0) return -1;
    const char *text = model;
    if (strncasecmp(model, kMakerPrefix, kMakerPrefixLength) == 0) text += kMakerPrefixLength;
    snprintf(szBuf, static_cast<size_t>(size), "%s", text);
    return 0;
}

}  // extern "C"
