#pragma once
// Whether an absolute URL parses by the WHATWG URL Standard, as a browser reads it without a
// base. Of an absolute URL only the authority can make parsing fail (an empty or malformed
// host, a bad port); a path, an opaque path, a query and a fragment never do. So only the
// authority is read here, and a value without one costs nothing, however long it is (a
// "data:" picture of megabytes).

#include <string_view>

namespace email {

enum class SchemeKind {
    special,      // ftp, http, https, ws, wss: the authority always follows, after any slashes
    not_special,  // every other scheme but file: an authority only after "//"
};

// `after_scheme` is the URL's text after the colon that ends its scheme, with leading and
// trailing C0 controls and spaces already stripped and every tab and line break removed.
// file: URLs, whose host rules differ, are not covered.
bool url_parses(SchemeKind kind, std::string_view after_scheme);

}  // namespace email
