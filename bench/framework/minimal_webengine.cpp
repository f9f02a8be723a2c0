// The smallest Qt WebEngine program that shows a page in a window: the
// baseline that the start-up and memory benchmark sets the program beside.
// With --persistent it keeps its profile on disk, as a program that must keep
// a sign-in across runs does.
//
//   minimal_webengine [--persistent] <url>

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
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
    const int result = application.exec();
    view.setPage(nullptr);
    return result;
}
