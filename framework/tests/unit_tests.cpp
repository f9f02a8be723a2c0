// Pieces of the framework that need no web view: per-user folders, launch
// links, the message of a later launch, origins, JSON strings and the one-time
// byte replies.
#include "framework/core/bytes_store.h"
#include "framework/core/deep_links.h"
#include "framework/core/events.h"
#include "framework/core/local_origin.h"
#include "framework/core/main_thread.h"
#include "framework/core/single_instance.h"
#include "framework/core/state_registry.h"
#include "framework/core/user_folders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::string text(const std::optional<QString>& value) {
    return value ? value->toStdString() : "<none>";
}

TEST(UserFolders, FollowTheXdgVariablesWithDefaultsUnderHome) {
    struct Case {
        const char* home;
        const char* config;
        const char* data;
        const char* cache;
        std::string want_config, want_data, want_cache;
    };
    const Case cases[] = {
        {"/home/u", nullptr, nullptr, nullptr, "/home/u/.config/org.example.app", "/home/u/.local/share/Example App",
         "/home/u/.cache/org.example.app"},
        {"/home/u", "/x/conf", "/x/data/", "/x/cache", "/x/conf/org.example.app", "/x/data/Example App",
         "/x/cache/org.example.app"},
        // A relative XDG value is ignored, as the XDG rules say.
        {"/home/u", "relative", "", nullptr, "/home/u/.config/org.example.app", "/home/u/.local/share/Example App",
         "/home/u/.cache/org.example.app"},
        {nullptr, "/x/conf", nullptr, nullptr, "/x/conf/org.example.app", "<none>", "<none>"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const Case& test : cases) {
        set("HOME", test.home);
        set("XDG_CONFIG_HOME", test.config);
        set("XDG_DATA_HOME", test.data);
        set("XDG_CACHE_HOME", test.cache);
        const auto folders =
            framework::resolve_user_folders({QStringLiteral("org.example.app"), QStringLiteral("Example App")});
        EXPECT_EQ(text(folders.config), test.want_config);
        EXPECT_EQ(text(folders.data), test.want_data);
        EXPECT_EQ(text(folders.cache), test.want_cache);
    }
}

TEST(DeepLinks, ALaunchLinkIsTheOnlyArgumentAndOfAConfiguredScheme) {
    const framework::DeepLinks links({QStringLiteral("mailto")});
    struct Case {
        QByteArrayList command_line;
        const char* expected;  // nullptr: no link
    };
    const Case cases[] = {
        {{"prog", "mailto:a@example.org"}, "mailto:a@example.org"},
        {{"prog", "MAILTO:a@example.org?subject=Hi"}, "mailto:a@example.org?subject=Hi"},
        {{"prog", "mailto:a@example.org", "more"}, nullptr},
        {{"prog"}, nullptr},
        {{"prog", "https://example.org/"}, nullptr},
        {{"prog", "notes.txt"}, nullptr},
        {{"prog", " mailto:a@example.org"}, "mailto:a@example.org"},
        // A link is text: a byte that is not UTF-8 is U+FFFD.
        {{"prog", "mailto:ren\xe9@example.org"}, "mailto:ren\ufffd@example.org"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.command_line.join(' ').toStdString());
        const auto link = links.link_of(test.command_line);
        if (test.expected == nullptr) {
            EXPECT_FALSE(link.has_value());
        } else {
            ASSERT_TRUE(link.has_value());
            EXPECT_EQ(link->toString().toStdString(), test.expected);
        }
    }
}

class RecordingHub : public framework::EventHub {
public:
    framework::EventListenerId listen(const QString&, framework::EventListener) override { return 0; }
    void unlisten(framework::EventListenerId) override {}
    void emit_all(const QString& name, const QByteArray& payload) override { emitted.append({name, payload}); }
    void emit_to(const QString&, const QString&, const QByteArray&) override {}
    QList<QPair<QString, QByteArray>> emitted;
};

TEST(DeepLinks, ALaterLaunchWithALinkBecomesCurrentAndIsAnnounced) {
    framework::DeepLinks links({QStringLiteral("mailto")});
    links.record_launch({"prog", "mailto:first@example.org"});
    EXPECT_EQ(links.current(), QList<QUrl>{QUrl(QStringLiteral("mailto:first@example.org"))});
    RecordingHub hub;
    EXPECT_FALSE(links.handle_later_launch({"prog", "file.txt"}, hub));
    EXPECT_TRUE(hub.emitted.isEmpty());
    EXPECT_TRUE(links.handle_later_launch({"prog", "mailto:b@example.org?body=a\"b"}, hub));
    ASSERT_EQ(hub.emitted.size(), 1);
    EXPECT_EQ(hub.emitted[0].first, QStringLiteral("deep-link://new-url"));
    EXPECT_EQ(hub.emitted[0].second, QByteArray(R"(["mailto:b@example.org?body=a%22b"])"));
    EXPECT_EQ(links.current(), QList<QUrl>{QUrl(QStringLiteral("mailto:b@example.org?body=a%22b"))});
}

// The message a later launch hands over carries bytes: every byte value of
// arguments and working directory comes back unchanged.
TEST(SecondLaunchMessage, CarriesEveryByteValue) {
    QByteArray every_byte;
    for (int value = 0; value < 256; ++value) every_byte.append(static_cast<char>(value));
    const std::vector<framework::SecondLaunch> cases = {
        {{"/usr/bin/zorvik-mail", every_byte, "caf\xe9.txt", "bad\xc3(.txt", "", "\xff\xfe", "\xc3\xa9t\xc3\xa9"},
         "/home/ann/dossier \xe9t\xe9",
         QStringLiteral("token")},
        {{"prog"}, every_byte, QString()},
        {{}, "", QString()},
    };
    for (const auto& launch : cases) {
        const auto read = framework::decode_second_launch(framework::encode_second_launch(launch));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->arguments, launch.arguments);
        EXPECT_EQ(read->working_directory, launch.working_directory);
        EXPECT_EQ(read->activation_token, launch.activation_token);
    }
    // What does not read as such a message, or is of another version, is
    // refused whole.
    for (const char* body :
         {R"({"version":2,"arguments":["caf\u00e9"],"workingDirectory":""})",
          R"({"version":2,"arguments":["cHJvZw=="],"workingDirectory":"L3Rt*"})",
          R"({"version":2,"arguments":["cHJvZw==",1],"workingDirectory":""})",
          R"({"version":2,"arguments":["cHJvZw=="]})", R"({"version":2,"workingDirectory":""})",
          R"({"arguments":["cHJvZw=="],"workingDirectory":"L3RtcA=="})",
          R"({"version":1,"arguments":["cHJvZw=="],"workingDirectory":"L3RtcA=="})",
          R"({"version":"2","arguments":["cHJvZw=="],"workingDirectory":"L3RtcA=="})", "[]", "not json"}) {
        EXPECT_FALSE(framework::decode_second_launch(body).has_value()) << body;
    }
    EXPECT_TRUE(
        framework::decode_second_launch(R"({"version":2,"arguments":["cHJvZw=="],"workingDirectory":"L3RtcA=="})"));
}

TEST(Origins, AreSchemeHostAndAnyPortButTheDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Mail.Example.org/path?q#f", "https://mail.example.org"},
        {"https://mail.example.org:443/", "https://mail.example.org"},
        {"https://mail.example.org:8443/", "https://mail.example.org:8443"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"https://[2001:DB8::1]/", "https://[2001:db8::1]"},
        {"app://localhost/index.html", "app://localhost"},
        {"about:blank", ""},
        {"data:text/html,x", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(framework::origin_of(QUrl(url)).toStdString(), origin) << url;
    EXPECT_TRUE(framework::is_local_origin(framework::local_url(QStringLiteral("/a.html"))));
    EXPECT_FALSE(framework::is_local_origin(QUrl(QStringLiteral("app://elsewhere/a.html"))));
}

TEST(BytesStore, HandsTheBytesOutOnceToTheirDocument) {
    framework::detail::BytesStore store;
    const QUrl address = store.put("payload", QStringLiteral("https://mail.example.org"));
    EXPECT_TRUE(framework::is_local_origin(address));
    EXPECT_FALSE(store.take(address, QStringLiteral("https://other.example.org")).has_value());
    EXPECT_EQ(store.take(address, QStringLiteral("https://mail.example.org")), QByteArray("payload"));
    EXPECT_FALSE(store.take(address, QStringLiteral("https://mail.example.org")).has_value());
    EXPECT_FALSE(store
                     .take(framework::local_url(QStringLiteral("/.framework/reply/unknown")),
                           QStringLiteral("https://mail.example.org"))
                     .has_value());
}

struct Counter {
    int value = 0;
};

TEST(StateRegistry, HoldsOneSharedRecordPerType) {
    framework::StateRegistry registry;
    registry.manage(std::make_shared<Counter>(Counter{41}));
    registry.get<Counter>().value += 1;
    EXPECT_EQ(registry.try_get<Counter>()->value, 42);
    EXPECT_EQ(registry.try_get<QString>(), nullptr);
    EXPECT_DEATH(registry.manage(std::make_shared<Counter>()), "registered twice");
    EXPECT_DEATH(registry.get<QString>(), "not registered");
}

// Ends the event loop of this test process: keep it the last test here.
TEST(MainThread, AWaitingThreadGetsItsAnswerAndGivesUpOnceTheLoopHasEnded) {
    std::atomic<int> ran{0};
    std::atomic<bool> first{false};
    std::thread worker([&] {
        first = framework::run_on_main_thread_and_wait([&] { ran += framework::on_main_thread() ? 1 : 100; });
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(ran, 1);

    std::atomic<bool> second{true};
    std::thread late([&] { second = framework::run_on_main_thread_and_wait([&] { ++ran; }); });
    late.join();
    EXPECT_FALSE(second);
    EXPECT_EQ(ran, 1);
}

}  // namespace
