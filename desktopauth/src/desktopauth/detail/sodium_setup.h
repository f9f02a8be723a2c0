#pragma once

// Setting up libsodium once per process. Internal to the library (detail/).

namespace desktopauth {

// Initialises libsodium once per process; false when it cannot be used.
bool sodium_ready();

}  // namespace desktopauth
