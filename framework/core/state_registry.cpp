/*
 * Prints the type name as the compiler gives it, then aborts, when a record is registered twice or
 * fetched unregistered.
 */
#include "framework/core/state_registry.h"

#include <cstdio>
#include <cstdlib>

namespace framework {

void StateRegistry::duplicate(const char* type_name) {
    std::fprintf(stderr, "state record registered twice: %s\n", type_name);
    std::abort();
}

void StateRegistry::missing(const char* type_name) {
    std::fprintf(stderr, "state record not registered: %s\n", type_name);
    std::abort();
}

}  // namespace framework
