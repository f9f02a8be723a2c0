// The smallest Qt WebEngine program that downloads a URL into a folder: the
// baseline of the download benchmark. Prints the milliseconds from the
// request to the completed download, or exits with 1 when it fails.
//
//   minimal_download <url> <folder>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() != 2) return 2;
    QWebEngineProfile profile(QStringLiteral("minimal-download"));
    QWebEnginePage page(&profile);
    QElapsedTimer timer;
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, [&](QWebEngineDownloadRequest* download) {
        download->setDownloadDirectory(arguments.at(1));
        download->setDownloadFileName(QStringLiteral("minimal.bin"));
        QObject::connect(download, &QWebEngineDownloadRequest::stateChanged,
                         [&](QWebEngineDownloadRequest::DownloadState state) {
                             if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                                 std::printf("%lld\n", static_cast<long long>(timer.elapsed()));
                                 application.exit(0);
                             } else if (state != QWebEngineDownloadRequest::DownloadInProgress) {
                                 application.exit(1);
                             }
                         });
        download->accept();
    });
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&] {
        timer.start();
        page.download(QUrl(arguments.at(0)));
    });
    page.load(QUrl(QStringLiteral("about:blank")));
    return application.exec();
}
