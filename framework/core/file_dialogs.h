#pragma once
// File dialogs (the save dialog and the folder picker), behind a seam so tests
// answer them.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace framework {

struct SaveFileRequest {
    QString title;
    QString start_folder;         // the folder the dialog opens in
    QString proposed_name;        // the file name the dialog proposes
    QString parent_window_label;  // the dialog is modal to this window when it exists
};

struct FolderRequest {
    QString title;
    QString start_folder;
    QString parent_window_label;
};

// What the person chose: a location, or none when the dialog was cancelled.
using FileDialogAnswer = std::optional<QUrl>;

// The seam: shows a dialog on the main thread without blocking it and reports
// the answer once. The production presenter uses QFileDialog; tests install
// their own.
class FileDialogPresenter {
public:
    virtual ~FileDialogPresenter() = default;
    virtual void ask_save_file(const SaveFileRequest& request, std::function<void(FileDialogAnswer)> done) = 0;
    virtual void ask_folder(const FolderRequest& request, std::function<void(FileDialogAnswer)> done) = 0;
};

// QFileDialog, window-modal to the parent window when there is one.
std::unique_ptr<FileDialogPresenter> make_native_file_dialog_presenter();

// The local path of an answer; none when the dialog was cancelled or the
// location is not a local file (which counts as a cancel).
std::optional<QString> local_path_of(const FileDialogAnswer& answer);

}  // namespace framework
