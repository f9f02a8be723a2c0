/*
 * Fits the built-in configuration and pages to the framework's interfaces: one adapter answers
 * page requests, the other turns a call's origin into the form the capability check takes and its
 * verdict into a Status. The builder makes both once the configuration has loaded, or passes its
 * error on.
 */
#include "startup/startup_context.h"

namespace startup {

std::optional<framework::Asset> EmbeddedPages::serve(const QUrl& request) const {
    // The path stays percent-encoded and leaves out the query: `/index.html?x=1` is looked up as
    // `/index.html`.
    pages::AssetResponse response = provider_.serve(request.path(QUrl::FullyEncoded).toUtf8());
    // Only a table without a usable placeholder page gets here.
    if (response.status != 200) return std::nullopt;
    return framework::Asset{std::move(response.body), std::move(response.content_type)};
}

framework::Status CapabilityCheck::check(const QString& command, const QString& window_label,
                                         const framework::CallOrigin& origin) const {
    const config::PageOrigin page = origin.kind == framework::CallOrigin::Kind::Local
                                        ? config::PageOrigin::own_page()
                                        : config::PageOrigin::remote(origin.url);
    const config::CheckResult result = check_.check(command, window_label, page);
    if (result) return framework::Status::success();
    return framework::fail(result.error());
}

framework::Result<StartupContext> build_startup_context(pages::AssetTable table) {
    auto app = config::build_app_context();
    if (!app) return framework::fail(app.error());
    StartupContext context;
    context.app = std::move(*app);
    context.assets = std::make_shared<const EmbeddedPages>(table);
    // Reads context.app, so it must follow the move above.
    context.check = std::make_shared<const CapabilityCheck>(context.app.authority.commands);
    return context;
}

}  // namespace startup
