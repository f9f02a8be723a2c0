/*
 * Checks the settings compiled into the program: identity, package version, plugins, permission
 * manifests, updater key and icons. Tests that need the application context share one copy, which
 * is built on the context thread at first use and is only read afterwards. Tests that touch Qt's
 * application-wide names or icon create a short-lived offscreen application first, because that
 * state is global and the icon needs a GUI application. The version parser is covered here too,
 * with valid and invalid texts side by side.
 */
#include "config/app_context.h"
#include "config/application_identity.h"
#include "config/context_thread.h"
#include "config/identity.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Builds the context once, in a function-local static, and hands the same object to later callers.
// If the build throws, the static stays uninitialised, so the next test that calls this tries
// again and reports the failure itself.
const config::AppContext& context() {
    static const config::AppContext built = [] {
        // Two separate failures can occur: the thread may fail to run the task, or the task may
        // run and return an error. The optional starts empty because the result type is filled in
        // from the other thread.
        std::optional<framework::Result<config::AppContext>> result;
        const auto ran = config::run_on_context_thread([&] { result = config::build_app_context(); });
        // This check has to come before the next one: if the task did not finish, the optional is
        // still empty and must not be dereferenced.
        if (!ran) throw std::runtime_error(ran.error().message.toStdString());
        if (!*result) throw std::runtime_error(result->error().toStdString());
        return std::move(result->value());
    }();
    return built;
}

// A Qt GUI application on the offscreen platform, for one test.
class OffscreenApplication {
public:
    // The platform variable has to be set before QGuiApplication is constructed, since Qt picks
    // its platform plugin there. Passing argc through the helper places that step inside the
    // initialiser.
    OffscreenApplication() : application_(with_offscreen_platform(argc_), argv_) {}

private:
    static int& with_offscreen_platform(int& argc) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
    // QGuiApplication keeps a reference to argc and uses argv for its whole life. These members
    // are therefore declared before application_, so that they are initialised first and destroyed
    // last.
    int argc_ = 1;
    // Eleven characters plus the terminating null fill the twelve bytes exactly; a longer name
    // needs a larger array.
    char name_[12] = "zorvik-mail";
    char* argv_[2] = {name_, nullptr};
    QGuiApplication application_;
};

// Gives a stable text to compare: QJsonObject keeps its keys sorted and the compact form has no
// spaces. A value that is not an object becomes "{}" instead of failing here.
QByteArray compact(const QJsonValue& value) {
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

TEST(AppContext, CarriesTheIdentityAndSettings) {
    const config::AppConfig& app = context().config;
    EXPECT_EQ(app.product_name, QStringLiteral("Zorvik Mail"));
    EXPECT_EQ(app.version, QStringLiteral("0.1.36"));
    EXPECT_EQ(app.identifier, QStringLiteral("io.zorvik.mail"));
    EXPECT_EQ(app.front_end_folder, QStringLiteral("dist"));
    EXPECT_FALSE(app.security.content_security_policy.has_value());
    EXPECT_EQ(app.app.global_page_api, config::Switch::On);
    EXPECT_EQ(context().authority.check_own_pages, config::Switch::On);

    ASSERT_EQ(app.plugins.size(), 2u);
    EXPECT_EQ(compact(app.plugins.at(QStringLiteral("deep-link"))), R"({"desktop":{"schemes":["mailto"]}})");
    const QByteArray updater = compact(app.plugins.at(QStringLiteral("updater")));
    // Keys in sorted order; the endpoint keeps its placeholders until a check is made.
    EXPECT_EQ(updater, QByteArray(R"({"endpoints":["https://)") + config::update_host().toUtf8() +
                           R"(/api/desktop/mail/update/{{target}}-{{arch}}"],"pubkey":")" +
                           config::updater_pubkey().toUtf8() + R"(","windows":{"installMode":"passive"}})");
}

TEST(AppContext, FillsTheUpdateEndpointForThisSystem) {
    // Both placeholders must be replaced: {{target}} by "linux" and {{arch}} by the name
    // update_arch() gives, joined by the hyphen of the template.
    EXPECT_EQ(config::fill_update_endpoint(config::update_endpoint_template()),
              QStringLiteral("https://") + config::update_host() + QStringLiteral("/api/desktop/mail/update/linux-") +
                  config::update_arch());
#if defined(__x86_64__)
    EXPECT_EQ(config::update_arch(), QStringLiteral("x86_64"));
#endif
}

TEST(AppContext, UpdaterKeyIsATwoLineMinisignPublicKey) {
    const QString key = config::updater_pubkey();
    EXPECT_EQ(key.size(), 152);
    // With this option, invalid base64 yields an empty array. Splitting that gives a single empty
    // line, so the line count below stops the test before lines[1] is read.
    const QByteArray file = QByteArray::fromBase64(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QList<QByteArray> lines = file.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("untrusted comment: minisign public key ")) << lines[0].toStdString();
    const QByteArray key_bytes = QByteArray::fromBase64(lines[1]);
    // The 42 bytes are 2 + 8 + 32. This is an assertion that stops the test because the slices
    // below rely on the length.
    ASSERT_EQ(key_bytes.size(), 42);  // "Ed", key id, Ed25519 public key
    EXPECT_EQ(key_bytes.left(2), QByteArray("Ed"));
    // The comment names the key id that the key line carries (little-endian).
    QByteArray id = key_bytes.mid(2, 8);
    // The bytes are reversed before printing: an id stored as 08 07 06 05 04 03 02 01 is named
    // 0102030405060708 in the comment line.
    std::reverse(id.begin(), id.end());
    EXPECT_TRUE(lines[0].endsWith(id.toHex().toUpper())) << lines[0].toStdString();
}

TEST(AppContext, PackageVersionIsSemantic) {
    const config::PackageInfo& package = context().package;
    EXPECT_EQ(package.name, QStringLiteral("Zorvik Mail"));
    EXPECT_EQ(package.package_name, QStringLiteral("zorvik-corvane"));
    EXPECT_EQ(package.version.major(), 0u);
    EXPECT_EQ(package.version.minor(), 1u);
    EXPECT_EQ(package.version.patch(), 36u);
    EXPECT_EQ(package.version.text(), "0.1.36");
    EXPECT_TRUE(package.authors.isEmpty());
    EXPECT_TRUE(package.description.contains(config::mail_host()));
}

TEST(SemanticVersion, ParsesOnlyValidVersions) {
    // A leading zero is refused in a numeric pre-release identifier ("01") but accepted in build
    // metadata ("05"). The long number is 2^64, one more than a 64-bit field can hold, so it must
    // be refused and not wrap to 0.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.1.36", true},      {"1.2.3-alpha.1+build.05", true},
        {"1.2.3-0.x-y", true}, {"01.2.3", false},
        {"1.2", false},        {"1.2.3.4", false},
        {"1.2.3-", false},     {"1.2.3-01", false},
        {"1.2.3+", false},     {"v1.2.3", false},
        {"1.2.3-a..b", false}, {"18446744073709551616.0.0", false},
        {"", false},
    };
    for (const auto& test : cases) {
        const auto version = config::SemanticVersion::parse(test.text);
        EXPECT_EQ(version.has_value(), test.valid) << test.text;
        // An accepted text must come back unchanged, which shows that no identifier was dropped or
        // normalised.
        if (version) {
            EXPECT_EQ(version->text(), test.text);
        }
    }
}

TEST(PermissionManifests, AppManifestAllowsAndDeniesEachCommand) {
    const config::PermissionManifests& manifests = context().authority.manifests;
    ASSERT_EQ(manifests.size(), 15u);
    // The underscore sorts before lower-case letters, so the app's own manifest comes first in key
    // order and "core" follows.
    EXPECT_EQ(manifests.begin()->first, QStringLiteral("__app-acl__"));
    EXPECT_EQ(std::next(manifests.begin())->first, QStringLiteral("core"));
    for (const auto& [name, manifest] : manifests) {
        if (name != QLatin1StringView(config::app_manifest_name)) {
            ASSERT_TRUE(manifest.default_set.has_value()) << name.toStdString();
            EXPECT_EQ(manifest.default_set->identifier, QStringLiteral("default"));
        }
    }

    const config::PermissionManifest& app = manifests.at(QStringLiteral("__app-acl__"));
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_TRUE(app.permission_sets.empty());
    ASSERT_EQ(app.permissions.size(), 34u);
    EXPECT_EQ(app.permissions.begin()->first, QStringLiteral("allow-email-save-attachment"));
    EXPECT_EQ(app.permissions.rbegin()->first, QStringLiteral("deny-sign-in-in-browser"));
    for (const auto& [identifier, permission] : app.permissions) {
        EXPECT_EQ(permission.identifier, identifier);
        // Exactly one command across both lists means that the one read below is the permission's
        // whole effect.
        EXPECT_EQ(permission.commands_allowed.size() + permission.commands_denied.size(), 1);
        const bool allows = identifier.startsWith(QStringLiteral("allow-"));
        // value(0) gives an empty string for an empty list, so an "allow-" permission that denies
        // its command fails the name comparison instead of reading out of range.
        const QString command = allows ? permission.commands_allowed.value(0) : permission.commands_denied.value(0);
        QString kebab = command;
        kebab.replace(u'_', u'-');
        // The identifier is derived from the command: mail_notify gives "allow-mail-notify" or
        // "deny-mail-notify".
        EXPECT_EQ(identifier, (allows ? QStringLiteral("allow-") : QStringLiteral("deny-")) + kebab);
        EXPECT_FALSE(permission.scope_allowed || permission.scope_denied || permission.version ||
                     permission.description || permission.platforms);
    }
}

TEST(AppContext, DefaultWindowIconIsRgba) {
    const auto& icon = context().default_window_icon;
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    ASSERT_EQ(icon->rgba.size(), qsizetype(icon->width) * icon->height * 4);
    // Rows are stored one after another, four bytes a pixel: (128, 100) starts at byte (100 * 256
    // + 128) * 4 = 102912.
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return icon->rgba.mid((y * icon->width + x) * 4, 4); };
    EXPECT_EQ(pixel(0, 0), QByteArray(4, '\0'));                    // transparent corner
    EXPECT_EQ(pixel(128, 100), QByteArray("\xff\xff\xff\xff", 4));  // white envelope
    EXPECT_EQ(pixel(128, 40), QByteArray("\x2f\x6f\xde\xff", 4));   // blue background, red byte first
}

TEST(ApplicationIdentity, TiesTheApplicationToItsDesktopEntry) {
    const OffscreenApplication application;
    config::apply_application_names();
    config::PendingWindowIcon window_icon;
    window_icon.apply();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("io.zorvik.mail"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Zorvik Mail"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("0.1.36"));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    EXPECT_EQ(QGuiApplication::windowIcon().availableSizes().size(), 7);
}

TEST(ApplicationIdentity, WindowIconDecodedOnItsOwnThreadIsTheWholeIcon) {
    const OffscreenApplication application;
    // Clearing the icon first makes sure that the sizes found below come from this pending icon
    // and not from an earlier test.
    QGuiApplication::setWindowIcon(QIcon());
    config::PendingWindowIcon pending;
    pending.apply();
    const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
    EXPECT_EQ(sizes, config::application_icon().availableSizes());
    EXPECT_EQ(sizes.size(), 7);
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    // Applied once: a later call leaves the icon that was set since.
    QGuiApplication::setWindowIcon(QIcon());
    pending.apply();
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
}

TEST(Identity, BuiltInMailServerIsTheMailHostOverHttps) {
    EXPECT_EQ(config::built_in_mail_server().toString(QUrl::FullyEncoded),
              QStringLiteral("https://") + config::mail_host() + u'/');
    EXPECT_FALSE(config::maker_domain().isEmpty());
}

}  // namespace
