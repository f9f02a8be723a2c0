// The application object: the window registry, work from other threads, the
// state registry, window geometry, and a later launch reaching page listeners.
#include "framework/core/local_origin.h"
#include "framework/core/main_thread.h"
#include "framework/core/window_state.h"
#include "framework/tests/page_harness.h"

#include <QDBusConnection>
#include <QDir>
#include <QMenuBar>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Receives launcher updates from the session bus and keeps them in order of arrival. The slot's
// parameter types must match the SLOT() string used to connect it.
class BadgeListener : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString entry;
        qint64 count;
        bool visible;
        bool operator==(const Update&) const = default;
    };
    std::vector<Update> updates;

public slots:
    void update(const QString& entry, const QVariantMap& properties) {
        // A key absent from the map reads as 0 or false, so an update that leaves out the count
        // looks the same as one that sends 0.
        updates.push_back({entry, properties.value(QStringLiteral("count")).toLongLong(),
                           properties.value(QStringLiteral("count-visible")).toBool()});
    }
};

// The tests share one harness and its application, so what a test changes there outlives its body.
// Closing the windows in TearDown also frees their labels: several tests open a window labelled
// "main", and a label in use is refused.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        harness().trusted_origin.clear();
        harness().refused_commands.clear();
    }
    void TearDown() override { harness().close_all(); }
    static PageHarness& harness() { return PageHarness::get(); }
    static framework::Application& app() { return PageHarness::get().app(); }
};

TEST_F(ApplicationTest, WindowsAreKnownByUniqueLabelsUntilClosed) {
    auto* first = harness().open(QStringLiteral("first"), framework::local_url(QStringLiteral("/index.html")));
    auto* second = harness().open(QStringLiteral("second"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The registry lists windows in the order they were opened.
    EXPECT_EQ(app().windows(), (QList<framework::WebWindow*>{first, second}));
    EXPECT_EQ(app().window(QStringLiteral("second")), second);
    // Labels are compared with case, so "Second" finds nothing.
    EXPECT_EQ(app().window(QStringLiteral("Second")), nullptr);

    framework::WindowOptions duplicate;
    duplicate.label = QStringLiteral("first");
    // A label in use is reported as an error in the result, and the existing window stays as it
    // is.
    const auto refused = app().build_window(duplicate);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), QStringLiteral("A window labelled first already exists."));

    QString closed;
    // The connection ends with this object. The second window is still open when the body returns
    // and is closed in TearDown, where the lambda would otherwise write to a string that no longer
    // exists.
    QObject receiver;  // goes before `closed`
    QObject::connect(&app(), &framework::Application::window_closed, &receiver,
                     [&closed](const QString& label) { closed = label; });
    first->close();
    // Polls the registry by label, because the closed window is destroyed and `first` must not be
    // used again.
    ASSERT_TRUE(wait_until([&] { return app().window(QStringLiteral("first")) == nullptr; }));
    EXPECT_EQ(closed, QStringLiteral("first"));
    EXPECT_EQ(app().windows(), QList<framework::WebWindow*>{second});
}

// The sizes in WindowOptions describe the web view, so the menu bar's height has to be added to
// the window, for the opening size and for the minimum alike.
TEST_F(ApplicationTest, TheInnerSizeIsTheWebViewsAlsoUnderAMenuBar) {
    app().set_window_decorator([](framework::WebWindow& window) { window.menuBar()->addMenu(QStringLiteral("File")); });
    framework::WindowOptions options;
    options.label = QStringLiteral("main");
    options.url = framework::local_url(QStringLiteral("/index.html"));
    options.inner_size = QSize(700, 500);
    options.minimum_inner_size = QSize(600, 400);
    auto* window = harness().open(options);
    // Cleared before the assertion below can return early; otherwise windows of later tests would
    // get a menu bar too.
    app().set_window_decorator({});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->view()->size(), QSize(700, 500));
    // 100x100 is below the minimum, so the window stops at its smallest size, where the view
    // measures 600x400 with the menu bar above it.
    window->resize(100, 100);
    pump(100);
    EXPECT_EQ(window->view()->size(), QSize(600, 400));
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets the widget paint as usual. The sender is not looked at, so paints of
    // several watched widgets would add up in one count.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(ApplicationTest, AWindowBuiltFromTheEventLoopIsPaintedOnceItIsLaidOut) {
    // Built from a queued call, as the set-up step and the menu build windows:
    // the menu bar is not laid out again and repainted after the first paint.
    PaintCounter menu_bar;
    // The decorator runs while the window is being built, which puts the counter in place before
    // the menu bar's first paint.
    app().set_window_decorator([&menu_bar](framework::WebWindow& window) {
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.menuBar()->installEventFilter(&menu_bar);
    });
    QPointer<framework::WebWindow> window;
    bool loaded = false;
    // The queued call runs once wait_until() turns the event loop, not here. The locals it
    // captures by reference stay alive because the test waits for the load to finish.
    QMetaObject::invokeMethod(
        &app(),
        [&] {
            framework::WindowOptions options;
            options.label = QStringLiteral("main");
            options.url = framework::local_url(QStringLiteral("/index.html"));
            options.inner_size = QSize(700, 500);
            options.handlers.page_load = [&loaded](framework::WebWindow&, const QUrl&, framework::PageLoadEvent event) {
                if (event == framework::PageLoadEvent::Finished) loaded = true;
            };
            if (auto built = app().build_window(options)) window = *built;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&] { return loaded && menu_bar.paints > 0; }));
    // A second paint would come after the first one, so the count is read only after time for it
    // to show up.
    pump(300);
    app().set_window_decorator({});
    EXPECT_EQ(menu_bar.paints, 1);
    ASSERT_FALSE(window.isNull());
    // The window lives on until TearDown, while the counter goes at the end of this body.
    window->menuBar()->removeEventFilter(&menu_bar);
}

// Calls with_window() from a worker thread and checks that its callback runs on the main thread
// with the right window. The results are atomics because both threads touch them.
TEST_F(ApplicationTest, OtherThreadsReachWindowsOnlyThroughTheMainThread) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    std::atomic<bool> ran_on_main{false};
    std::atomic<int> missing_ran{0};
    std::atomic<bool> waited{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        app().with_window(QStringLiteral("main"), [&](framework::WebWindow& found) {
            ran_on_main = framework::on_main_thread() && &found == window;
            found.evaluate_script(QStringLiteral("window.touched = true"));
        });
        // No window has this label, so the callback must be dropped rather than called.
        app().with_window(QStringLiteral("absent"), [&](framework::WebWindow&) { ++missing_ran; });
        // Blocks the worker until the main thread has run the empty function; the result tells
        // whether it did run.
        waited = framework::run_on_main_thread_and_wait([] {});
        finished = true;
    });
    // The worker waits for the main thread: keep the event loop turning.
    const bool done = wait_until([&] { return finished.load(); });
    // Joined before the first assertion that can return, since destroying a thread that is still
    // joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(waited);
    EXPECT_EQ(missing_ran, 0);
    // The script takes effect in the page some time after evaluate_script() returns, so its result
    // is polled.
    EXPECT_TRUE(wait_until([&] { return run_script(*window, QStringLiteral("window.touched === true")).toBool(); }));
}

// Goes through two runs with a store each: the first writes the file as its windows close, the
// second reads it back and applies it to a new widget.
TEST_F(ApplicationTest, GeometryIsKeptForCoveredLabelsOnly) {
    QTemporaryDir folder;
    {
        // The store is declared before the widgets and so destroyed after them, as their followers
        // point to it. The filter compares the whole label, so "main-2" is not covered.
        framework::WindowStateStore store(folder.path(), [](const QString& label) { return label == "main"; });
        store.load();
        QWidget kept;
        QWidget other;
        store.track(&kept, QStringLiteral("main"));
        store.track(&other, QStringLiteral("main-2"));
        for (QWidget* widget : {&kept, &other}) {
            // Shown before it is moved, because a follower passes over the moves and resizes of a
            // hidden window.
            widget->show();
            widget->setGeometry(QRect(70, 80, 500, 400));
        }
        pump(200);
        // The close event makes the follower write the file. The other widget has no follower, so
        // closing it writes nothing.
        kept.close();
        other.close();
    }
    QFile file(folder.path() + QStringLiteral("/.window-state.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(saved.keys(), QStringList{QStringLiteral("main")});
    const QJsonObject main = saved.value(QStringLiteral("main")).toObject();
    EXPECT_EQ(main.value(QStringLiteral("width")).toInt(), 500);
    EXPECT_EQ(main.value(QStringLiteral("height")).toInt(), 400);
    // The default is the opposite of the expected value here and in the next two checks, so a
    // missing key fails the test instead of passing unseen.
    EXPECT_EQ(main.value(QStringLiteral("maximized")).toBool(true), false);
    EXPECT_EQ(main.value(QStringLiteral("fullscreen")).toBool(true), false);
    EXPECT_EQ(main.value(QStringLiteral("decorated")).toBool(false), true);

    // The next run restores it, maximised when it was, and never shows a window.
    framework::WindowStateStore store(folder.path(), [](const QString& label) { return label == "main"; });
    store.load();
    auto state = store.saved(QStringLiteral("main"));
    ASSERT_TRUE(state.has_value());
    // The position is compared with what the file holds and not with 70, 80, since the window
    // system may have placed the window elsewhere.
    EXPECT_EQ(state->geometry, QRect(main.value("x").toInt(), main.value("y").toInt(), 500, 400));
    // Sets the flag in the store's memory only, which tests the restoring without a window system
    // that really maximises.
    state->maximized = true;
    store.record(QStringLiteral("main"), *state);
    QWidget restored;
    store.track(&restored, QStringLiteral("main"));
    EXPECT_EQ(restored.size(), QSize(500, 400));
    EXPECT_TRUE(restored.windowState().testFlag(Qt::WindowMaximized));
    // Setting the maximised state on a hidden widget must leave it hidden.
    EXPECT_FALSE(restored.isVisible());
    QWidget uncovered;
    uncovered.resize(300, 200);
    // "Main" differs from "main" in case, so track() returns before it touches the widget and the
    // size stays 300x200.
    store.track(&uncovered, QStringLiteral("Main"));
    EXPECT_EQ(uncovered.size(), QSize(300, 200));
}

// Checks the same round trip through the application's own store: closing the window saves its
// geometry, and the next window with that label starts from it.
TEST_F(ApplicationTest, AWindowOfAKeptLabelOpensWhereItWasLeft) {
    auto* window = harness().open(QStringLiteral("kept"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    window->setGeometry(QRect(40, 50, 700, 500));
    pump(200);
    window->close();
    // The label has to leave the registry before it can be opened again below.
    ASSERT_TRUE(wait_until([&] { return app().window(QStringLiteral("kept")) == nullptr; }));
    const QString path = *app().folders().config + QStringLiteral("/.window-state.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value("kept").toObject().value("width").toInt(), 700);

    window = harness().open(QStringLiteral("kept"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    // This is the size of the whole window, which is what the store records, not that of the web
    // view.
    EXPECT_EQ(window->size(), QSize(700, 500));
}

// Starts a second process with a link and follows what it hands over to this one: first to the
// listeners of the link event, then to the second-launch handler, and to the page as well.
TEST_F(ApplicationTest, ALaterLaunchWithALinkReachesPageListenersThenTheHandler) {
    const auto role = app().claim_single_instance({"prog"}, QFile::encodeName(QDir::currentPath()),
                                                  QDeadlineTimer(framework::SingleInstance::launch_patience));
    ASSERT_TRUE(role.ok()) << qPrintable(role.error());
    // This process must hold the first role, or the helper started below would have nobody to hand
    // its launch to.
    ASSERT_EQ(*role, framework::SingleInstance::Role::First);
    QStringList order;
    framework::SecondLaunch received;
    app().on_second_instance([&](const framework::SecondLaunch& launch) {
        order.append(QStringLiteral("handler"));
        received = launch;
    });
    const auto id = app().events().listen(QStringLiteral("deep-link://new-url"),
                                          [&](const framework::Event&) { order.append(QStringLiteral("listener")); });

    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    // Waits for the page's registration to finish, so that its callback is in place before the
    // link arrives.
    EXPECT_EQ(
        run_async(window,
                  QStringLiteral("await __ZORVIK__.deepLink.onOpenUrl(urls => window.urls = urls); return 'ready';")),
        QStringLiteral(R"({"ok":true,"value":"ready"})"));

    QTemporaryDir elsewhere;
    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helper gets this application's identifier as its instance name, which is how the two
    // processes come to meet.
    environment.insert(QStringLiteral("INSTANCE_NAME"), app().settings().identity.identifier);
    environment.remove(QStringLiteral("INSTANCE_FOLDER"));
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-of-the-launch"));
    later.setProcessEnvironment(environment);
    // A folder other than this process's own, so the check below can tell whose working directory
    // was handed over.
    later.setWorkingDirectory(elsewhere.path());
    later.start(QStringLiteral(ZORVIK_BINARY_DIR "/framework/tests/framework_instance_helper"),
                {QStringLiteral("mailto:someone@example.org")});
    // Waits by turning the event loop, not by blocking on the process, because this process has to
    // answer the helper meanwhile.
    ASSERT_TRUE(wait_until([&] { return later.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(wait_until([&] {
        return run_script(*window, QStringLiteral("JSON.stringify(window.urls)")).toString() ==
               QStringLiteral(R"(["mailto:someone@example.org"])");
    }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("listener"), QStringLiteral("handler")}));
    EXPECT_EQ(received.arguments.last(), QByteArray("mailto:someone@example.org"));
    // The temporary path may contain symbolic links, whereas a process sees its working directory
    // with the links resolved.
    EXPECT_EQ(received.working_directory, QFile::encodeName(QFileInfo(elsewhere.path()).canonicalFilePath()));
    EXPECT_EQ(received.activation_token, QStringLiteral("token-of-the-launch"));
    EXPECT_EQ(app().deep_links().current(), QList<QUrl>{QUrl(QStringLiteral("mailto:someone@example.org"))});
    // The listener and the handler capture locals of this test by reference, and the application
    // outlives them, so both are taken off.
    app().events().unlisten(id);
    app().on_second_instance({});
}

TEST_F(ApplicationTest, TheBadgeCountGoesToTheLauncherEntry) {
    auto* window = harness().open(QStringLiteral("main"), framework::local_url(QStringLiteral("/index.html")));
    ASSERT_NE(window, nullptr);
    BadgeListener listener;
    // The empty service name accepts the signal from whichever sender. The connection is made
    // before the count is set, since D-Bus does not keep signals for late subscribers.
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(
        QString(), QStringLiteral("/"), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
        &listener, SLOT(update(QString, QVariantMap))));
    window->set_badge_count(12);
    // Clearing the badge is an update of its own, with the count 0 and not visible, so two updates
    // are expected.
    window->set_badge_count(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return listener.updates.size() == 2; }));
    const QString entry = QStringLiteral("application://org.example.frameworktest.desktop");
    EXPECT_EQ(listener.updates[0], (BadgeListener::Update{entry, 12, true}));
    EXPECT_EQ(listener.updates[1], (BadgeListener::Update{entry, 0, false}));
}

TEST_F(ApplicationTest, ThePersistentProfileIsNamedAndKeptOnDisk) {
    QWebEngineProfile* profile = app().persistent_profile();
    ASSERT_NE(profile, nullptr);
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->storageName(), QStringLiteral("org.example.frameworktest"));
    EXPECT_TRUE(profile->persistentStoragePath().startsWith(*app().folders().data));
    // With this policy session cookies are written to disk too, so they survive a restart as well.
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
    // Asking again gives the same object, so windows that use the persistent profile share its
    // cookies and storage.
    EXPECT_EQ(app().persistent_profile(), profile);
}

}  // namespace

#include "application_tests.moc"
