// The smallest Qt WebEngine program that, already running, opens a window on
// a page: the baseline the viewer benchmark sets a new viewer window beside.
// It warms the engine with one blank window, prints "ready", then opens an
// 820 by 760 window for every address read from standard input.

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWebEngineView warm;
    warm.resize(820, 760);
    QObject::connect(&warm, &QWebEngineView::loadFinished, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    warm.load(QUrl(QStringLiteral("about:blank")));
    warm.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[4096];
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            application.quit();
            return;
        }
        auto* view = new QWebEngineView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->resize(820, 760);
        view->load(QUrl(QString::fromUtf8(line).trimmed()));
        view->show();
    });
    return application.exec();
}
