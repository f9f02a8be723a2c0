#pragma once

// Shared records of modules that are not part of this build yet. Start-up
// registers them, empty, in their place in the registry, so that the order and
// the set of records stay those of the finished program. They hold nothing:
// no command of this build reads them. Each module replaces its record here
// with its own, fields and locks included, when it lands.

#include "downloads/download_state.h"
