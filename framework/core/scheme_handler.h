#pragma once
// Serves the local origin: the application's pages and one-time byte replies.

#include "framework/core/asset_provider.h"
#include "framework/core/bytes_store.h"

#include <QWebEngineUrlSchemeHandler>

#include <memory>

namespace framework::detail {

class LocalSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    LocalSchemeHandler(std::shared_ptr<const AssetProvider> assets, BytesStore* replies, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::shared_ptr<const AssetProvider> assets_;
    BytesStore* replies_;
};

// The content type for a served path, from its extension.
QByteArray content_type_for(const QString& path);

}  // namespace framework::detail
