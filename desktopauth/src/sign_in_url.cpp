/*
 * Joins origin, path and query into one string without escaping anything; the state and the
 * challenge go in, the verifier stays out.
 */
#include "desktopauth/sign_in_url.h"

#include "desktopauth/app_identity.h"

namespace desktopauth {

std::string sign_in_url(std::string_view origin, std::uint16_t port, const Pkce& proof) {
    std::string address(origin);
    address += "/auth/desktop?app=";
    address += APP_ID;
    address += "&port=";
    address += std::to_string(port);
    address += "&state=";
    address += proof.state;
    address += "&challenge=";
    address += proof.challenge;
    return address;
}

}  // namespace desktopauth
