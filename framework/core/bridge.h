#pragma once
// The command path of one web view: a QWebChannel in the main world that the
// page API talks to. Every call is tied to the document that made it: each
// document introduces itself once ("hello") and receives a token bound to the
// origin of the committed main-frame document; the newest document's token is
// the only valid one. Calls, replies and events carry the token; one whose
// document is no longer the committed one is dropped. A document that
// introduces itself again gets a new token; replies to the calls it made with
// its earlier ones still reach it.

#include "framework/core/bytes_store.h"
#include "framework/core/command.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

class QTimer;
class QWebChannel;
class QWebEnginePage;

namespace framework {
class WebWindow;
struct ApplicationShared;
}  // namespace framework

namespace framework::detail {

class Bridge;

// The object the page sees. Public slots and invokables of QObject are
// reachable from the page too; a page that deletes it only cuts itself off:
// the bridge publishes a new one for the documents that follow.
//
// The channel reads the endpoint's properties once for every document that
// sets up its channel, which the page API does first thing when a document is
// created: reading `generation` tells the bridge that a new document has
// replaced the one before, before the new document can call or listen.
class BridgeEndpoint : public QObject {
    Q_OBJECT
    Q_PROPERTY(int generation READ generation CONSTANT)
public:
    explicit BridgeEndpoint(Bridge* bridge);
    Q_INVOKABLE void post(const QJsonObject& message);
    int generation() const;
signals:
    void deliver(const QString& message);

private:
    QPointer<Bridge> bridge_;
};

class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(WebWindow* window, QWebEnginePage* page, ApplicationShared* shared);

    void handle(const QJsonObject& message);
    // A new document set up its channel: the previous one is gone.
    int document_created();
    // Sends a message prepared for the document of `token`, unless that
    // document has been replaced.
    void send_to_document(const QString& token, const QByteArray& message);
    void deliver_event(const QString& name, const QByteArray& payload_json);
    // The program starts a navigation of its own to a new entry (the window's
    // navigate): the engine names its target as the page's address at once.
    void program_navigation_started();
    // The engine asks the person whether to leave the page, or has the answer.
    void leaving_question(bool open);
    // The URL of the committed main-frame document, not a pending navigation's.
    QUrl committed_url() const;

private:
    // A reply from the reply store that the document reads through the
    // channel, one piece after the other.
    struct ReplyInPieces {
        QByteArray bytes;
        qsizetype next = 0;  // where the only piece the document may ask for next starts
        // When the reply is dropped unless that piece has been asked for.
        std::chrono::steady_clock::time_point expires;
        // The last piece waits among the held messages: the document cannot
        // ask for the next one yet, and the reply does not expire until the
        // piece has been delivered.
        bool piece_held = false;
    };
    struct Document {
        QString token;
        // The tokens it had before, the newest last: replies to the calls made
        // with them still reach it.
        std::vector<QString> earlier_tokens;
        QString origin;
        std::map<qint64, QString> listeners;  // listener id -> event name
        // By their address, until their last piece has gone.
        std::map<QString, ReplyInPieces> replies_in_pieces;
    };

    void publish_endpoint();
    void send(const QByteArray& message);
    // Sends now, or holds while a navigation is under way. A message that does
    // not fit among the held ones is dropped (false), and so is every one
    // after it until the navigation ends.
    bool send_or_hold(const QByteArray& message);
    // Whether a message of this size would still fit among the held ones,
    // leaving `room` for later ones.
    bool fits_held(qsizetype size, qsizetype room = 0) const;
    void navigation_ended();
    void hello(const QJsonObject& message);
    void call(const QJsonObject& message);
    // Tells a live document that a request it made with a token that is no
    // longer good did not run (`field` names the call or the reply read in
    // pieces), so that it introduces itself again and makes that one again.
    void send_stale_notice(const QString& token, const char* field, const QString& request);
    // Tells the document that messages meant for it were dropped, and forgets
    // its token: the calls and reads that waited for them end as failed, and
    // the document introduces itself again.
    void send_lost_notice();
    void send_piece(const QJsonObject& message);
    void drop_expired_replies();
    // The replies whose piece was held start their expiry again.
    void held_pieces_delivered();
    void plugin_call(const QString& command, const QJsonValue& arguments, Document& document,
                     const Responder& responder);
    Document* current_document(const QString& token);
    // The committed document, when the token is its own, now or before.
    Document* document_with_token(const QString& token);
    Document* committed_document();
    CallOrigin origin_of_committed() const;
    // Whether the page's address and the history's current entry name the
    // same document: no navigation has moved either of them.
    bool engine_agrees() const;

    WebWindow* window_;
    QWebEnginePage* page_;
    ApplicationShared* shared_;
    QWebChannel* channel_;
    BridgeEndpoint* endpoint_ = nullptr;
    std::optional<Document> document_;  // the newest document that introduced itself
    int generation_ = 0;
    // From the start of a main-frame navigation until a new document replaces
    // the current one (or the navigation ends without one), messages for the
    // current document wait: the engine may commit the new document at any
    // moment, and a message sent then would reach the new document instead.
    bool navigating_ = false;
    std::vector<QByteArray> held_;
    qsizetype held_bytes_ = 0;  // what the held messages cost, their bookkeeping included
    bool held_lost_ = false;    // a message was dropped instead of held
    // Runs while the document reads replies in pieces, until the earliest expiry.
    QTimer* piece_expiry_;
    // The engine names the committed document's URL in two places, each of
    // which moves to a pending navigation's target before it commits for one
    // kind of navigation only: the page's address for a navigation the
    // program starts itself to a new entry, the history's current entry for
    // a navigation to an entry of the history (whatever the engine calls it,
    // from the moment it is asked for, also while the page asks on leaving).
    // While the program's own navigation is under way this holds the
    // committed URL it started from; it ends once the page's address no
    // longer names the navigation's target (it committed, ended without a
    // new document, or another navigation replaced it).
    mutable std::optional<QUrl> program_navigation_from_;
    // While the engine asks the person whether to leave the page.
    int leaving_questions_open_ = 0;
};

}  // namespace framework::detail

namespace framework {

// What a responder needs to answer its call.
struct Responder::Channel {
    QPointer<detail::Bridge> bridge;  // touched on the main thread only
    QString token;
    QString call_id;
    QString origin;  // of the calling document
    detail::BytesStore* replies = nullptr;
    std::atomic<bool> answered{false};
};

}  // namespace framework
