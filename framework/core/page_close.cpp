#include "framework/core/page_close.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace framework::detail {

QString leave_page_question() {
    return QCoreApplication::translate(
        "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

PageCloseAsking::PageCloseAsking(QWebEnginePage& page, std::chrono::milliseconds answer_time,
                                 std::function<void(CloseAnswer)> finished, QObject* parent)
    : QObject(parent), finished_(std::move(finished)) {
    answer_timer_.setSingleShot(true);
    answer_timer_.setInterval(answer_time);
    connect(&answer_timer_, &QTimer::timeout, this, [this] { finish(CloseAnswer::Close); });
    connect(&page, &QWebEnginePage::windowCloseRequested, this, [this] { finish(CloseAnswer::Close); });
    answer_timer_.start();
    // The engine drops a request while the page is still ending an earlier
    // one (a question just answered with Cancel). A script's answer comes
    // back behind that ending, so the request goes once the page has
    // answered; a hung page answers neither.
    page.runJavaScript(
        QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
        [page = QPointer<QWebEnginePage>(&page), alive = QPointer<PageCloseAsking>(this)](const QVariant&) {
            if (page && alive) page->triggerAction(QWebEnginePage::RequestClose);
        });
}

void PageCloseAsking::dialog_shown() {
    ++dialogs_shown_;
    answer_timer_.stop();
}

void PageCloseAsking::dialog_answered(const QString& message, bool accepted) {
    if (dialogs_shown_ > 0) --dialogs_shown_;
    if (!finished_) return;
    if (message == leave_page_question() && !accepted) {
        finish(CloseAnswer::Keep);
        return;
    }
    // After "Leave" the page still runs its unload handlers, in the same time.
    if (dialogs_shown_ == 0) answer_timer_.start();
}

void PageCloseAsking::finish(CloseAnswer answer) {
    if (!finished_) return;
    answer_timer_.stop();
    const auto finished = std::exchange(finished_, nullptr);
    finished(answer);
}

}  // namespace framework::detail
