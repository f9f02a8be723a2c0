/*
 * Shows Qt's save dialog and folder picker and hands the choice back through a callback. Both ask
 * methods build a QFileDialog on the heap, set its modes and pass it to open_dialog, which returns
 * while the dialog is still up; the callback runs later, from the finished signal. The answer is a
 * URL or nothing, and local_path_of reduces it to a usable path.
 */
#include "framework/core/file_dialogs.h"

#include "framework/core/application.h"

#include <QFileDialog>

namespace framework {

std::optional<QString> local_path_of(const FileDialogAnswer& answer) {
    if (!answer || !answer->isLocalFile()) return std::nullopt;
    const QString path = answer->toLocalFile();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

namespace {

QWidget* parent_window(const QString& label) {
    auto* application = Application::instance();
    // With no application or an empty label the result is null, and the dialog then opens without
    // a parent.
    if (application == nullptr || label.isEmpty()) return nullptr;
    return application->window(label);
}

// Opens the dialog without entering a nested event loop; the answer comes
// from its first finished signal. A dialog answered again while it closes (a
// second Return, a second click on its button) finishes again: only the first
// answer counts.
void open_dialog(QFileDialog* dialog, std::function<void(FileDialogAnswer)> done) {
    // Closing deletes the dialog; without a parent window it has no other owner.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (dialog->parentWidget() != nullptr) dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(
        dialog, &QFileDialog::finished, dialog,
        [dialog, done](int result) {
            FileDialogAnswer answer;
            // Accepted with nothing selected counts as a cancel, which also keeps constFirst away
            // from an empty list.
            if (result == QDialog::Accepted && !dialog->selectedUrls().isEmpty())
                answer = dialog->selectedUrls().constFirst();
            if (done) done(answer);
        },
        Qt::SingleShotConnection);
    dialog->open();
}

class NativeFileDialogPresenter final : public FileDialogPresenter {
public:
    void ask_save_file(const SaveFileRequest& request, std::function<void(FileDialogAnswer)> done) override {
        auto* dialog = new QFileDialog(parent_window(request.parent_window_label), request.title, request.start_folder);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets the person name a file that does not exist yet.
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(request.proposed_name);
        open_dialog(dialog, std::move(done));
    }

    void ask_folder(const FolderRequest& request, std::function<void(FileDialogAnswer)> done) override {
        auto* dialog = new QFileDialog(parent_window(request.parent_window_label), request.title, request.start_folder);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        open_dialog(dialog, std::move(done));
    }
};

}  // namespace

std::unique_ptr<FileDialogPresenter> make_native_file_dialog_presenter() {
    return std::make_unique<NativeFileDialogPresenter>();
}

}  // namespace framework
