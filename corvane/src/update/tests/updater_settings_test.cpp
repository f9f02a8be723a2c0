/*
 * Checks that the updater's settings are taken from the application's own built configuration and
 * that a release check can be made from them. The tests start from the same freshly built context
 * and compare the results with the values the config functions give, so a changed address or key
 * needs no change here. The failing case removes the endpoints from copies of that context.
 */
#include "update/updater_settings.h"

#include "config/app_context.h"
#include "config/identity.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace update {
namespace {

// Returns a new context on each call, so a test can alter its own without touching another's.
config::AppContext application_context() {
    config::AppContext context;
    context.config = config::build_app_config();
    context.package = config::build_package_info().value();
    return context;
}

TEST(UpdaterSettings, ComeFromTheApplicationsUpdaterSection) {
    const auto settings = updater_settings_from(application_context());
    ASSERT_TRUE(settings.ok()) << settings.error();
    const UpdaterSettings& read = *settings;
    EXPECT_EQ(read.endpoint, config::update_endpoint_template().toStdString());
    // The placeholders are still unfilled in the settings; the check made from them fills them in,
    // as the next test shows.
    EXPECT_NE(read.endpoint.find("{{target}}-{{arch}}"), std::string::npos);
    EXPECT_EQ(read.public_key, config::updater_pubkey().toStdString());
    EXPECT_EQ(read.running_version.text(), config::version_text().toStdString());
    EXPECT_EQ(read.target, "linux");
    EXPECT_EQ(read.arch, config::update_arch().toStdString());
}

TEST(UpdaterSettings, MakeACheckThatAsksTheConfiguredHost) {
    // The configured release key itself must be readable: with a broken one
    // every check would fail.
    const auto settings = updater_settings_from(application_context());
    ASSERT_TRUE(settings.ok());
    const auto check = ReleaseCheck::create(*settings);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->manifest_address(),
              config::fill_update_endpoint(config::update_endpoint_template()).toStdString());
    const std::string platform = "linux-" + config::update_arch().toStdString();
    // The order matters: the key for the AppImage comes before the general one. For x86_64 these
    // are "linux-x86_64-appimage" and "linux-x86_64".
    EXPECT_EQ(check->platform_keys(), (std::vector<std::string>{platform + "-appimage", platform}));
}

TEST(UpdaterSettings, WithoutAnEndpointThereIsNothingToCheck) {
    config::AppContext without_section = application_context();
    without_section.config.plugins.erase(QStringLiteral("updater"));
    config::AppContext empty_list = application_context();
    // A section with an empty list must fail with the same error as no section at all.
    empty_list.config.plugins.insert_or_assign(QStringLiteral("updater"),
                                               QJsonObject{{QStringLiteral("endpoints"), QJsonArray()}});
    for (const config::AppContext* context : {&without_section, &empty_list}) {
        const auto settings = updater_settings_from(*context);
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error(), "Updater does not have any endpoints set.");
    }
}

}  // namespace
}  // namespace update
