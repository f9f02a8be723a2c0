#include "update/update_service.h"

namespace update {

// The shipped program checks the update host on the usual timings and asks
// the user.
UpdateSeams program_update_seams() {
    return {};
}

}  // namespace update
