#pragma once
// Message dialogs with custom buttons, behind a seam so tests answer them.

#include <QString>

#include <functional>
#include <memory>

namespace framework {

enum class MessageKind { Info, Warning, Error };

// How the message is read: Automatic lets the dialog take text that looks like
// markup as rich text; Plain shows every character as it stands (for texts
// that hold values from outside).
enum class MessageTextFormat { Automatic, Plain };

// The buttons, left to right as the user reads them. Custom labels replace the
// default texts ("Ok", "Cancel", "Yes", "No").
struct MessageButtons {
    enum class Set { Ok, OkCancel, YesNo, YesNoCancel };
    Set set = Set::Ok;
    QString ok_label;      // the affirmative button: "Ok" or "Yes" by default
    QString no_label;      // YesNo / YesNoCancel: "No" by default
    QString cancel_label;  // OkCancel / YesNoCancel: "Cancel" by default

    static MessageButtons ok() { return {Set::Ok, {}, {}, {}}; }
    static MessageButtons ok_cancel() { return {Set::OkCancel, {}, {}, {}}; }
    static MessageButtons yes_no() { return {Set::YesNo, {}, {}, {}}; }
    static MessageButtons yes_no_cancel() { return {Set::YesNoCancel, {}, {}, {}}; }
    // The label shown for each role, defaults filled in.
    QString affirmative_text() const;
    QString negative_text() const;
    QString cancel_text() const;
};

struct MessageDialogRequest {
    QString title;  // empty: the product name
    QString message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons;
    QString parent_window_label;  // the dialog is modal to this window when it exists
    MessageTextFormat text_format = MessageTextFormat::Automatic;
};

// Which button closed the dialog; closing it otherwise counts as the last
// button (Cancel, or No for YesNo, or Ok for a lone Ok).
enum class MessageChoice { Affirmative, Negative, Cancel };

struct MessageAnswer {
    MessageChoice choice = MessageChoice::Cancel;
    QString label;  // the pressed button's text
};

// The seam: shows a dialog and reports the answer once, on the main thread.
// The production presenter uses QMessageBox; tests install their own.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    virtual void show_message(const MessageDialogRequest& request, std::function<void(MessageAnswer)> done) = 0;
};

// QMessageBox, window-modal to the parent window when there is one.
std::unique_ptr<DialogPresenter> make_native_dialog_presenter();

}  // namespace framework
