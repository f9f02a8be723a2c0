#include "desktopauth/detail/sodium_setup.h"

#include <sodium.h>

namespace desktopauth {

bool sodium_ready() {
    // A function-local static is initialised exactly once, even when several
    // sign-in threads arrive here together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace desktopauth
