#pragma once

// Setting up libsodium once per process.

namespace desktopauth {

// Initialises libsodium once per process; false when it cannot be used.
bool sodium_ready();

}  // namespace desktopauth
