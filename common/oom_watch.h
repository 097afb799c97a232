// oom_watch.h - tells lookups that failed for want of memory apart from lookups that found
// nothing, inside the discovery fills (which carry on after a lookup finds nothing, but must not
// hand out a list that an allocation failure left incomplete).
//
// Beside the allocator (alloc.h) because it watches the allocator's failures as the platform error
// state reports them; header only, for the library and the stand-ins, which link the platform's
// error state (common/*.cpp itself does not).
#pragma once

#include "talvcore.h"

namespace talv::mem {

class OomWatch {
public:
    // Runs `f` (a lookup that records out of memory in the platform error state) and notes whether
    // it ran out of memory. A lookup that records nothing leaves the error state as it was.
    template <typename F>
    auto operator()(F &&f) {
        const int code = TLIBCErrGet();
        const char *file = TLIBCErrorGetFile();
        const int line = TLIBCErrorGetLine();
        TLIBCErrSetEx(0, file, line);
        auto result = f();
        if (TLIBCErrGet() == TLIBC_ERR_OUT_OF_MEMORY) {
            seen_ = true;
        } else if (TLIBCErrGet() == 0) {
            TLIBCErrSetEx(code, file, line);
        }
        return result;
    }
    bool seen() const { return seen_; }

private:
    bool seen_ = false;
};

}  // namespace talv::mem
