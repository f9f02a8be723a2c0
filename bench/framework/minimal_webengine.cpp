// The smallest Qt WebEngine program that shows a page in a window: the
// baseline that the start-up and memory benchmark sets the program beside.
// With --persistent it keeps its profile on disk, as a program that must keep
// a sign-in across runs does. With --menu-bar the view sits in a main window
// under a menu bar, as the program's mailbox window does. With the logging
// category "zorvik.startup" on, it marks its start-up phases on standard error
// as the program does.
//
//   minimal_webengine [--persistent] [--menu-bar] <url>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QLoggingCategory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <chrono>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(startup_phases, "zorvik.startup", QtWarningMsg)

void mark_phase(const char* phase) {
    if (!startup_phases().isDebugEnabled()) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    qCDebug(startup_phases, "%lld %s", static_cast<long long>(now.count()), phase);
}

}  // namespace

int main(int argc, char** argv) {
    mark_phase("main");
    QApplication application(argc, argv);
    mark_phase("application");
    QStringList arguments = application.arguments().mid(1);
    const bool persistent = arguments.removeAll(QStringLiteral("--persistent")) > 0;
    const bool menu_bar = arguments.removeAll(QStringLiteral("--menu-bar")) > 0;
    if (arguments.size() != 1) return 2;
    std::unique_ptr<QWebEngineProfile> profile;
    if (persistent) profile = std::make_unique<QWebEngineProfile>(QStringLiteral("minimal"));
    std::unique_ptr<QMainWindow> main_window;
    std::unique_ptr<QWebEngineView> plain_view;
    QWebEngineView* view = nullptr;
    if (menu_bar) {
        main_window = std::make_unique<QMainWindow>();
        main_window->menuBar()
            ->addMenu(QStringLiteral("File"))
            ->addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
        view = new QWebEngineView;
        main_window->setCentralWidget(view);
    } else {
        plain_view = std::make_unique<QWebEngineView>();
        view = plain_view.get();
    }
    QWidget* window = menu_bar ? static_cast<QWidget*>(main_window.get()) : view;
    std::unique_ptr<QWebEnginePage> page;
    if (profile) {
        page = std::make_unique<QWebEnginePage>(profile.get());
        view->setPage(page.get());
    }
    window->resize(1280, 820);
    view->load(QUrl(arguments.first()));
    window->show();
    mark_phase("window");
    const int result = application.exec();
    view->setPage(nullptr);
    return result;
}
