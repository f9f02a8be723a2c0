/*
 * Works out the button labels of a message dialog and shows it with QMessageBox. An empty negative
 * or cancel text means that the set has no such button, and show_message relies on this to decide
 * which buttons to add. It returns without waiting for the user; the answer comes later through
 * the done callback, from the box's finished signal.
 */
#include "framework/core/dialogs.h"

#include "framework/core/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace framework {

QString MessageButtons::affirmative_text() const {
    // A custom label wins in every set, so ok_label also replaces "Yes". With YesNo and no label
    // the text is "Yes".
    if (!ok_label.isEmpty()) return ok_label;
    return (set == Set::YesNo || set == Set::YesNoCancel) ? QStringLiteral("Yes") : QStringLiteral("Ok");
}

QString MessageButtons::negative_text() const {
    if (set != Set::YesNo && set != Set::YesNoCancel) return {};
    return no_label.isEmpty() ? QStringLiteral("No") : no_label;
}

QString MessageButtons::cancel_text() const {
    if (set != Set::OkCancel && set != Set::YesNoCancel) return {};
    return cancel_label.isEmpty() ? QStringLiteral("Cancel") : cancel_label;
}

namespace {

class NativeDialogPresenter final : public DialogPresenter {
public:
    void show_message(const MessageDialogRequest& request, std::function<void(MessageAnswer)> done) override {
        // Stays null when there is no application or no label was given; the box is then a
        // top-level window of its own.
        QWidget* parent = nullptr;
        if (auto* application = Application::instance(); application && !request.parent_window_label.isEmpty())
            parent = application->window(request.parent_window_label);

        auto* box = new QMessageBox(parent);
        // Nothing here keeps the box after this call, so it deletes itself once closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QString title = request.title;
        if (title.isEmpty() && Application::instance())
            title = Application::instance()->settings().identity.product_name;
        box->setWindowTitle(title);
        box->setTextFormat(request.text_format == MessageTextFormat::Plain ? Qt::PlainText : Qt::AutoText);
        box->setText(request.message);
        switch (request.kind) {
            case MessageKind::Info:
                box->setIcon(QMessageBox::Information);
                break;
            case MessageKind::Warning:
                box->setIcon(QMessageBox::Warning);
                break;
            case MessageKind::Error:
                box->setIcon(QMessageBox::Critical);
                break;
        }
        const MessageButtons& buttons = request.buttons;
        auto* affirmative = box->addButton(buttons.affirmative_text(), QMessageBox::AcceptRole);
        QAbstractButton* negative = nullptr;
        QAbstractButton* cancel = nullptr;
        // With OkCancel, negative_text() is empty: negative stays null, and only the affirmative
        // and cancel buttons exist.
        if (!buttons.negative_text().isEmpty()) negative = box->addButton(buttons.negative_text(), QMessageBox::NoRole);
        if (!buttons.cancel_text().isEmpty()) cancel = box->addButton(buttons.cancel_text(), QMessageBox::RejectRole);
        // Closing the dialog otherwise counts as its last button.
        box->setEscapeButton(cancel ? cancel : (negative ? negative : affirmative));
        box->setDefaultButton(static_cast<QPushButton*>(affirmative));
        if (parent) box->setWindowModality(Qt::WindowModal);

        // buttons and done are captured by value because the request is only a reference and may
        // be gone by the time the user answers.
        QObject::connect(box, &QMessageBox::finished, box, [box, affirmative, negative, cancel, buttons, done] {
            MessageAnswer answer;
            const QAbstractButton* clicked = box->clickedButton();
            // With no button clicked, the same fallback as for the escape button applies: YesNo
            // gives No, a lone Ok gives Ok. clicked is never null after this, so it cannot match a
            // button that was not added.
            if (clicked == nullptr) clicked = cancel ? cancel : (negative ? negative : affirmative);
            if (clicked == affirmative) {
                answer = {MessageChoice::Affirmative, buttons.affirmative_text()};
            } else if (clicked == negative) {
                answer = {MessageChoice::Negative, buttons.negative_text()};
            } else {
                answer = {MessageChoice::Cancel, buttons.cancel_text()};
            }
            if (done) done(answer);
        });
        // open() returns at once, unlike exec(), so the caller goes on while the dialog is up.
        box->open();
    }
};

}  // namespace

std::unique_ptr<DialogPresenter> make_native_dialog_presenter() {
    return std::make_unique<NativeDialogPresenter>();
}

}  // namespace framework
