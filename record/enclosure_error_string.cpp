// Readable texts for the error codes of the platform error state.
#include <string_view>

#include "talvcore.h"
#include "talvsas.h"

namespace {

struct ErrorText {
    int code;
    const char *text;
};

// Every code that the library and the platform record, with the text callers show for it.
constexpr ErrorText kErrorTexts[] = {
    {0, "no error"},
    {TLIBC_ERR_BUFFER_TOO_SMALL, "buffer too small"},
    {TLIBC_ERR_OUT_OF_MEMORY, "out of memory"},
    {TLIBC_ERR_FILE_ACCESS, "file access failed"},
    {TLIBC_ERR_EXEC, "program could not be run"},
    {TLIBC_ERR_BAD_PARAMETER, "bad parameter"},
};

}  // namespace

extern "C" {

// Any int is a valid argument: codes the table does not hold get one fixed text.
TALVSAS_API const char *TALVEnclosureErrorString(int code) {
    for (const ErrorText &entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unknown error";
}

}  // extern "C"
