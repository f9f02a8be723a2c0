#pragma once

// The sign-in address the system browser opens.

#include "desktopauth/pkce.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace desktopauth {

// The address on the mail server that the system browser opens:
// `origin` + "/auth/desktop?app=mail&port=P&state=S&challenge=C".
// `origin` is the mail server's origin in its WHATWG ASCII serialisation
// (punycode host, default port left out, "null" for an opaque origin), which
// the caller computes. No value needs percent-encoding.
std::string sign_in_url(std::string_view origin, std::uint16_t port, const Pkce& proof);

}  // namespace desktopauth
