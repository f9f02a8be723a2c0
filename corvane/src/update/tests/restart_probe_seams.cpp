// The seams of a test build of the program that restarts after an update:
// its update step "installs" one update for each marker file "install-once"
// that the test leaves beside the AppImage, its dialogs answer "Restart now"
// to the update prompt, each process notes its id and arguments in the file
// "launches" there, and a decided quit leaves the file "quit-decided" there.

#include "update/update_service.h"

#include "framework/core/application.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <filesystem>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

class RestartNowPresenter final : public framework::DialogPresenter {
public:
    void show_message(const framework::MessageDialogRequest& request,
                      std::function<void(framework::MessageAnswer)> done) override {
        if (request.title == QStringLiteral("Update ready")) {
            done({framework::MessageChoice::Affirmative, request.buttons.affirmative_text()});
        } else {
            done({framework::MessageChoice::Cancel, request.buttons.cancel_text()});
        }
    }
};

// A file beside the AppImage; empty without one.
QString beside_appimage(const char* name) {
    const QByteArray appimage = qgetenv("APPIMAGE");
    if (appimage.isEmpty()) return {};
    return QString::fromStdString((fs::path(appimage.toStdString()).parent_path() / name).string());
}

void note_launch() {
    const QString path = beside_appimage("launches");
    if (path.isEmpty()) return;
    QFile launches(path);
    if (!launches.open(QIODevice::Append)) return;
    QStringList fields = QCoreApplication::arguments().mid(1);
    fields.prepend(QString::number(::getpid()));
    launches.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
}

// Once the quit is decided, the test may send what it likes.
void note_quit_decided() {
    framework::Application* app = framework::Application::instance();
    const QString path = beside_appimage("quit-decided");
    if (app == nullptr || path.isEmpty()) return;
    framework::QuitDoor& door = app->quit_door();
    QObject::connect(&door, &framework::QuitDoor::quit_decided, &door, [path] {
        QFile decided(path);
        [[maybe_unused]] const bool noted = decided.open(QIODevice::WriteOnly);
    });
}

}  // namespace

UpdateSeams program_update_seams() {
    note_launch();
    note_quit_decided();
    UpdateSeams seams;
    // The marker may also come while the program runs.
    seams.timings.first_delay = std::chrono::seconds(1);
    seams.timings.pause = std::chrono::seconds(1);
    seams.step = []() -> StepOutcome {
        const Result<fs::path> appimage = running_appimage(ProcessFacts::of_this_process());
        if (!appimage) return StepOutcome(std::nullopt);
        std::error_code error;
        if (!fs::remove(appimage->parent_path() / "install-once", error)) return StepOutcome(std::nullopt);
        return StepOutcome(Installed{"2.0.1", *appimage});
    };
    seams.presenter = std::make_unique<RestartNowPresenter>();
    return seams;
}

}  // namespace update
