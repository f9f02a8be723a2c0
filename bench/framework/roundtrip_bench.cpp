// Command round trips through the framework's page API, beside the same
// calls over a bare QWebChannel in a plain QWebEngineView (what a minimal Qt
// WebEngine program would do):
//  - 1,000 sequential calls: median and 99th percentile;
//  - 1,000 concurrent calls: total time;
//  - one reply of 25 MiB of bytes: time until the page holds a Uint8Array.
// The framework is measured twice: on a page that may fetch the reply from the
// local origin, and on one whose content security policy refuses that fetch,
// so that the reply comes through the channel.
// Times are taken in the page with performance.now(). Run under a display
// (xvfb-run) with QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu, and as root with
// QTWEBENGINE_DISABLE_SANDBOX=1.

#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "testing/home.h"
#include "testing/page_scripts.h"

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>

namespace {

constexpr qsizetype bytes_reply_size = 25 * 1024 * 1024;

// The measuring script; `call(name)` answers a promise of the reply and
// `bytes()` a promise of a Uint8Array.
const char* measure_script = R"JS(
window.benchmark = async (call, bytes) => {
  const results = {};
  for (let i = 0; i < 50; ++i) await call("echo");  // warm up
  const times = [];
  for (let i = 0; i < 1000; ++i) {
    const start = performance.now();
    await call("echo");
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  results.sequentialMedianMs = times[500];
  results.sequentialP99Ms = times[989];
  let start = performance.now();
  await Promise.all(Array.from({ length: 1000 }, () => call("echo")));
  results.concurrentTotalMs = performance.now() - start;
  start = performance.now();
  const data = await bytes();
  results.bytesMs = performance.now() - start;
  results.bytesLength = data.length;
  return results;
};
)JS";

// The page is loaded and its measuring script in place: the engine's first,
// empty document is "complete" too, but has no script.
const char* page_ready = "document.readyState === 'complete' && typeof window.benchmark === 'function'";

// The program's path: the framework's page API on the local origin; the page
// "/strict.html" refuses every connection.
class EchoPages final : public framework::AssetProvider {
public:
    std::optional<framework::Asset> serve(const QUrl& url) const override {
        if (url.path() == QLatin1String("/strict.html")) {
            return framework::Asset{
                "<!doctype html><meta http-equiv=\"Content-Security-Policy\" "
                "content=\"connect-src 'none'\"><title>bench</title><body>bench</body>",
                "text/html"};
        }
        return framework::Asset{"<!doctype html><title>bench</title><body>bench</body>", "text/html"};
    }
};

QJsonObject measure_framework(const QString& page_path) {
    framework::ApplicationSettings settings;
    settings.identity = {QStringLiteral("io.zorvik.bench"), QStringLiteral("Zorvik Bench")};
    settings.assets = std::make_shared<EchoPages>();
    settings.check = std::make_shared<framework::FunctionCommandCheck>(
        [](const QString&, const QString&, const framework::CallOrigin&) { return framework::Status::success(); });
    framework::Application app(std::move(settings));
    const QByteArray payload(bytes_reply_size, 'z');
    app.set_command_handler([&](framework::CommandCall& call) {
        if (call.command == QLatin1String("echo")) {
            call.responder.resolve_json("null");
            return true;
        }
        if (call.command == QLatin1String("bytes")) {
            call.responder.resolve_bytes(payload);
            return true;
        }
        return false;
    });
    framework::WindowOptions options;
    options.label = QStringLiteral("bench");
    options.url = framework::local_url(page_path);
    options.profile = framework::ProfileChoice::Transient;
    options.init_scripts = {QString::fromUtf8(measure_script)};
    auto window = app.build_window(std::move(options));
    if (!window) return {{"error", window.error()}};
    QWebEnginePage* page = (*window)->page();
    wait_until([&] { return evaluate(*page, page_ready).toBool(); }, 30000);
    page->runJavaScript(
        QStringLiteral("benchmark(name => __ZORVIK__.core.invoke(name, {}), () => __ZORVIK__.core.invoke('bytes', {}))"
                       ".then(r => window.results = r, e => window.results = {error: String(e)})"));
    wait_until([&] { return evaluate(*page, "window.results || null").isObject(); }, 120000);
    const QJsonObject results = evaluate(*page, "window.results").toObject();
    delete *window;
    return results;
}

// The minimal program's path: one QObject on a QWebChannel; bytes travel as
// Base64 text and are decoded in the page.
class Echo : public QObject {
    Q_OBJECT
public:
    explicit Echo(QByteArray payload) : payload_(std::move(payload)) {}
    Q_INVOKABLE QJsonValue call(const QString&, const QJsonValue&) { return QJsonValue(); }
    Q_INVOKABLE QString bytes() { return QString::fromLatin1(payload_.toBase64()); }

private:
    QByteArray payload_;
};

QJsonObject measure_minimal() {
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    QWebEngineView view;
    view.setPage(&page);
    view.resize(800, 600);
    view.show();
    QWebChannel channel;
    Echo echo(QByteArray(bytes_reply_size, 'z'));
    channel.registerObject(QStringLiteral("echo"), &echo);
    page.setWebChannel(&channel);
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setSourceCode(QString::fromUtf8(library.readAll()) + QString::fromUtf8(measure_script) + QStringLiteral(R"JS(
window.channelReady = new Promise(resolve => new QWebChannel(qt.webChannelTransport, c => resolve(c.objects.echo)));
)JS"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    page.scripts().insert(script);
    page.setHtml(QStringLiteral("<!doctype html><title>bench</title><body>bench</body>"),
                 QUrl(QStringLiteral("https://bench.invalid/")));
    wait_until([&] { return evaluate(page, page_ready).toBool(); }, 30000);
    page.runJavaScript(QStringLiteral(R"JS(
channelReady.then(echo => benchmark(
  name => new Promise(resolve => echo.call(name, {}, resolve)),
  () => new Promise(resolve => echo.bytes(text => {
    const binary = atob(text);
    const data = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) data[i] = binary.charCodeAt(i);
    resolve(data);
  }))))
.then(r => window.results = r, e => window.results = {error: String(e)});
)JS"));
    wait_until([&] { return evaluate(page, "window.results || null").isObject(); }, 120000);
    return evaluate(page, "window.results").toObject();
}

void print(const char* name, const QJsonObject& results) {
    if (results.contains("error")) {
        std::printf("%-22s error: %s\n", name, qPrintable(results.value("error").toString()));
        return;
    }
    std::printf(
        "%-22s sequential median %.3f ms, p99 %.3f ms; 1000 concurrent %.1f ms; "
        "25 MiB bytes %.0f ms (%lld bytes)\n",
        name, results.value("sequentialMedianMs").toDouble(), results.value("sequentialP99Ms").toDouble(),
        results.value("concurrentTotalMs").toDouble(), results.value("bytesMs").toDouble(),
        static_cast<long long>(results.value("bytesLength").toDouble()));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    use_home_folder(home.path().toUtf8());
    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    print("framework page API", measure_framework(QStringLiteral("/")));
    print("framework, strict page", measure_framework(QStringLiteral("/strict.html")));
    print("minimal QWebChannel", measure_minimal());
    return 0;
}

#include "roundtrip_bench.moc"
