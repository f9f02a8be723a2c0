/*
 * Makes the decisions of an update check from answers that a caller has already received. Creating
 * the check validates the settings and parses the key, so a usable object holds a filled-in
 * address and a readable key. The endpoint's answer becomes a release or nothing, depending on the
 * running version. That release is then passed back in with the package download, because its
 * signature and version are what the download is checked against.
 */
#include "update/release_check.h"

#include <algorithm>
#include <cctype>

namespace update {
namespace {

constexpr std::string_view target_placeholder = "{{target}}";
constexpr std::string_view arch_placeholder = "{{arch}}";

// Redirects are not followed here, so a 3xx answer counts as a failure.
bool is_success(int status) {
    return status >= 200 && status < 300;
}

// The standard reason phrase of a status that an answer may fail with. HTTP/2
// answers carry no reason phrase of their own; the failure text names one all
// the same.
std::string_view standard_reason_phrase(int status) {
    switch (status) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return {};
    }
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains the placeholder is
    // not expanded again and the loop ends.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

bool is_https(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    return address.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), address.begin(), [](char expected, char given) {
               return std::tolower(static_cast<unsigned char>(given)) == expected;
           });
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
    std::string address(endpoint);
    replace_all(address, target_placeholder, target);
    replace_all(address, arch_placeholder, arch);
    return address;
}

Result<ReleaseCheck> ReleaseCheck::create(const UpdaterSettings& settings) {
    if (settings.endpoint.empty()) {
        return fail(no_endpoint_text);
    }
    // The template is checked before its placeholders are filled, so the scheme has to be written
    // out in the setting itself.
    if (!is_https(settings.endpoint)) {
        return fail("The update endpoint " + settings.endpoint + " is not an https address.");
    }
    if (settings.public_key.empty()) {
        return fail(no_public_key_text);
    }
    // Parsing the key now reports a bad one before there is anything to download.
    Result<MinisignPublicKey> public_key = read_minisign_public_key(settings.public_key);
    if (!public_key) {
        return fail(public_key.error());
    }
    // The package kind of this program first, then the plain platform key.
    const std::string platform = settings.target + '-' + settings.arch;
    // The order matters: the manifest reader takes the first key with a complete entry, so the
    // more specific one comes first.
    return ReleaseCheck(fill_endpoint(settings.endpoint, settings.target, settings.arch),
                        {platform + "-appimage", platform}, *public_key, settings.running_version);
}

CheckOutcome ReleaseCheck::read_check_answer(const HttpAnswer& answer) const {
    // This must come before the general success test: 204 is a 2xx status too, and its empty body
    // would fail as JSON.
    if (answer.status == 204) {
        return CheckOutcome(std::nullopt);
    }
    if (!is_success(answer.status)) {
        return fail(no_release_text);
    }
    const std::string_view json(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
    Result<Release> release = read_release_manifest(json, platform_keys_);
    if (!release) {
        return fail(release.error());
    }
    // The comparison is strict, so an equal or older release counts as no update and not as a
    // failure.
    if (release->version > running_version_) {
        return CheckOutcome(std::move(release).value());
    }
    return CheckOutcome(std::nullopt);
}

// Takes the answer by value so that the body can be moved into the result without copying the
// package.
Result<VerifiedPackage> ReleaseCheck::read_package_answer(const Release& release, HttpAnswer answer) const {
    if (!is_success(answer.status)) {
        std::string status_line = std::to_string(answer.status);
        // An answer's own phrase wins. Status 404 without one gives "404 Not Found", while a
        // status missing from the table, such as 418, gives just the number.
        const std::string_view reason =
            answer.reason_phrase.empty() ? standard_reason_phrase(answer.status) : answer.reason_phrase;
        if (!reason.empty()) {
            status_line += ' ';
            status_line += reason;
        }
        return fail("`Download request failed with status: " + status_line + '`');
    }
    Result<VerifiedSignature> signature = verify_minisign_signature(public_key_, release.signature, answer.body);
    if (!signature) {
        return fail(signature.error());
    }
    const std::string& trusted_comment = signature->trusted_comment;
    // A valid signature does not say which release the bytes belong to: an older package signed by
    // the same key would pass it as well. The comment is read only now because verification has
    // just vouched for it.
    if (const Status version = check_signed_version(trusted_comment, release.version.text()); !version) {
        return fail(version.error());
    }
    // The body is moved last, since the verification above reads it in place.
    return VerifiedPackage(std::move(answer.body), release.version, trusted_comment);
}

}  // namespace update
