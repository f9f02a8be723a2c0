// Browser sign-in through a mail server given by an IPv6 address
// (http://[::1]:port): the browser gets the server's address with its
// brackets, returns through the loopback callback, and the window ends on the
// mail. The browser is the real Chromium, headless, reached through the real
// xdg-open in a home of the test's own.

#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "shell/mail_label.h"
#include "startup/program.h"
#include "startup/tests/program_under_test.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/page_scripts.h"
#include "testing/stand_in_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> home;

TEST(SignInThroughAnIpv6Server, ReachesTheMailbox) {
    LoopbackServer server(LoopbackServer::Transport::Plain, 0, LoopbackServer::Loopback::Ipv6);
    ASSERT_TRUE(server.listening());
    server.set_page("/dashboard/mail", "<!doctype html><title>Mailbox</title>Mailbox");
    server.set_handler("/auth/desktop", [](const LoopbackServer::Request& request) {
        const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
        const QByteArray location = "http://127.0.0.1:" + query.queryItemValue("port").toUtf8() +
                                    "/callback?state=" + query.queryItemValue("state").toUtf8() + "&code=the-code";
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    });
    server.set_handler("/api/desktop-auth/adopt", [](const LoopbackServer::Request&) {
        return QByteArray(
            "HTTP/1.1 303 See Other\r\nLocation: /dashboard/mail?signed-in=1\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    });

    startup::ProgramUnderTestOptions options;
    options.home = QUrl(server.origin() + "/");
    startup::ProgramUnderTest built = startup::make_program_under_test(options);
    built.program->mailboxes().open_mailbox_window();
    framework::WebWindow* window = built.app->window(shell::main_mail_label);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return evaluate(*window, "location.origin") == QJsonValue(server.origin()); }));

    // A sign-in started from the waiting page ("Open the browser again").
    window->navigate(framework::local_url("/signin.html"));
    ASSERT_TRUE(wait_until([&] {
        return evaluate(*window, "location.href + ' ' + document.readyState") ==
               QJsonValue("app://localhost/signin.html complete");
    }));
    // The trailing 0 makes the script's result a plain number.
    evaluate(*window, "document.getElementById('again').click(), 0");
    const bool adopted = wait_until([&] { return !server.requests_to("/api/desktop-auth/adopt").isEmpty(); }, 120000);
    const bool on_the_mail =
        adopted && wait_until([&] {
            return evaluate(*window, "location.href") == QJsonValue(server.origin() + "/dashboard/mail?signed-in=1");
        });

    // Comes before the assertions, because a failing ASSERT leaves the test at once and the
    // browsers would keep running.
    end_stand_in_browsers(home->path());
    ASSERT_TRUE(adopted) << server.requests().join(", ").toStdString();
    EXPECT_TRUE(on_the_mail) << evaluate(*window, "location.href").toString().toStdString();
    EXPECT_EQ(
        QUrlQuery(QString::fromUtf8(server.requests_to("/api/desktop-auth/adopt").last().body)).queryItemValue("code"),
        "the-code");
    // The window goes while the program and the application held by built still exist.
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    home = std::make_unique<QTemporaryDir>();
    use_home_folder(home->path().toUtf8());
    // An empty string means success; otherwise the text is the reason, and the run ends before any
    // test starts.
    if (const QString failed = install_stand_in_browser(home->path()); !failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }

    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
