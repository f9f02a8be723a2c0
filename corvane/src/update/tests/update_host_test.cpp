// One update attempt against an update host on 127.0.0.1 over HTTPS, with a
// certificate and minisign keys made for the test, and an AppImage of the
// test's own that the attempt may replace.

#include "testing/loopback_server.h"
#include "update/minisign.h"
#include "update/tests/minisign_tool.h"
#include "testing/waiting.h"
#include "update/release_check.h"
#include "update/tests/test_certificate.h"
#include "update/tests/test_keys.h"
#include "update/update_step.h"
#include "update/update_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include <sys/stat.h>

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackCertificate;
using testing::MinisignTool;

// What the endpoint template in settings() becomes for target linux and architecture x86_64.
constexpr const char* manifest_path = "/api/desktop/mail/update/linux-x86_64";
constexpr const char* package_path = "/packages/Zorvik_Mail-2.0.1.AppImage";
// Differs from the usual 0755 and 0644, so finding it after an install shows that the old file's
// mode was carried over.
constexpr mode_t appimage_mode = 0751;

// An ELF file with the AppImage magic, then `text`.
std::string appimage_bytes(std::string_view text) {
    // The length is given because the text holds a NUL, where a plain C string would end. The
    // literal is split so that the E of ELF and the A of AI are not read as further hex digits of
    // the escapes before them. The parts have 1 + 7 + 3 = 11 bytes, which puts "AI" at offset 8.
    std::string bytes(
        "\x7f"
        "ELF\x02\x01\x01\x00"
        "AI\x02",
        11);
    // Fills up the 16 bytes of ELF identification, so `text` starts at offset 16.
    bytes.resize(16, '\0');
    return bytes + std::string(text);
}

// A file that cannot be opened reads as empty, which no comparison with appimage_bytes can match,
// as that has at least 16 bytes.
std::string file_text(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A failed ASSERT leaves this helper but not its caller. The mode is set with chmod because the
// umask would take bits from a mode given at creation.
void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Lists the folder itself without going into subfolders. A set makes the comparison independent of
// the order in which the file system returns the names.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Content-Length is taken from the whole body, so a caller that chops the result gets an answer
// that promises more than it sends.
QByteArray answer_with_body(const QByteArray& status_line, const QByteArray& body) {
    return status_line +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Keys and certificate are made once for the suite, since that runs outside tools; the server, the
// folder and the AppImage are new for each test. A test sets the server's answers, runs attempt()
// and looks at the outcome, the requests the server saw and the files in the folder.
class UpdateHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_folder_ = new QTemporaryDir();
        ASSERT_TRUE(keys_folder_->isValid());
        tool_ = new MinisignTool(keys_folder_->path().toStdString());
        release_key_ = tool_->generate("release");
        other_key_ = tool_->generate("other");
        certificate_ = LoopbackCertificate::make(keys_folder_->path());
        // Without a certificate the servers could not speak TLS, so the suite stops here instead
        // of failing later in every attempt.
        ASSERT_FALSE(certificate_.certificate.isNull());
    }

    static void TearDownTestSuite() {
        // The tool goes first, as it was given the path of the folder that is removed next.
        delete tool_;
        delete keys_folder_;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->listening());
        ASSERT_TRUE(folder_.isValid());
        // The AppImage, and the folder where its contents are mounted.
        const fs::path root = folder_.path().toStdString();
        appimage_ = root / "Zorvik_Mail.AppImage";
        write_file(appimage_, appimage_bytes("old release"), appimage_mode);
        fs::create_directories(root / "AppDir/usr/bin");
        write_file(root / "AppDir/usr/bin/zorvik-mail", "program", 0755);
        // These facts describe a program that runs from the AppImage: the AppImage's path, its
        // mount folder, and an executable inside that folder. The test of programs not running as
        // an AppImage breaks one of these at a time.
        facts_ = {appimage_.string(), (root / "AppDir").string(), root / "AppDir/usr/bin/zorvik-mail"};
        struct stat status {};
        ASSERT_EQ(::stat(appimage_.c_str(), &status), 0);
        // Kept to tell a replaced file from one that was rewritten in place.
        old_inode_ = status.st_ino;
    }

    // Reads the port of the current server, so an address made before server_ is replaced leads to
    // the old one.
    std::string address(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
    }

    // 0.1.36 is the running version: a manifest that announces it or 0.1.2 offers no update, 2.0.1
    // does.
    UpdaterSettings settings(const std::string& public_key) const {
        return {address("/api/desktop/mail/update/{{target}}-{{arch}}"), public_key, *SemanticVersion::parse("0.1.36"),
                "linux", "x86_64"};
    }

    // `version` goes into the trusted comment and need not be the one the manifest announces; one
    // case signs 2.0.2 and announces 2.0.1.
    static std::string signature(const MinisignTool::KeyPair& key, std::string_view package,
                                 const std::string& version) {
        return testing::encode_base64(tool_->sign(key, package,
                                                  "timestamp:1765000000\tfile:Zorvik_Mail.AppImage\tversion:" + version,
                                                  MinisignTool::Mode::Prehashed));
    }

    // A manifest whose AppImage entry names the package; the plain platform
    // entry, tried after it, leads nowhere.
    QByteArray manifest(const std::string& version, const std::string& package_signature) const {
        const QJsonObject platforms{
            {"linux-x86_64-appimage", QJsonObject{{"url", QString::fromStdString(address(package_path))},
                                                  {"signature", QString::fromStdString(package_signature)}}},
            {"linux-x86_64", QJsonObject{{"url", QString::fromStdString(address("/nowhere"))},
                                         {"signature", QString::fromStdString(package_signature)}}}};
        return QJsonDocument(QJsonObject{{"version", QString::fromStdString(version)},
                                         {"notes", "Fixes"},
                                         {"pub_date", "2026-12-01T10:00:00Z"},
                                         {"platforms", platforms}})
            .toJson(QJsonDocument::Compact);
    }

    // Runs one attempt on a thread of its own while this thread serves.
    StepOutcome attempt(const UpdateLimits& limits = {}, const ProcessFacts* facts = nullptr,
                        std::optional<QSslConfiguration> tls = std::nullopt, std::string public_key = {}) {
        TransportOptions options;
        // Short enough to test a stalled host quickly; the expected text of that case names these
        // 1500 milliseconds.
        options.inactivity_limit = 1500ms;
        // Unless a test brings its own configuration, the test certificate is the one authority
        // trusted.
        options.tls = tls ? tls : certificate_.trusting_configuration();
        UpdateTransport transport(options);
        const Result<UpdaterSettings> given =
            settings(public_key.empty() ? release_key_.public_key_base64 : public_key);
        // The lambda refers to locals of this function. That holds because the future is declared
        // after them, and the future of std::async waits for its thread before it is destroyed.
        auto outcome = std::async(std::launch::async,
                                  [&] { return update_task(given, facts ? *facts : facts_, transport, limits); });
        // Waits in small steps instead of calling get() at once, which would block this thread and
        // leave the server unable to answer.
        EXPECT_TRUE(wait_until([&] { return outcome.wait_for(0ms) == std::future_status::ready; }, 120000));
        return outcome.get();
    }

    // The AppImage is as it was, and nothing was left beside it.
    void expect_nothing_installed(const std::string& situation) const {
        // The content shows that the AppImage was not touched, the list of names that no partial
        // download stayed behind.
        EXPECT_EQ(file_text(appimage_), appimage_bytes("old release")) << situation;
        EXPECT_EQ(names_in(appimage_.parent_path()), (std::set<std::string>{"AppDir", "Zorvik_Mail.AppImage"}))
            << situation;
    }

    // Says "<no failure>" for an install and for a check that found no update alike; tests that
    // must tell them apart look at has_value().
    static std::string failure_text(const StepOutcome& outcome) {
        return outcome ? std::string("<no failure>") : outcome.error();
    }

    static inline QTemporaryDir* keys_folder_ = nullptr;
    static inline MinisignTool* tool_ = nullptr;
    static inline MinisignTool::KeyPair release_key_;
    static inline MinisignTool::KeyPair other_key_;
    static inline LoopbackCertificate certificate_;

    // Held by pointer so that a test can replace the server between cases. The initializer uses
    // certificate_, which is set by then because SetUpTestSuite runs before the first fixture
    // object is made.
    std::unique_ptr<LoopbackServer> server_ =
        std::make_unique<LoopbackServer>(certificate_.certificate, certificate_.key);
    QTemporaryDir folder_;
    fs::path appimage_;
    ProcessFacts facts_;
    ino_t old_inode_ = 0;
};

// The full good path: manifest, package, signature and format checks, then the replacement of the
// file on disk.
TEST_F(UpdateHost, InstallsANewerSignedAppImageInPlaceOfTheRunningOne) {
    const std::string package = appimage_bytes("release 2.0.1");
    server_->set_page(manifest_path, manifest("2.0.1", signature(release_key_, package, "2.0.1")), "application/json");
    server_->set_page(package_path, QByteArray::fromStdString(package), "application/octet-stream");

    const StepOutcome outcome = attempt();
    ASSERT_TRUE(outcome && outcome->has_value()) << failure_text(outcome);
    EXPECT_EQ((*outcome)->version, "2.0.1");
    // The temporary folder may be reached through a symbolic link, so the path is resolved before
    // it is compared.
    EXPECT_EQ((*outcome)->program, fs::canonical(appimage_));

    // A new file renamed over the old one: another inode, the old mode, the new bytes.
    struct stat status {};
    ASSERT_EQ(::stat(appimage_.c_str(), &status), 0);
    // Old and new file exist side by side until the rename, so they cannot share an inode number;
    // writing into the old file would have kept it.
    EXPECT_NE(status.st_ino, old_inode_);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(status.st_mode & 07777, appimage_mode);
    EXPECT_EQ(file_text(appimage_), package);
    EXPECT_EQ(names_in(appimage_.parent_path()), (std::set<std::string>{"AppDir", "Zorvik_Mail.AppImage"}));

    // Exactly one request for each, the manifest first; the plain platform entry's address is not
    // tried.
    EXPECT_EQ(server_->requests(), (QStringList{manifest_path, package_path}));
    const QList<QByteArray> heads = server_->request_heads();
    ASSERT_EQ(heads.size(), 2);
    // Header names ignore case, so the head is lowered first. The line ends on both sides make the
    // match cover the whole header line.
    EXPECT_TRUE(heads[0].toLower().contains("\r\naccept: application/json\r\n")) << heads[0].toStdString();
    EXPECT_TRUE(heads[1].toLower().contains("\r\naccept: application/octet-stream\r\n")) << heads[1].toStdString();
}

// Runs one attempt per case, each against a server of its own, and checks the text of the failure,
// whether the package was asked for, and that the AppImage is unchanged.
TEST_F(UpdateHost, EndsEachBadAnswerAsTheCheckSaysAndInstallsNothing) {
    const std::string package = appimage_bytes("release 2.0.1");
    // Covers the package and the version but no address, so one signature serves all servers of
    // the loop.
    const std::string good_signature = signature(release_key_, package, "2.0.1");
    // Made when served: the addresses in it name the case's own server.
    const auto good_manifest = [&] { return manifest("2.0.1", good_signature); };
    std::string flipped = package;
    // Changes the last byte, so length and ELF header stay right and the signature is what has to
    // fail.
    flipped.back() ^= 0x01;
    const std::string not_an_appimage = "#!/bin/sh\necho release 2.0.1\n";
    // 96 KiB, above the 64 KiB package limit of the cases that send it.
    const QByteArray large(96 * 1024, 'x');
    using After = LoopbackServer::AfterAnswer;

    struct Case {
        const char* situation;
        // Sets the answers of the case's server; a path left unset is answered with 404.
        std::function<void(LoopbackServer&)> serve;
        // Empty: the attempt finds no update.
        std::string failure;
        // Tells a refusal made from the manifest alone from one that needed the download.
        bool package_requested;
        // The first number limits the manifest, the second the package: {1 << 20, 64 * 1024}
        // allows 1 MiB and 64 KiB. The last case allows 1 KiB for a manifest padded with 2048
        // spaces, which is still valid JSON, so its size alone is at fault.
        UpdateLimits limits = {};
    };
    const std::string over_package_limit =
        "The update host sent more than 64 KiB for the update package, so Zorvik Mail gave it up.";
    const Case cases[] = {
        {"no release (204)",
         [](LoopbackServer& server) { server.set_raw_answer(manifest_path, "HTTP/1.1 204 No Content\r\n\r\n"); }, "",
         false},
        {"the running version",
         [&](LoopbackServer& server) { server.set_page(manifest_path, manifest("0.1.36", good_signature)); }, "",
         false},
        {"a lower version",
         [&](LoopbackServer& server) { server.set_page(manifest_path, manifest("0.1.2", good_signature)); }, "", false},
        {"no manifest (404)", [](LoopbackServer&) {}, std::string(no_release_text), false},
        {"no package (404)", [&](LoopbackServer& server) { server.set_page(manifest_path, good_manifest()); },
         "`Download request failed with status: 404 Not Found`", true},
        {"signed with another key",
         [&](LoopbackServer& server) {
             // The manifest and package agree and the signature is sound in itself; it just comes
             // from a key that the settings do not name.
             server.set_page(manifest_path, manifest("2.0.1", signature(other_key_, package, "2.0.1")));
             server.set_page(package_path, QByteArray::fromStdString(package));
         },
         std::string(different_key_text), true},
        {"a flipped byte",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, good_manifest());
             server.set_page(package_path, QByteArray::fromStdString(flipped));
         },
         std::string(signature_mismatch_text), true},
        {"signed for another version",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, manifest("2.0.1", signature(release_key_, package, "2.0.2")));
             server.set_page(package_path, QByteArray::fromStdString(package));
         },
         "The update was signed for version 2.0.2 but the update endpoint announced version 2.0.1. The endpoint "
         "response may have been tampered with to force installing a different release.",
         true},
        {"a package that is not an AppImage",
         [&](LoopbackServer& server) {
             // Signed properly by the release key, so the attempt gets past the signature and must
             // stop at the AppImage format.
             server.set_page(manifest_path, manifest("2.0.1", signature(release_key_, not_an_appimage, "2.0.1")));
             server.set_page(package_path, QByteArray::fromStdString(not_an_appimage));
         },
         std::string(invalid_package_format_text), true},
        {"a host that stalls in the middle of the package",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, good_manifest());
             // The package has 16 + 13 = 29 bytes and 14 are chopped off, so 15 arrive of the 29
             // announced. The connection stays open, and the inactivity limit has to end the wait.
             server.set_raw_answer(package_path,
                                   answer_with_body("HTTP/1.1 200 OK", QByteArray::fromStdString(package))
                                       .chopped(static_cast<qsizetype>(package.size()) / 2),
                                   After::HoldOpen);
         },
         "The update host sent nothing for 1500 milliseconds while Zorvik Mail was fetching the update package.", true},
        {"a package over the limit, announced",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, good_manifest());
             // Content-Length says 98304 here, more than the 65536 allowed.
             server.set_raw_answer(package_path, answer_with_body("HTTP/1.1 200 OK", large));
         },
         over_package_limit,
         true,
         {1 << 20, 64 * 1024}},
        {"a package over the limit, without a length",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, good_manifest());
             // The body ends where the connection closes, so the excess can be noticed just by
             // counting the bytes that arrive.
             server.set_raw_answer(package_path, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large);
         },
         over_package_limit,
         true,
         {1 << 20, 64 * 1024}},
        {"a package over the limit, with a false length",
         [&](LoopbackServer& server) {
             server.set_page(manifest_path, good_manifest());
             // The client takes the announced 100 bytes as the whole body. That is under the
             // limit, so the failure comes from the signature instead.
             server.set_raw_answer(package_path,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + large);
         },
         std::string(signature_mismatch_text),
         true,
         {1 << 20, 64 * 1024}},
        {"a package address that is a local file",
         [&](LoopbackServer& server) {
             QJsonObject local = QJsonDocument::fromJson(good_manifest()).object();
             // Without platforms the url and signature at the top level count. The address is
             // refused before a request is made for it.
             local.remove("platforms");
             local["url"] = "file://localhost/etc/hostname";
             local["signature"] = QString::fromStdString(good_signature);
             server.set_page(manifest_path, QJsonDocument(local).toJson());
         },
         "The address of the update package is not an http or https address: file://localhost/etc/hostname", false},
        {"a manifest over the limit",
         [&](LoopbackServer& server) { server.set_page(manifest_path, good_manifest() + QByteArray(2048, ' ')); },
         "The update host sent more than 1 KiB for the release manifest, so Zorvik Mail gave it up.",
         false,
         {1024, 512u << 20}},
    };
    for (const Case& c : cases) {
        // A new server starts with no pages and no requests, so nothing from the case before can
        // answer or be counted. Its port may differ, which is why `serve` builds the manifests
        // after this line.
        server_ = std::make_unique<LoopbackServer>(certificate_.certificate, certificate_.key);
        ASSERT_TRUE(server_->listening());
        c.serve(*server_);
        const StepOutcome outcome = attempt(c.limits);
        if (c.failure.empty()) {
            EXPECT_TRUE(outcome && !outcome->has_value()) << c.situation << ": " << failure_text(outcome);
        } else {
            EXPECT_EQ(failure_text(outcome), c.failure) << c.situation;
        }
        EXPECT_EQ(server_->count(package_path) > 0, c.package_requested) << c.situation;
        // The folder is shared by all cases, so this also makes sure that the next one starts from
        // the old release.
        expect_nothing_installed(c.situation);
    }
}

// Both variants must be turned down before the network is used, although the server has a newer
// release to offer.
TEST_F(UpdateHost, AProgramThatIsNotRunningAsAnAppImageAsksNothing) {
    server_->set_page(manifest_path, manifest("2.0.1", signature(release_key_, appimage_bytes("x"), "2.0.1")));
    // A copy installed elsewhere, started from another AppImage that passed
    // its variables on.
    const fs::path installed = appimage_.parent_path() / "installed-zorvik-mail";
    write_file(installed, "program", 0755);
    // The variables name a real AppImage and its mount folder, but the executable lies outside
    // that folder.
    const ProcessFacts started_from_another{facts_.appimage, facts_.appdir, installed};
    // The reverse: the executable is the one in the mount folder, but neither variable is set.
    const ProcessFacts without_variables{std::nullopt, std::nullopt, facts_.executable};
    for (const ProcessFacts* facts : {&started_from_another, &without_variables}) {
        const StepOutcome outcome = attempt({}, facts);
        EXPECT_EQ(failure_text(outcome), not_an_appimage_text);
    }
    EXPECT_TRUE(server_->requests().isEmpty()) << server_->requests().join(", ").toStdString();
    // expect_nothing_installed() would fail here, because the copy written above is an extra name
    // in the folder.
    EXPECT_EQ(file_text(appimage_), appimage_bytes("old release"));
}

// Three attempts that must each end at the connection: an unknown authority, a wrong host name and
// a redirect that leaves https.
TEST_F(UpdateHost, TalksOnlyToHostsItCanVerify) {
    const std::string package = appimage_bytes("release 2.0.1");
    const std::string good_signature = signature(release_key_, package, "2.0.1");
    server_->set_page(package_path, QByteArray::fromStdString(package));
    LoopbackServer plain(LoopbackServer::Transport::Plain);
    // The plain server has a good manifest ready, so a redirect that was followed would show up in
    // its requests.
    plain.set_page(manifest_path, manifest("2.0.1", good_signature));

    // The system's authorities do not know the test's certificate.
    server_->set_page(manifest_path, manifest("2.0.1", good_signature));
    StepOutcome outcome = attempt({}, nullptr, QSslConfiguration::defaultConfiguration());
    EXPECT_NE(failure_text(outcome).find("untrusted"), std::string::npos) << failure_text(outcome);
    // The TLS handshake fails first, so no HTTP request reaches the server.
    EXPECT_TRUE(server_->requests().isEmpty());

    // The certificate names 127.0.0.1, not localhost.
    QJsonObject other_host = QJsonDocument::fromJson(manifest("2.0.1", good_signature)).object();
    other_host["url"] = QString("https://localhost:%1%2").arg(server_->port()).arg(package_path);
    other_host["signature"] = QString::fromStdString(good_signature);
    other_host.remove("platforms");
    server_->set_page(manifest_path, QJsonDocument(other_host).toJson());
    outcome = attempt();
    EXPECT_NE(failure_text(outcome).find("host name did not match"), std::string::npos) << failure_text(outcome);
    EXPECT_EQ(server_->count(package_path), 0);

    // A redirect from https to plain http is not followed.
    server_->set_raw_answer(manifest_path,
                            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(plain.port()) +
                                manifest_path + "\r\nContent-Length: 0\r\n\r\n");
    outcome = attempt();
    EXPECT_EQ(failure_text(outcome), "Insecure redirect");
    EXPECT_TRUE(plain.requests().isEmpty());
    expect_nothing_installed("unverifiable hosts");
}

// Calls stop() from this thread while another one waits inside get(), as happens when the program
// quits during an update.
TEST_F(UpdateHost, StoppingGivesUpARequestInFlightAtOnce) {
    // Promises 1000 bytes, sends the start of a manifest and keeps the connection open, so the
    // request cannot finish by itself.
    server_->set_raw_answer(manifest_path, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"version\":",
                            LoopbackServer::AfterAnswer::HoldOpen);
    TransportOptions options;
    options.tls = certificate_.trusting_configuration();
    UpdateTransport transport(options);
    auto answer = std::async(std::launch::async, [&] {
        return transport.get({address(manifest_path), "application/json", 1 << 20, "the release manifest"});
    });
    // Stopping before the request has reached the server would test the refusal of later requests
    // instead.
    ASSERT_TRUE(wait_until([&] { return !server_->requests().isEmpty(); }, 60000));
    const auto started = std::chrono::steady_clock::now();
    transport.stop();
    // wait_for blocks this thread, so get() has to return without further help from the server.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const Result<HttpAnswer> result = answer.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), quitting_text);
    // Later requests fail at once, without asking.
    const Result<HttpAnswer> later =
        transport.get({address(manifest_path), "application/json", 1 << 20, "the release manifest"});
    ASSERT_FALSE(later.ok());
    // Still the one request from before the stop: a stopped transport does not start again.
    EXPECT_EQ(server_->requests().size(), 1);
}

}  // namespace
}  // namespace update

// Has its own main because Qt's event handling and sockets need an application object; it is made
// before the first test and outlives the last.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
