#pragma once

// The application context start-up builds on the context thread: the
// configuration, the embedded pages and the command check.

#include "pages/asset_table.h"
#include "config/app_context.h"
#include "framework/core/asset_provider.h"
#include "framework/core/command.h"

#include <memory>

namespace startup {

// The application context as start-up hands it to the framework: the
// build-time configuration with the capabilities, and the embedded pages.
struct StartupContext {
    config::AppContext app;
    std::shared_ptr<const framework::AssetProvider> assets;
    std::shared_ptr<const framework::CommandCheck> check;
};

// Builds the context, or says which built-in value is broken (see
// config::build_app_context). Runs on the context thread.
framework::Result<StartupContext> build_startup_context(pages::AssetTable table);

// The local origin over the embedded pages and their look-up rule.
class EmbeddedPages final : public framework::AssetProvider {
public:
    explicit EmbeddedPages(pages::AssetTable table) : provider_(table) {}
    std::optional<framework::Asset> serve(const QUrl& request) const override;

private:
    pages::AssetProvider provider_;
};

// The framework's command check over the resolved capabilities.
class CapabilityCheck final : public framework::CommandCheck {
public:
    explicit CapabilityCheck(config::CommandCheck check) : check_(std::move(check)) {}
    framework::Status check(const QString& command, const QString& window_label,
                            const framework::CallOrigin& origin) const override;

private:
    config::CommandCheck check_;
};

}  // namespace startup
