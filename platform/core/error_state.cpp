// Thread-local last error of the platform library.
#include "talvcore.h"

namespace {

thread_local int g_code = 0;
thread_local const char *g_file = "";
thread_local int g_line = 0;

}  // namespace

extern "C" {

TLIBC_API void TLIBCErrSetEx(int code, const char *file, int line) {
    g_code = code;
    g_file = file != nullptr ? file : "";
    g_line = line;
}

TLIBC_API int TLIBCErrGet(void) { return g_code; }

TLIBC_API const char *TLIBCErrorGetFile(void) { return g_file; }

TLIBC_API int TLIBCErrorGetLine(void) { return g_line; }

}  // extern "C"
