// Downloads in a real mailbox window, on the mail host (a local HTTPS server
// reached through Chromium's host-resolver rules), with a notification service
// and a file manager on a private session bus, the window's focus set by the
// test, and the file dialogs answered by the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <deque>
#include <filesystem>
#include <fstream>

#include "downloads/download_state.h"
#include "downloads/file_manager.h"
#include "downloads/file_names.h"
#include "downloads/settings.h"
#include "framework/core/application.h"
#include "framework/core/local_origin.h"
#include "framework/core/single_instance.h"
#include "framework/text/json_text.h"
#include "startup/tests/program_under_test.h"
#include "testing/fake_file_manager.h"
#include "testing/fake_notification_server.h"
#include "testing/files.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/page_scripts.h"
#include "testing/private_bus.h"

namespace fs = std::filesystem;

namespace {

// Runs the real program object in this process and checks what a download leaves behind on disk,
// on the page, in the dialogs and on the session bus. The main function prepares the home folder,
// the port and the bus; the fixture then builds the server, the fake services and the program once
// for the whole suite. Each test saves the download setting it needs, has the page start
// downloads, and waits for the events the page collects before it compares files, dialog requests
// and notifications. The home folder, the mailbox window and the recorded calls outlive a test, so
// tests work in subfolders of their own and compare counts with a baseline.
quint16 server_port = 0;
std::unique_ptr<QTemporaryDir> home;
// The program's session bus: the test's own.
std::unique_ptr<PrivateBus> bus;

// The arguments are pasted into the script as a JavaScript object literal, so unquoted keys such
// as {path: 5} will do. Both values go in with one call of arg, which leaves a "%1" inside the
// arguments as it is.
QJsonObject invoke(framework::WebWindow& window, const QString& command, const QString& arguments = "{}") {
    return run_async(window, QStringLiteral("return await __ZORVIK__.core.invoke('%1', %2);").arg(command, arguments));
}

// The shape that run_async gives for a promise that resolved. A refused command has "ok" false and
// an "error" text instead, so comparing whole objects checks the outcome and the value together.
QJsonObject resolved(const QJsonValue& value) {
    return QJsonObject{{"ok", true}, {"value", value}};
}

// The order of a directory iteration is unspecified, so the names are sorted to compare with a
// fixed list. A folder that cannot be opened gives an empty list instead of an exception: an empty
// result means "no files" and does not prove that the folder exists.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stands in for the person at the file dialogs: answers each in turn from a
// queue (none when it is empty) and records what was asked.
class AnsweringFilePresenter : public framework::FileDialogPresenter {
public:
    // Shared between the presenter, which the application owns, and the fixture, so a test can
    // queue answers and read the requests after the presenter was handed over. The lists of
    // requests are never cleared, which is why tests take their size first.
    struct State {
        std::deque<framework::FileDialogAnswer> answers;
        std::vector<framework::SaveFileRequest> saves;
        std::vector<framework::FolderRequest> folders;
        bool hold = false;  // dialogs stay open until the test answers them
        // The callbacks of the dialogs held open, in the order they were asked. The test must call
        // each one itself and then clear the list.
        std::vector<std::function<void(framework::FileDialogAnswer)>> open;
    };
    explicit AnsweringFilePresenter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void ask_save_file(const framework::SaveFileRequest& request,
                       std::function<void(framework::FileDialogAnswer)> done) override {
        // The request is recorded before it is answered, since the answer may run the rest of the
        // download within this very call.
        state_->saves.push_back(request);
        answer(std::move(done));
    }
    void ask_folder(const framework::FolderRequest& request,
                    std::function<void(framework::FileDialogAnswer)> done) override {
        state_->folders.push_back(request);
        answer(std::move(done));
    }

private:
    // Without hold the callback runs at once, inside the ask call. With hold no answer is taken
    // from the queue, so queued answers are left for later dialogs.
    void answer(std::function<void(framework::FileDialogAnswer)> done) {
        if (state_->hold) {
            state_->open.push_back(std::move(done));
        } else {
            done(next());
        }
    }
    framework::FileDialogAnswer next() {
        // No answer at all stands for a cancelled dialog. Tests cancel by leaving the queue empty.
        if (state_->answers.empty()) return std::nullopt;
        auto answer = state_->answers.front();
        state_->answers.pop_front();
        return answer;
    }
    std::shared_ptr<State> state_;
};

// Listens to the download events and starts downloads as a link with a
// "download" attribute does.
const QByteArray mailbox_page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title><script>
window.heard = [];
const api = window.__ZORVIK__;
Promise.all([
  api.event.listen("zorvik://downloaded", e => heard.push(["downloaded", JSON.stringify(e.payload)])),
  api.event.listen("zorvik://download-failed", e => heard.push(["failed", JSON.stringify(e.payload)])),
]).then(() => { window.listening = true; });
window.fetchFile = (href, name) => {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
};
</script></head><body>Mailbox</body></html>)HTML";

// The bytes hold a NUL in the middle, so the length is given explicitly: a QByteArray made from
// the pointer alone would end after "%PDF-1.4 report", 15 bytes instead of 22. The array's size
// counts the closing NUL of the literal, hence the minus one. The space after \x02 also matters: a
// hex escape would take a following "e" as one more digit.
const char report_text[] = "%PDF-1.4 report\x00\x01\x02 end";
const QByteArray report_bytes = QByteArray(report_text, sizeof report_text - 1);

// The static members live for the whole suite, as the program and its web engine are started once.
// Only the window pointer and the root path are set anew for each test, and the window pointer
// owns nothing.
class DownloadWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server has to take the port chosen in main, because the mail host was mapped to that
        // port before the web engine started. The pages are set before any test opens the mailbox
        // window that loads them.
        server = std::make_unique<LoopbackServer>(LoopbackServer::Transport::Tls, server_port);
        ASSERT_TRUE(server->listening());
        server->set_page("/dashboard/mail", mailbox_page);
        server->set_page("/files/report.pdf", report_bytes, "application/pdf");
        // The fake services join the bus before the program is built, so they are there from its
        // first call. The service declares "body" and "actions", and the first test checks the
        // body text and clicks the notification.
        notifications =
            std::make_unique<FakeNotificationServer>(bus->connect("notifications"), QStringList{"body", "actions"});
        file_manager = std::make_unique<FakeFileManager>(bus->connect("file-manager"));

        startup::ProgramUnderTestOptions options;
        options.application_id = QStringLiteral("io.zorvik.mail");
        options.version = QStringLiteral("1.0");
        startup::ProgramUnderTest built = startup::make_program_under_test(options);
        app = std::move(built.app);
        program = std::move(built.program);
        dialogs = std::make_shared<AnsweringFilePresenter::State>();
        // The application takes ownership of the presenter, while the fixture keeps its hold on
        // the same state through the shared pointer.
        app->set_file_dialog_presenter(std::make_unique<AnsweringFilePresenter>(dialogs));
        // An ordinary widget of the same program, used by set_focus to take the active state away
        // from the mailbox window.
        other_window = std::make_unique<QWidget>();
        other_window->resize(200, 100);
    }

    static void TearDownTestSuite() {
        // Everything goes in the reverse of the order it was built in: the web windows while their
        // application still exists, then the program before the application, and the bus services
        // and the server last.
        for (framework::WebWindow* window : app->windows()) delete window;
        other_window.reset();
        program.reset();
        app.reset();
        file_manager.reset();
        notifications.reset();
        server.reset();
    }

    void SetUp() override {
        // The mailbox window is opened by the first test that runs and reused by later ones; it is
        // opened again only when it is gone.
        if (app->window(QStringLiteral("mail")) == nullptr) program->mailboxes().open_mailbox_window();
        window = app->window(QStringLiteral("mail"));
        ASSERT_NE(window, nullptr);
        // The page sets this flag after both listeners are registered. A download started earlier
        // could end before the page listens, and its event would be missed.
        ASSERT_TRUE(
            wait_until([&] { return evaluate(*window, QStringLiteral("window.listening === true")).toBool(); }, 90000));
        // The page keeps its events from test to test, so they are dropped here and heard_count
        // counts this test's events only. The trailing 0 makes the script return a plain number.
        evaluate(*window, QStringLiteral("(heard.length = 0, 0)"));
        // Answers left over from a test that failed half way would otherwise be given to this
        // test's first dialog.
        dialogs->answers.clear();
        root = fs::path(home->path().toStdString());
    }

    static framework::ResolvedFolders folders() { return app->folders(); }
    // The program's own bookkeeping of downloads. Tests end by checking that its pending and
    // reserved counts are back at zero, so that no finished, failed or dropped download keeps a
    // name held.
    static downloads::Downloads& state() { return app->state().get<downloads::Downloads>(); }

    // Both texts become JavaScript string literals through json_string, so a name such as say
    // "hi".pdf does not break the script. They are filled in by one call of arg, which keeps a "%1
    // %2" in the name. The call returns after the click on the link; the download itself goes on
    // while the test waits.
    void fetch(const QString& href, const QString& name) {
        evaluate(*window, QStringLiteral("(fetchFile(%1, %2), 0)")
                              .arg(QString::fromUtf8(framework::json_string(href)),
                                   QString::fromUtf8(framework::json_string(name))));
    }
    // Each entry is a pair of the kind and the payload as JSON text. The payload is compared as
    // text, so the order of its keys counts too.
    QJsonArray heard() { return evaluate(*window, QStringLiteral("heard")).toArray(); }

    // Serves /files/slow-a and /files/slow-b, 4 KiB of 'a' and of 'b', each
    // held half sent for three seconds, so that downloads of them overlap.
    static std::pair<QByteArray, QByteArray> serve_two_slow_files() {
        const QByteArray a(4096, 'a'), b(4096, 'b');
        server->set_page("/files/slow-a", a, "application/octet-stream");
        server->set_page("/files/slow-b", b, "application/octet-stream");
        server->set_delivery("/files/slow-a", {3000, -1, 2048});
        server->set_delivery("/files/slow-b", {3000, -1, 2048});
        return {a, b};
    }
    bool heard_count(int count) {
        // Waits for at least this many events and then asks the page once more for exactly this
        // many, so a surplus event that has arrived by then fails the test. The count is a running
        // total within the test: after two downloads, a third is awaited with heard_count(3).
        return wait_until([&] { return heard().size() >= count; }, 60000) && heard().size() == count;
    }

    // The mailbox window active, or another window of the program. Without a
    // window manager the display's focus follows requests loosely and a late
    // focus event can undo a request; the application's own notion of the
    // active window is set directly, again whenever it slips, until it has held
    // for half a second.
    void set_focus(bool focused) {
        QWidget* wanted = focused ? static_cast<QWidget*>(window) : other_window.get();
        wanted->show();
        QElapsedTimer held;
        held.start();
        ASSERT_TRUE(wait_until(
            [&] {
                // The time runs from the last slip, not from the start of the wait: when the focus
                // is lost after 400 ms, the half second begins again from zero. A window that
                // already has the wanted state thus still takes half a second to pass.
                if (window->has_focus() == focused) return held.elapsed() >= 500;
                wanted->activateWindow();
                QApplication::setActiveWindow(wanted);
                held.restart();
                return false;
            },
            20000))
            << focused;
    }

    static inline std::unique_ptr<LoopbackServer> server;
    static inline std::unique_ptr<FakeNotificationServer> notifications;
    static inline std::unique_ptr<FakeFileManager> file_manager;
    static inline std::unique_ptr<framework::Application> app;
    static inline std::unique_ptr<startup::Program> program;
    static inline std::shared_ptr<AnsweringFilePresenter::State> dialogs;
    static inline std::unique_ptr<QWidget> other_window;
    framework::WebWindow* window = nullptr;
    fs::path root;
};

// The payload text the page is expected to hear for a placed file. For /h/chosen/a.pdf it is
// {"folder":"/h/chosen","name":"a.pdf","path":"/h/chosen/a.pdf"}, with the keys in this order and
// no spaces. All three values go in with one call of arg, so a file name with placeholders stays
// as it is.
QString payload(const fs::path& path) {
    const QString folder = QString::fromStdString(path.parent_path().string());
    const QString name = QString::fromStdString(path.filename().string());
    return QStringLiteral(R"({"folder":%1,"name":%2,"path":%3})")
        .arg(QString::fromUtf8(framework::json_string(folder)), QString::fromUtf8(framework::json_string(name)),
             QString::fromUtf8(framework::json_string(QString::fromStdString(path.string()))));
}

QJsonArray event(const QString& kind, const QString& payload_text) {
    return QJsonArray{kind, payload_text};
}

TEST_F(DownloadWindowTest, IntoTheFolderUnderAFreeNameAnnouncedAndShown) {
    const fs::path folder = root / "chosen";
    fs::create_directories(folder);
    // Takes the plain name, so that the download has to become "report (1).pdf" and the older
    // content can be checked to be untouched.
    std::ofstream(folder / "report.pdf") << "older";
    ASSERT_TRUE(downloads::save_settings(folders(), folder).ok());
    set_focus(false);
    // The fake service keeps the calls of the whole suite, so new notifications are counted from
    // here.
    const std::size_t before = notifications->calls.size();

    fetch("/files/report.pdf", "report.pdf");
    ASSERT_TRUE(heard_count(1)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(heard().at(0), event("downloaded", payload(folder / "report (1).pdf")));
    EXPECT_EQ(read_file(folder / "report (1).pdf"), report_bytes.toStdString());
    EXPECT_EQ(read_file(folder / "report.pdf"), "older");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));

    // Unfocused: a silent notification; its click shows the file.
    ASSERT_TRUE(wait_until([&] { return notifications->calls.size() == before + 1; }));
    const auto& call = notifications->calls.back();
    EXPECT_EQ(call.summary, "Downloaded report (1).pdf");
    EXPECT_EQ(call.body, "In chosen. Click to show it.");
    EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
    EXPECT_FALSE(call.hints.contains("sound-name"));
    notifications->click(static_cast<uint>(notifications->calls.size()) + 40, "token-7");
    ASSERT_TRUE(wait_until([&] { return !file_manager->shown.empty(); }));
    EXPECT_EQ(file_manager->shown.back().uris,
              QStringList{QUrl::fromLocalFile(QString::fromStdString((folder / "report (1).pdf").string()))
                              .toString(QUrl::FullyEncoded)});
    // The token that came with the click is handed on to the file manager as its startup id.
    EXPECT_EQ(file_manager->shown.back().startup_id, "token-7");

    // Focused: the page hears of it, no notification.
    set_focus(true);
    // Both "report.pdf" and "report (1).pdf" exist by now, so the third file gets the number 2.
    fetch("/files/report.pdf", "report.pdf");
    ASSERT_TRUE(heard_count(2));
    EXPECT_EQ(heard().at(1), event("downloaded", payload(folder / "report (2).pdf")));
    // Something that must not happen cannot be waited for, so an unwanted notification gets a
    // second to arrive before the count is compared.
    pump(1000);
    EXPECT_EQ(notifications->calls.size(), before + 1);
    EXPECT_EQ(state().pending_count(), 0u);
    EXPECT_EQ(state().reserved_count(), 0u);
}

TEST_F(DownloadWindowTest, DownloadsAtTheSameTimeGetFilesOfTheirOwn) {
    const fs::path folder = root / "together";
    fs::create_directories(folder);
    ASSERT_TRUE(downloads::save_settings(folders(), folder).ok());
    const auto [a, b] = serve_two_slow_files();

    // Two names alike, and one link twice: all four under way at once.
    fetch("/files/slow-a", "same.bin");
    fetch("/files/slow-b", "same.bin");
    fetch("/files/slow-a", "twice.bin");
    fetch("/files/slow-a", "twice.bin");
    // Proves that the four downloads really overlap: each is held for three seconds, so the first
    // is still under way when the last one starts. Without this check they could run one after
    // another and the test would say nothing about shared names.
    ASSERT_TRUE(wait_until([&] { return state().pending_count() == 4; }));
    ASSERT_TRUE(heard_count(4)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"same (1).bin", "same.bin", "twice (1).bin", "twice.bin"}));
    // Which of the two "same.bin" downloads gets the plain name is not fixed, so the contents are
    // compared without regard to names: three files of 'a' and one of 'b'.
    std::multiset<std::string> contents;
    for (const auto& name : names_in(folder)) contents.insert(read_file(folder / name));
    EXPECT_EQ(contents,
              (std::multiset<std::string>{a.toStdString(), a.toStdString(), a.toStdString(), b.toStdString()}));
    EXPECT_EQ(state().pending_count(), 0u);
    EXPECT_EQ(state().reserved_count(), 0u);

    // Cut off by the server: nothing announced, nothing held.
    server->set_page("/files/cut", QByteArray(200000, 'c'), "application/octet-stream");
    server->set_delivery("/files/cut", {0, 1000});
    fetch("/files/cut", "cut.bin");
    // The counts are zero before the download begins as well, so the test first waits for the
    // request to reach the server; otherwise the check for zero below could pass before anything
    // had started.
    ASSERT_TRUE(wait_until([&] { return server->count("/files/cut") >= 1; }));
    pump(2000);
    ASSERT_TRUE(wait_until([&] { return state().pending_count() == 0 && state().reserved_count() == 0; }));
    EXPECT_EQ(heard().size(), 4);
}

TEST_F(DownloadWindowTest, LongAndLookalikeNamesLandWhole) {
    const fs::path folder = root / "names";
    fs::create_directories(folder);
    ASSERT_TRUE(downloads::save_settings(folders(), folder).ok());

    // Too long for the file system with the engine's ".download": shortened,
    // the extension kept, announced under the name it got.
    const QString e_acute = QStringLiteral("\u00e9");
    // The name has 246 + 4 = 250 bytes, and 259 with ".download", over the usual limit of 255
    // bytes for a file name. The shortened name expected below has 236 + 4 = 240 bytes, and 249
    // with the suffix.
    fetch("/files/report.pdf", QString(246, 'n') + ".pdf");
    ASSERT_TRUE(heard_count(1)) << QJsonDocument(heard()).toJson().toStdString();
    const fs::path ascii = folder / (std::string(236, 'n') + ".pdf");
    EXPECT_EQ(heard().at(0), event("downloaded", payload(ascii)));
    EXPECT_EQ(read_file(ascii), report_bytes.toStdString());
    // The limit counts bytes, not characters: this letter takes two bytes in UTF-8, so 124 of them
    // and ".pdf" make 252 bytes, and 261 with the suffix. Cut to 118 letters the name has 240
    // bytes again, and no letter is split in half.
    fetch("/files/report.pdf", e_acute.repeated(124) + ".pdf");
    ASSERT_TRUE(heard_count(2)) << QJsonDocument(heard()).toJson().toStdString();
    const fs::path multibyte = folder / downloads::file_name_path(e_acute.repeated(118) + ".pdf");
    EXPECT_EQ(heard().at(1), event("downloaded", payload(multibyte)));
    EXPECT_EQ(read_file(multibyte), report_bytes.toStdString());

    // A name and its engine file, downloaded at once: each lands whole.
    const auto [a, b] = serve_two_slow_files();
    // The engine would write "memo.txt" under the name "memo.txt.download" while it fetches, which
    // is the very name the first download holds. The second one therefore has to move to "memo
    // (1).txt", although "memo.txt" itself is free. The order of the two calls decides which of
    // them moves.
    fetch("/files/slow-a", "memo.txt.download");
    fetch("/files/slow-b", "memo.txt");
    ASSERT_TRUE(heard_count(4)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(read_file(folder / "memo.txt.download"), a.toStdString());
    EXPECT_EQ(read_file(folder / "memo (1).txt"), b.toStdString());
    EXPECT_EQ(names_in(folder).size(), 4u);

    // The numbered name of a name with placeholders keeps them.
    std::ofstream(folder / "notes %1 %2.pdf") << "older";
    fetch("/files/report.pdf", "notes %1 %2.pdf");
    ASSERT_TRUE(heard_count(5));
    EXPECT_EQ(heard().at(4), event("downloaded", payload(folder / "notes %1 %2 (1).pdf")));
    EXPECT_EQ(state().pending_count(), 0u);
    EXPECT_EQ(state().reserved_count(), 0u);
}

TEST_F(DownloadWindowTest, ADownloadThatCannotBePlacedReachesThePage) {
    const std::size_t asked = dialogs->saves.size();
    // The payload of a failure is only the file's name as a JSON string, quotes included, and not
    // an object as for a placed file.
    const auto failed = [](const QString& name) {
        return event("failed", QString::fromUtf8(framework::json_string(name)));
    };

    // A download folder where no one may make a file, root included.
    ASSERT_TRUE(downloads::save_settings(folders(), fs::path("/proc")).ok());
    fetch("/files/report.pdf", "notes %1 %2.pdf");
    ASSERT_TRUE(heard_count(1)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(heard().at(0), failed("notes %1 %2.pdf"));

    // No free name left among the variants: nothing of it is written.
    const fs::path full = root / "full";
    fs::create_directories(full);
    std::ofstream(full / "full.txt") << "x";
    // Together with "full.txt" this makes 1000 files, which take the plain name and every number
    // from 1 to 999. The count of 1000 further down then shows that nothing was added.
    for (int k = 1; k <= 999; ++k) std::ofstream(full / ("full (" + std::to_string(k) + ").txt")) << "x";
    ASSERT_TRUE(downloads::save_settings(folders(), full).ok());
    fetch("/files/report.pdf", "full.txt");
    ASSERT_TRUE(heard_count(2)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(heard().at(1), failed("full.txt"));
    EXPECT_EQ(names_in(full).size(), 1000u);

    // Asking, with a file where the work folder goes: no dialog.
    ASSERT_TRUE(downloads::save_settings(folders(), std::nullopt).ok());
    const fs::path work = downloads::work_folder(folders());
    fs::remove_all(work);
    // A plain file under the work folder's name keeps the folder from being created, so the
    // download fails before there is anything to ask about.
    std::ofstream(work) << "in the way";
    fetch("/files/report.pdf", R"(say "hi".pdf)");
    ASSERT_TRUE(heard_count(3)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(heard().at(2), failed(R"(say "hi".pdf)"));
    EXPECT_EQ(read_file(work), "in the way");
    // Later tests use the work folder again, so the file must not stay in its place.
    fs::remove(work);

    pump(500);
    EXPECT_EQ(dialogs->saves.size(), asked);
    EXPECT_EQ(state().pending_count(), 0u);
    EXPECT_EQ(state().reserved_count(), 0u);
}

TEST_F(DownloadWindowTest, AnErrorPageIsDroppedWithoutAWord) {
    const fs::path folder = root / "errors";
    fs::create_directories(folder);
    ASSERT_TRUE(downloads::save_settings(folders(), folder).ok());
    // Served with the same type as the ordinary file after it, so that the engine downloads it
    // instead of showing it. Only the marker in its content sets it apart.
    server->set_page("/files/error", R"(<html><head><meta name="zorvik-error" content="1"></head></html>)",
                     "application/octet-stream");
    server->set_page("/files/after", "after", "application/octet-stream");
    fetch("/files/error", "error.pdf");
    ASSERT_TRUE(wait_until([&] { return server->count("/files/error") >= 1; }));
    pump(1000);
    // An ordinary download sent after the dropped one. Its event is the first and only one the
    // page hears, which shows that the error page brought neither a success nor a failure.
    fetch("/files/after", "after.txt");
    ASSERT_TRUE(heard_count(1));
    EXPECT_EQ(heard().at(0), event("downloaded", payload(folder / "after.txt")));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"after.txt"});

    // Asking: an error page opens no dialog.
    ASSERT_TRUE(downloads::save_settings(folders(), std::nullopt).ok());
    const std::size_t asked = dialogs->saves.size();
    fetch("/files/error", "error.pdf");
    // The server counts the requests of the whole test, so the second fetch of this page is
    // awaited as two.
    ASSERT_TRUE(wait_until([&] { return server->count("/files/error") >= 2; }));
    pump(1500);
    EXPECT_EQ(dialogs->saves.size(), asked);
    EXPECT_TRUE(names_in(downloads::work_folder(folders())).empty());
}

TEST_F(DownloadWindowTest, AskingPlacesTheFileWhereThePersonPicks) {
    ASSERT_TRUE(downloads::save_settings(folders(), std::nullopt).ok());
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path work = downloads::work_folder(folders());

    // A pick in another folder; the next dialog starts there.
    const std::size_t first = dialogs->saves.size();
    dialogs->answers = {QUrl::fromLocalFile(QString::fromStdString((elsewhere / "picked.pdf").string()))};
    fetch("/files/report.pdf", "report.pdf");
    ASSERT_TRUE(heard_count(1));
    EXPECT_EQ(heard().at(0), event("downloaded", payload(elsewhere / "picked.pdf")));
    EXPECT_EQ(read_file(elsewhere / "picked.pdf"), report_bytes.toStdString());
    ASSERT_EQ(dialogs->saves.size(), first + 1);
    // This reference is good only until the next dialog is recorded, because a growing vector may
    // move its elements. All checks on it therefore come before the next fetch.
    const framework::SaveFileRequest& asked = dialogs->saves.back();
    EXPECT_EQ(asked.title, "Save download");
    EXPECT_EQ(asked.proposed_name, "report.pdf");
    // The default folder is proposed because no dialog was answered with a place before this one.
    // GoogleTest runs the tests in the order they are written unless told otherwise.
    EXPECT_EQ(asked.start_folder, QString::fromStdString((root / "Downloads").string()));
    EXPECT_EQ(asked.parent_window_label, "mail");
    EXPECT_TRUE(names_in(work).empty());

    // Cancelled: the fetched file goes, nothing is sent.
    fetch("/files/report.pdf", "report.pdf");
    // The queue is empty after the first pick, so this dialog is answered as cancelled.
    ASSERT_TRUE(wait_until([&] { return dialogs->saves.size() == first + 2; }));
    EXPECT_EQ(dialogs->saves.back().start_folder, QString::fromStdString(elsewhere.string()));
    ASSERT_TRUE(wait_until([&] { return names_in(work).empty(); }));

    // A place that cannot take the file: the name comes back as a failure.
    dialogs->answers = {QUrl::fromLocalFile(QString::fromStdString((root / "no such folder" / "x.pdf").string()))};
    server->set_page("/files/quoted", "quoted", "application/octet-stream");
    fetch("/files/quoted", R"(say "hi".pdf)");
    ASSERT_TRUE(heard_count(2)) << QJsonDocument(heard()).toJson().toStdString();
    // The name proposed in the dialog may differ from the one the link gave, so the failure is
    // compared with what the dialog showed; below, only a part of the original name is required.
    EXPECT_EQ(heard().at(1),
              event("failed", QString::fromUtf8(framework::json_string(dialogs->saves.back().proposed_name))));
    EXPECT_TRUE(dialogs->saves.back().proposed_name.contains("hi"));
    EXPECT_TRUE(names_in(work).empty());

    // Another file system: the file arrives whole.
    char pattern[] = "/dev/shm/download-ask-XXXXXX";
    // Replaces the X's in the array itself, so the path is built from it only afterwards. The
    // folder is on a tmpfs, and a rename cannot cross file systems: the bytes have to be copied.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shm(pattern);
    QByteArray big(8 << 20, '\0');
    // The low byte of index * 13 runs 0, 13, 26 and so on, wraps from 247 to 4, and repeats only
    // after 256 bytes. A piece that is lost or lands in the wrong place shows up, unless it is off
    // by a multiple of 256, which a file of equal bytes could not show at all.
    for (qsizetype index = 0; index < big.size(); ++index) big[index] = static_cast<char>(index * 13);
    server->set_page("/files/big", big, "application/octet-stream");
    dialogs->answers = {QUrl::fromLocalFile(QString::fromStdString((shm / "big.bin").string()))};
    fetch("/files/big", "big.bin");
    ASSERT_TRUE(heard_count(3));
    EXPECT_EQ(heard().at(2), event("downloaded", payload(shm / "big.bin")));
    EXPECT_EQ(read_file(shm / "big.bin"), big.toStdString());
    EXPECT_EQ(names_in(shm), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(names_in(work).empty());
    fs::remove_all(shm);
}

TEST_F(DownloadWindowTest, TheFolderCommandsAndRevealFromThePages) {
    const fs::path settings_file = *downloads::settings_path(folders());
    // Asking for each download is stored as a null folder in the settings file, and the folder
    // command then answers null as well.
    EXPECT_EQ(invoke(*window, "mail_ask_each_download"), resolved(QJsonValue::Null));
    EXPECT_EQ(read_file(settings_file), R"({"folder":null})");
    EXPECT_EQ(invoke(*window, "mail_download_folder"), resolved(QJsonValue::Null));

    const fs::path picked = root / "picked folder";
    fs::create_directories(picked);
    const QString picked_text = QString::fromStdString(picked.string());
    dialogs->answers = {QUrl::fromLocalFile(picked_text)};
    const std::size_t first = dialogs->folders.size();
    EXPECT_EQ(invoke(*window, "mail_choose_download_folder", "{ignored: 1}"), resolved(picked_text));
    ASSERT_EQ(dialogs->folders.size(), first + 1);
    EXPECT_EQ(dialogs->folders.back().title, "Choose a folder for downloads");
    EXPECT_EQ(dialogs->folders.back().start_folder, QString::fromStdString((root / "Downloads").string()));
    EXPECT_EQ(dialogs->folders.back().parent_window_label, "mail");
    EXPECT_EQ(invoke(*window, "mail_download_folder"), resolved(picked_text));
    // Cancelled: the setting stays.
    EXPECT_EQ(invoke(*window, "mail_choose_download_folder"), resolved(QJsonValue::Null));
    // The picker starts in the folder that is set now. The queue is empty, so it was cancelled,
    // and the next line checks that the setting survived.
    EXPECT_EQ(dialogs->folders.back().start_folder, picked_text);
    EXPECT_EQ(invoke(*window, "mail_download_folder"), resolved(picked_text));

    // A settings file marked read-only: both writers refuse, nothing changes.
    ::chmod(settings_file.c_str(), 0444);
    // Number 13 is EACCES on Linux. The page receives the failed write as this exact text.
    const QJsonObject refused{{"ok", false}, {"error", "Permission denied (os error 13)"}};
    EXPECT_EQ(invoke(*window, "mail_ask_each_download"), refused);
    dialogs->answers = {QUrl::fromLocalFile(QString::fromStdString(root.string()))};
    EXPECT_EQ(invoke(*window, "mail_choose_download_folder"), refused);
    EXPECT_EQ(invoke(*window, "mail_download_folder"), resolved(picked_text));
    ::chmod(settings_file.c_str(), 0644);
    // The folder gone: null, and the picker starts in the default folder.
    fs::remove_all(picked);
    // The page gets null for a folder that no longer exists, the same answer as when no folder is
    // set.
    EXPECT_EQ(invoke(*window, "mail_download_folder"), resolved(QJsonValue::Null));
    invoke(*window, "mail_choose_download_folder");
    EXPECT_EQ(dialogs->folders.back().start_folder, QString::fromStdString((root / "Downloads").string()));

    // Many pickers open at once hold no worker: other tasks still answer.
    dialogs->hold = true;
    // The promises are kept on the page and the script returns 0 at once. Waiting for them here
    // would never end, since the dialogs stay open until the test answers them further down.
    evaluate(*window, QStringLiteral("(window.picks = Promise.all(Array.from({length: 12}, () =>"
                                     " __ZORVIK__.core.invoke('mail_choose_download_folder', {}))), 0)"));
    ASSERT_TRUE(wait_until([&] { return dialogs->open.size() == 12; }));
    // Any command that needs no dialog will do here. Its number arrives while all twelve pickers
    // are still open, so they do not block other work.
    EXPECT_TRUE(invoke(*window, "mail_memory").value("value").isDouble());
    // Switched off before the callbacks run, so that a dialog opened by one of them would be
    // answered directly and not added to the list being walked.
    dialogs->hold = false;
    for (auto& open : dialogs->open) open(std::nullopt);
    dialogs->open.clear();
    EXPECT_EQ(run_async(*window, QStringLiteral("return await window.picks;")),
              resolved(QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                  QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                  QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null}));

    // mail_reveal: a file in the default download folder, not a folder or a
    // file elsewhere.
    fs::create_directories(root / "Downloads" / "sub");
    std::ofstream(root / "Downloads" / "sub" / "shown.txt") << "x";
    std::ofstream(root / "outside.txt") << "x";
    const std::size_t shown = file_manager->shown.size();
    const auto reveal = [&](framework::WebWindow& from, const fs::path& path) {
        return invoke(from, "mail_reveal",
                      QStringLiteral("{path: %1}")
                          .arg(QString::fromUtf8(framework::json_string(QString::fromStdString(path.string())))));
    };
    EXPECT_EQ(reveal(*window, root / "Downloads" / "sub" / "shown.txt"), resolved(true));
    EXPECT_EQ(reveal(*window, root / "Downloads" / "sub"), resolved(false));
    EXPECT_EQ(reveal(*window, root / "outside.txt"), resolved(false));
    // A path of the wrong type rejects the call, while a path that may not be shown resolves to
    // false.
    EXPECT_EQ(invoke(*window, "mail_reveal", "{path: 5}").value("ok"), false);
    // Of the reveal calls so far only the one for the file may reach the file manager, so the
    // count grows by one.
    ASSERT_TRUE(wait_until([&] { return file_manager->shown.size() == shown + 1; }));
    EXPECT_EQ(file_manager->shown.back().uris.value(0),
              QUrl::fromLocalFile(QString::fromStdString((root / "Downloads" / "sub" / "shown.txt").string()))
                  .toString(QUrl::FullyEncoded));

    // A viewer window's own page: mail_reveal only.
    framework::WindowOptions options;
    // Viewer windows have labels that begin with "email-", and the commands refused below are
    // refused to this window although it shows a local page.
    options.label = QStringLiteral("email-1");
    options.url = framework::local_url(QStringLiteral("/index.html"));
    auto built = app->build_window(options);
    ASSERT_TRUE(built.ok());
    framework::WebWindow* viewer = *built;
    ASSERT_TRUE(wait_until(
        [&] {
            // The document has to be loaded and the program's interface present before invoke can
            // be used in this window.
            return evaluate(*viewer, QStringLiteral("document.readyState === 'complete' && !!window.__ZORVIK__"))
                .toBool();
        },
        60000));
    for (const QString command : {"mail_download_folder", "mail_ask_each_download", "mail_choose_download_folder"}) {
        EXPECT_EQ(
            invoke(*viewer, command),
            (QJsonObject{{"ok", false}, {"error", QStringLiteral("Command %1 not allowed by ACL").arg(command)}}));
    }
    EXPECT_EQ(reveal(*viewer, root / "Downloads" / "sub" / "shown.txt"), resolved(true));
    // The application's windows are shared by all tests, so this one is removed before the next
    // test looks for a viewer of its own.
    delete viewer;
}

// A message whose body is one large inline picture.
QByteArray picture_message(const QByteArray& png) {
    // The picture's Content-ID, pic@x, has to match the cid: address in the HTML part, or the
    // picture is not found. The body has no margin, so the picture begins at the corner of the
    // frame, which the test relies on when it works out where to click.
    return "From: Ann <ann@example.org>\r\nSubject: A picture\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body style=\"margin:0\"><img src=\"cid:pic@x\" alt=\"picture\"></body></html>\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           png.toBase64() + "\r\n--b--\r\n";
}

TEST_F(DownloadWindowTest, AViewerWindowsSavesLandLikeDownloads) {
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const fs::path message = root / "picture.eml";
    write_file(message, picture_message(png).toStdString());
    const auto before = app->windows();
    // Opens the message the way a later launch of the program would, with the program's name as
    // the first argument and the file as the second.
    program->on_second_instance(
        framework::SecondLaunch{{"zorvik-mail", QByteArray::fromStdString(message.string())}, QByteArray()});
    framework::WebWindow* viewer = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (framework::WebWindow* candidate : app->windows()) {
            // The windows present before the launch are left out, so only the one opened for this
            // message can match.
            if (candidate->label().startsWith("email-") && !before.contains(candidate)) viewer = candidate;
        }
        return viewer != nullptr;
    }));
    // The picture, drawn inside the message's frame.
    ASSERT_TRUE(wait_until(
        [&] {
            // The picture is 240 pixels high, so the frame grows past that height once the picture
            // has been laid out in it.
            return evaluate(*viewer, QStringLiteral("(() => { const f = document.getElementById('body');"
                                                    " return !!f && f.getBoundingClientRect().height > 240; })()"))
                .toBool();
        },
        60000));
    pump(1000);
    const QJsonArray corner = evaluate(*viewer, QStringLiteral("(r => [r.left, r.top])(document.getElementById("
                                                               "'body').getBoundingClientRect())"))
                                  .toArray();
    // One hundred pixels in from the frame's corner each way is well inside the picture of 240 by
    // 240.
    const QPoint on_picture(corner.at(0).toInt() + 100, corner.at(1).toInt() + 100);

    // An item of the window's context menu, picked as a person picks it.
    const auto pick = [&](QPoint at, QWebEnginePage::WebAction action) {
        QWebEngineView* view = viewer->view();
        QAction* item = view->pageAction(action);
        QMenu* menu = nullptr;
        const bool offered = wait_until(
            [&] {
                // The click goes to the widget that takes the view's input, not to the view
                // itself. It is repeated on each try until the open menu holds the wanted item and
                // the item is enabled.
                QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, at);
                pump(300);
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr && menu->actions().contains(item) && item->isEnabled();
            },
            30000);
        if (menu != nullptr) {
            if (offered) item->trigger();
            // Closed whether or not the item was there, since an open popup would catch the next
            // click.
            menu->close();
        }
        return offered;
    };
    const auto save_image = [&] { return pick(on_picture, QWebEnginePage::DownloadImageToDisk); };

    const fs::path folder = root / "viewer saves";
    fs::create_directories(folder);
    ASSERT_TRUE(downloads::save_settings(folders(), folder).ok());
    const std::size_t shown = notifications->calls.size();
    ASSERT_TRUE(save_image());
    ASSERT_TRUE(heard_count(1)) << QJsonDocument(heard()).toJson().toStdString();
    ASSERT_EQ(names_in(folder).size(), 1u);
    // The engine chooses the name of a saved picture, so it is read from the folder and the later
    // names are derived from it: after "a.png" the second save is expected as "a (1).png".
    const fs::path first = folder / names_in(folder).front();
    EXPECT_EQ(heard().at(0), event("downloaded", payload(first)));
    EXPECT_EQ(read_file(first), png.toStdString());
    ASSERT_TRUE(wait_until([&] { return notifications->calls.size() == shown + 1; }));
    EXPECT_EQ(notifications->calls.back().summary, QString::fromStdString("Downloaded " + first.filename().string()));

    // Again: a free name beside the first.
    ASSERT_TRUE(save_image());
    ASSERT_TRUE(heard_count(2)) << QJsonDocument(heard()).toJson().toStdString();
    const std::string stem = first.stem().string(), extension = first.extension().string();
    EXPECT_EQ(heard().at(1), event("downloaded", payload(folder / (stem + " (1)" + extension))));
    EXPECT_EQ(read_file(folder / (stem + " (1)" + extension)), png.toStdString());

    // "Save page" lands there too.
    ASSERT_TRUE(pick(QPoint(on_picture.x() + 300, on_picture.y()), QWebEnginePage::SavePage));
    ASSERT_TRUE(heard_count(3)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(names_in(folder).size(), 3u);

    // Asking: the dialog belongs to the viewer window.
    ASSERT_TRUE(downloads::save_settings(folders(), std::nullopt).ok());
    dialogs->answers = {QUrl::fromLocalFile(QString::fromStdString((root / "picked.png").string()))};
    ASSERT_TRUE(save_image());
    ASSERT_TRUE(heard_count(4)) << QJsonDocument(heard()).toJson().toStdString();
    EXPECT_EQ(heard().at(3), event("downloaded", payload(root / "picked.png")));
    EXPECT_EQ(dialogs->saves.back().parent_window_label, viewer->label());
    // The proposed name carries no number, although the folder used before already has a file of
    // that name.
    EXPECT_EQ(dialogs->saves.back().proposed_name, QString::fromStdString(first.filename().string()));
    EXPECT_EQ(read_file(root / "picked.png"), png.toStdString());
    delete viewer;
}

TEST_F(DownloadWindowTest, WithoutAFileManagerTheFolderOpens) {
    // A bus of its own without the fake file manager, so the request to show the file finds no one
    // to take it.
    PrivateBus empty_bus;
    std::vector<QUrl> opened;
    // The second argument takes the place of the desktop's opener: the address is recorded and
    // nothing opens on the screen.
    downloads::DesktopFileManager manager(empty_bus.connect("no-file-manager"),
                                          [&](const QUrl& url) { opened.push_back(url); });
    manager.show_file(root / "Downloads" / "a.txt", QString());
    ASSERT_TRUE(wait_until([&] { return !opened.empty(); }));
    // What opens is the folder that holds the file, not the file itself, and it opens once.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString((root / "Downloads").string()))});
}

}  // namespace

// The order matters. The home folder and the host mapping are set before the web engine starts,
// and custom schemes have to be registered before the QApplication is created. The session bus
// address is in the environment before the suite connects to it, and the bus goes only after the
// suite's teardown has released the program and the fake services.
int main(int argc, char** argv) {
    home = std::make_unique<QTemporaryDir>();
    use_home_folder(home->path().toUtf8());
    server_port = free_loopback_port();
    map_test_hosts_to(server_port, TestHosts::Mail);

    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    bus = std::make_unique<PrivateBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    bus.reset();
    return result;
}
