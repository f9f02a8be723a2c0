// The smallest Qt WebEngine program that shows a page in a window: the
// baseline that the start-up and memory benchmark sets the program beside.
// With --persistent it keeps its profile on disk, as a program that must keep
// a sign-in across runs does. With the logging category "zorvik.startup" on,
// it marks its start-up phases on standard error as the program does.
//
//   minimal_webengine [--persistent] <url>

#include <QApplication>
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
    if (arguments.size() != 1) return 2;
    std::unique_ptr<QWebEngineProfile> profile;
    if (persistent) profile = std::make_unique<QWebEngineProfile>(QStringLiteral("minimal"));
    QWebEngineView view;
    std::unique_ptr<QWebEnginePage> page;
    if (profile) {
        page = std::make_unique<QWebEnginePage>(profile.get());
        view.setPage(page.get());
    }
    view.resize(1280, 820);
    view.load(QUrl(arguments.first()));
    view.show();
    mark_phase("window");
    const int result = application.exec();
    view.setPage(nullptr);
    return result;
}
