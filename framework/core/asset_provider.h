#pragma once
// What the local origin serves: the application supplies the pages and the
// rule that maps a requested address onto them.

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace framework {

struct Asset {
    QByteArray body;
    QByteArray mime_type;  // e.g. "text/html"; empty means guessed from the path
};

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    // Answers a request of the local origin (the whole URL, query and fragment
    // included, as the engine hands it over). Nothing answers the request with a
    // "not found" failure. Called on the main thread.
    virtual std::optional<Asset> serve(const QUrl& request) const = 0;
};

}  // namespace framework
