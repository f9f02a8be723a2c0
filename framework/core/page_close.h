#pragma once
// Asking a page whether it may close, as a browser does when a tab is closed:
// the page's beforeunload handlers run, and when one objects, the engine asks
// the person the question it asks on reload ("Are you sure you want to leave
// this page? ..."), for the page's window.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QWebEnginePage;

namespace framework {

// The outcome of asking a page to close.
enum class CloseAnswer {
    Close,  // the page did not object, the person chose to leave, or it did not answer in time
    Keep,   // the person chose to stay on the page
};

namespace detail {

// The question the engine asks (through QWebEnginePage::javaScriptConfirm)
// when a page objects to being left.
QString leave_page_question();

// One asking of one page. Once it answers a script, the page is told to close (its beforeunload
// handlers run, and only when they let it go its unload handlers too); the
// answer is Close when the engine reports the page closed or when the page
// has not answered within the answer time (a hung page), and Keep when the
// person answers the engine's question with Cancel. The time stops while the
// page shows a dialog (the question, or an alert of its own), so that nobody
// is hurried. `finished` runs once, as the last thing this object does.
class PageCloseAsking final : public QObject {
public:
    PageCloseAsking(QWebEnginePage& page, std::chrono::milliseconds answer_time,
                    std::function<void(CloseAnswer)> finished, QObject* parent);

    // The page shows a dialog, and it is answered (`accepted`: OK).
    void dialog_shown();
    void dialog_answered(const QString& message, bool accepted);

private:
    void finish(CloseAnswer answer);

    QTimer answer_timer_;
    std::function<void(CloseAnswer)> finished_;
    int dialogs_shown_ = 0;
};

}  // namespace detail
}  // namespace framework
