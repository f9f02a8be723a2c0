#include "framework/core/bridge.h"

#include "framework/core/application_private.h"
#include "framework/text/json_text.h"
#include "framework/core/local_origin.h"
#include "framework/core/main_thread.h"
#include "framework/core/web_window.h"
#include "framework/url/url.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace framework::detail {
namespace {

constexpr qsizetype longest_call_id = 64;

}  // namespace

// A JSON reply this long or longer reaches the page through the reply store
// instead of the channel, which would convert, escape and parse it again.
constexpr qsizetype longest_inline_json = 64 * 1024;

// A reply that the page reads through the channel goes in pieces of this many
// bytes, each as Base64 text.
constexpr qsizetype reply_piece_size = 1024 * 1024;

namespace {

// While a navigation is under way, messages wait for the document only while
// they stay within these bounds: so many bytes, each message counted with the
// bookkeeping of holding it, and so many messages. One that does not fit is
// dropped, and the document hears of it once the navigation has ended.
constexpr qsizetype longest_held = 32 * 1024 * 1024;
constexpr std::size_t most_held = 10000;
constexpr qsizetype held_message_overhead = 64;

// A document that introduces itself again and again keeps only so many of its
// earlier tokens: replies to calls made with older ones are dropped, and the
// document hears that they are lost.
constexpr std::size_t most_earlier_tokens = 16;

// A piece of a reply waits only while it leaves this much room for the small
// messages after it; a piece that does not fit ends its read instead.
constexpr qsizetype room_after_pieces = 1024 * 1024;

// The reply store's addresses are far shorter; a request naming a longer one
// is not answered (the answer would repeat the address).
constexpr qsizetype longest_reply_address = 256;

constexpr char endpoint_name[] = "bridge";

QString random_token() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// A message of these parts in a buffer of exactly its size: while a navigation
// is under way, a message counts against the bound of what is held by its
// buffer, and a buffer that grew while the message was written would count
// up to twice.
QByteArray joined(std::initializer_list<QByteArrayView> parts) {
    qsizetype size = 0;
    for (const QByteArrayView part : parts) size += part.size();
    QByteArray message;
    message.reserve(size);
    for (const QByteArrayView part : parts) message.append(part);
    return message;
}

QByteArray reply_message(const QString& token, const QString& call_id, bool ok, const QByteArray& field,
                         const QByteArray& value) {
    return joined({"{\"t\":\"r\",\"k\":", json_string(token), ",\"i\":", json_string(call_id),
                   ok ? ",\"ok\":true,\"" : ",\"ok\":false,\"", field, "\":", value, "}"});
}

// A whole number that a page can name exactly (up to 2^53).
bool is_listener_id(double id) {
    return id >= 0 && id <= 9007199254740992.0 && id == double(qint64(id));
}

QString invalid_argument(const QString& key, const QString& command, const QString& detail) {
    return QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, command, detail);
}

}  // namespace

BridgeEndpoint::BridgeEndpoint(Bridge* bridge) : QObject(bridge), bridge_(bridge) {}

void BridgeEndpoint::post(const QJsonObject& message) {
    if (bridge_) bridge_->handle(message);
}

int BridgeEndpoint::generation() const {
    return bridge_ ? bridge_->document_created() : 0;
}

int Bridge::document_created() {
    if (document_) {
        // The document before is gone, unless a page set up its channel once
        // more: such a page hears, once its channel is read, that its calls
        // still waiting for a reply will get none.
        QMetaObject::invokeMethod(
            this,
            [this, token = document_->token] {
                send(joined({"{\"t\":\"l\",\"k\":", json_string(token), "}"}));
            },
            Qt::QueuedConnection);
    }
    document_.reset();
    navigating_ = false;
    held_.clear();
    held_bytes_ = 0;
    held_lost_ = false;
    return ++generation_;
}

Bridge::Bridge(WebWindow* window, QWebEnginePage* page, ApplicationShared* shared)
    : QObject(window),
      window_(window),
      page_(page),
      shared_(shared),
      channel_(new QWebChannel(this)),
      piece_expiry_(new QTimer(this)) {
    piece_expiry_->setSingleShot(true);
    connect(piece_expiry_, &QTimer::timeout, this, &Bridge::drop_expired_replies);
    publish_endpoint();
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { navigating_ = true; });
    connect(page_, &QWebEnginePage::loadFinished, this, &Bridge::navigation_ended);
}

void Bridge::program_navigation_started() {
    // Another navigation of the program replaces one under way: the document
    // it started from is still the committed one.
    const QUrl committed = committed_url();
    program_navigation_from_ = committed;
}

void Bridge::leaving_question(bool open) {
    leaving_questions_open_ = std::max(0, leaving_questions_open_ + (open ? 1 : -1));
}

void Bridge::navigation_ended() {
    // No new document came (a download, a stopped or failed navigation, a
    // same-document one): what waited is for the document that stayed.
    navigating_ = false;
    std::vector<QByteArray> waiting;
    waiting.swap(held_);
    held_bytes_ = 0;
    const bool lost = std::exchange(held_lost_, false);
    if (committed_document() != nullptr) {
        for (const QByteArray& message : waiting) send(message);
    }
    if (lost) {
        send_lost_notice();
    } else {
        held_pieces_delivered();
    }
}

bool Bridge::fits_held(qsizetype size, qsizetype room) const {
    return held_.size() < most_held && held_bytes_ + size + held_message_overhead + room <= longest_held;
}

bool Bridge::send_or_hold(const QByteArray& message) {
    if (!navigating_) {
        send(message);
        return true;
    }
    // Once a message has been dropped, the ones after it are too: the
    // document gets what was held, in order, and then hears that the rest was
    // lost.
    if (held_lost_ || !fits_held(message.capacity())) {
        held_lost_ = true;
        return false;
    }
    held_bytes_ += message.capacity() + held_message_overhead;
    held_.push_back(message);
    return true;
}

void Bridge::publish_endpoint() {
    endpoint_ = new BridgeEndpoint(this);
    connect(endpoint_, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone != endpoint_) return;
        // A page deleted the endpoint: publish a new one for the next documents.
        endpoint_ = nullptr;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!endpoint_) publish_endpoint();
            },
            Qt::QueuedConnection);
    });
    channel_->registerObject(QString::fromLatin1(endpoint_name), endpoint_);
}

namespace {

QUrl current_entry_url(QWebEnginePage* page) {
    const QWebEngineHistoryItem item = page->history()->currentItem();
    return item.isValid() ? item.url() : QUrl();
}

}  // namespace

QUrl Bridge::committed_url() const {
    const QUrl shown = page_->url();
    if (program_navigation_from_) {
        // The program's own navigation is under way while the page's address
        // names something else than the history's current entry, which stays
        // the committed document's. A navigation to an entry of the history
        // that replaced it moves the current entry away from where the
        // program's navigation started, and the page's address back there.
        const QUrl current = current_entry_url(page_);
        if (shown != current && current == *program_navigation_from_) return current;
        program_navigation_from_.reset();
    }
    // Any other navigation leaves the page's address alone until it commits.
    return shown;
}

bool Bridge::engine_agrees() const {
    return page_->url() == current_entry_url(page_);
}

CallOrigin Bridge::origin_of_committed() const {
    const QUrl url = committed_url();
    return CallOrigin{is_local_origin(url) ? CallOrigin::Kind::Local : CallOrigin::Kind::Remote, url};
}

Bridge::Document* Bridge::committed_document() {
    if (!document_) return nullptr;
    const QString origin = origin_of(committed_url());
    return !origin.isEmpty() && document_->origin == origin ? &*document_ : nullptr;
}

Bridge::Document* Bridge::current_document(const QString& token) {
    Document* document = committed_document();
    return document != nullptr && !token.isEmpty() && document->token == token ? document : nullptr;
}

Bridge::Document* Bridge::document_with_token(const QString& token) {
    Document* document = committed_document();
    if (document == nullptr || token.isEmpty()) return nullptr;
    if (document->token == token) return document;
    const auto& earlier = document->earlier_tokens;
    return std::find(earlier.begin(), earlier.end(), token) != earlier.end() ? document : nullptr;
}

void Bridge::send(const QByteArray& message) {
    if (endpoint_) emit endpoint_->deliver(QString::fromUtf8(message));
}

void Bridge::send_to_document(const QString& token, const QByteArray& message) {
    if (document_with_token(token) != nullptr) send_or_hold(message);
}

void Bridge::handle(const QJsonObject& message) {
    const QString type = message.value(QStringLiteral("t")).toString();
    if (type == QLatin1String("call")) {
        call(message);
    } else if (type == QLatin1String("hello")) {
        hello(message);
    } else if (type == QLatin1String("piece")) {
        send_piece(message);
    }
}

void Bridge::hello(const QJsonObject& message) {
    const QString nonce = message.value(QStringLiteral("n")).toString().left(longest_call_id);
    // The document names the address it was created with; it must be the
    // committed document's origin. A document whose introduction arrives before
    // the engine reports its commit is asked to try again.
    // Nor is a document introduced while a navigation has moved either of the
    // engine's names for the committed document, or while the page asks on
    // leaving: its history's current entry names the target of a Back from
    // the moment it is asked for, and a page could claim that address.
    const QUrl claimed(message.value(QStringLiteral("href")).toString());
    const QString origin = origin_of(committed_url());
    if (leaving_questions_open_ > 0 || !engine_agrees() || origin.isEmpty() || origin_of(claimed) != origin) {
        send(QByteArray("{\"t\":\"h\",\"n\":") + json_string(nonce) + QByteArray(",\"retry\":true}"));
        return;
    }
    // The document that introduces itself again (there has been no new
    // document since) starts afresh under a new token: its listeners and the
    // replies it was reading in pieces are gone, and so is what it sends with
    // its earlier tokens. The replies to the calls it made with them still
    // reach it: those calls ran.
    std::vector<QString> earlier;
    QString forgotten;
    if (document_) {
        earlier = std::move(document_->earlier_tokens);
        earlier.push_back(document_->token);
        if (earlier.size() > most_earlier_tokens) {
            forgotten = earlier.front();
            earlier.erase(earlier.begin());
        }
    }
    document_ = Document{random_token(), std::move(earlier), origin, {}, {}};
    send(QByteArray("{\"t\":\"h\",\"n\":") + json_string(nonce) + QByteArray(",\"k\":") +
         json_string(document_->token) + QByteArray("}"));
    // The replies to calls made with the oldest token no longer reach the
    // document: it hears that they are lost, so that those calls end.
    if (!forgotten.isEmpty()) send(joined({"{\"t\":\"l\",\"k\":", json_string(forgotten), "}"}));
}

void Bridge::send_stale_notice(const QString& token, const char* field, const QString& request) {
    if (!token.isEmpty() && token.size() <= longest_call_id)
        send(joined({"{\"t\":\"s\",\"k\":", json_string(token), ",\"", field, "\":", json_string(request), "}"}));
}

void Bridge::send_lost_notice() {
    if (!document_) return;
    const bool committed = committed_document() != nullptr;
    const QString token = document_->token;
    // Replies that came for the forgotten token (or an earlier one) are
    // dropped from now on; the page has stopped waiting for them.
    document_.reset();
    if (committed) send(QByteArray("{\"t\":\"l\",\"k\":") + json_string(token) + QByteArray("}"));
}

void Bridge::call(const QJsonObject& message) {
    const QString token = message.value(QStringLiteral("k")).toString();
    const QString call_id = message.value(QStringLiteral("i")).toString();
    if (call_id.isEmpty() || call_id.size() > longest_call_id) return;
    Document* document = current_document(token);
    // A call of a document that has been replaced (or of none) is dropped: its
    // page is gone, and nothing may judge it by the new document's origin. The
    // notice tells a live document that this call did not run and that its
    // token is no longer good, so that it introduces itself again and makes
    // this call again; its calls that ran still get their replies.
    if (document == nullptr) {
        send_stale_notice(token, "i", call_id);
        return;
    }
    const QString command = message.value(QStringLiteral("c")).toString();

    auto channel = std::make_shared<Responder::Channel>();
    channel->bridge = this;
    channel->token = token;
    channel->call_id = call_id;
    channel->origin = document->origin;
    channel->replies = &shared_->replies;
    Responder responder(channel);

    const CallOrigin origin = origin_of_committed();
    const Status verdict = shared_->check(command, window_->label(), origin);
    if (!verdict) {
        responder.reject(verdict.error());
        return;
    }

    QJsonValue arguments = message.value(QStringLiteral("a"));
    if (arguments.isUndefined()) arguments = QJsonObject();
    if (command.startsWith(QLatin1String("plugin:"))) {
        plugin_call(command, arguments, *document, responder);
        return;
    }

    CommandCall call{command, arguments, window_->label(), origin, responder};
    const QJsonValue bytes = message.value(QStringLiteral("bytes"));
    if (bytes.isString()) call.body = QByteArray::fromBase64(bytes.toString().toLatin1());
    const bool known = shared_->command_handler && shared_->command_handler(call);
    if (!known) responder.reject(QStringLiteral("Command %1 not found").arg(command));
}

// A page whose content security policy refuses the fetch of a reply from the
// reply store asks for it here, one piece after the other. The first request
// (offset 0) takes the reply from the store under the same checks as the fetch
// (the address, its expiry, the document's origin); from then on the document
// may ask only for the piece that follows the last one, within the store's
// expiry each time (while a piece waits for a navigation to end, that expiry
// starts once the piece has been delivered). Any other request ends the read:
// the reply is dropped and the page hears that its read failed. The document
// holds the reply until its last piece has gone, it expires, or the document
// is replaced.
void Bridge::send_piece(const QJsonObject& message) {
    const QString token = message.value(QStringLiteral("k")).toString();
    const QString address = message.value(QStringLiteral("r")).toString();
    if (address.size() > longest_reply_address) return;
    Document* document = current_document(token);
    if (document == nullptr) {
        send_stale_notice(token, "r", address);
        return;
    }
    const double offset = message.value(QStringLiteral("o")).toDouble(-1);
    const QByteArray head = joined({"{\"t\":\"p\",\"k\":", json_string(token), ",\"r\":", json_string(address)});
    const QByteArray failure = joined({head, ",\"fail\":true}"});
    auto& replies = document->replies_in_pieces;
    auto found = replies.find(address);
    if (found == replies.end()) {
        std::optional<QByteArray> taken;
        if (offset == 0) taken = shared_->replies.take(QUrl(address), document->origin);
        if (!taken) {
            send_or_hold(failure);
            return;
        }
        found = replies.emplace(address, ReplyInPieces{std::move(*taken), 0, {}}).first;
    } else if (offset != double(found->second.next)) {
        // A piece again, ahead, back or past the end.
        replies.erase(found);
        send_or_hold(failure);
        return;
    }
    ReplyInPieces& reply = found->second;
    const qsizetype start = reply.next;
    const qsizetype length = std::min(reply_piece_size, reply.bytes.size() - start);
    const qsizetype encoded = (length + 2) / 3 * 4;
    const QByteArray place =
        joined({",\"o\":", QByteArray::number(start), ",\"n\":", QByteArray::number(reply.bytes.size()), ",\"d\":\""});
    if (navigating_ && !fits_held(head.size() + place.size() + encoded + 2, room_after_pieces)) {
        replies.erase(found);
        send_or_hold(failure);
        return;
    }
    const QByteArray answer =
        joined({head, place, QByteArray::fromRawData(reply.bytes.constData() + start, length).toBase64(), "\"}"});
    reply.next = start + length;
    const bool whole = reply.next >= reply.bytes.size();
    if (!whole && navigating_) {
        reply.piece_held = true;
    } else if (!whole) {
        reply.expires = std::chrono::steady_clock::now() + BytesStore::lifetime;
        // The earliest expiry is due first: a running timer stays.
        if (!piece_expiry_->isActive()) piece_expiry_->start(BytesStore::lifetime);
    }
    const bool sent_or_held = send_or_hold(answer);
    if (whole || !sent_or_held) replies.erase(found);
}

void Bridge::drop_expired_replies() {
    if (!document_) return;
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> earliest;
    auto& replies = document_->replies_in_pieces;
    for (auto reply = replies.begin(); reply != replies.end();) {
        if (reply->second.piece_held) {
            ++reply;
            continue;
        }
        if (reply->second.expires <= now) {
            reply = replies.erase(reply);
            continue;
        }
        if (!earliest || reply->second.expires < *earliest) earliest = reply->second.expires;
        ++reply;
    }
    if (earliest) {
        piece_expiry_->start(std::chrono::ceil<std::chrono::milliseconds>(*earliest - now));
    }
}

void Bridge::held_pieces_delivered() {
    if (!document_) return;
    const auto expires = std::chrono::steady_clock::now() + BytesStore::lifetime;
    bool restarted = false;
    for (auto& entry : document_->replies_in_pieces) {
        ReplyInPieces& reply = entry.second;
        if (!reply.piece_held) continue;
        reply.piece_held = false;
        reply.expires = expires;
        restarted = true;
    }
    // The earliest expiry is due first: a running timer stays.
    if (restarted && !piece_expiry_->isActive()) piece_expiry_->start(BytesStore::lifetime);
}

void Bridge::plugin_call(const QString& command, const QJsonValue& arguments, Document& document,
                         const Responder& responder) {
    const QString key = command.mid(int(qstrlen("plugin:")));
    const qsizetype bar = key.indexOf(QLatin1Char('|'));
    const QString plugin = bar < 0 ? key : key.left(bar);
    const QString name = bar < 0 ? QString() : key.mid(bar + 1);
    const QJsonObject object = arguments.toObject();

    if (plugin == QLatin1String("event")) {
        if (name == QLatin1String("listen")) {
            const QJsonValue event = object.value(QStringLiteral("event"));
            const QJsonValue handler = object.value(QStringLiteral("handler"));
            if (!event.isString()) {
                responder.reject(invalid_argument(QStringLiteral("event"), name, QStringLiteral("expected a string")));
                return;
            }
            const double id = handler.toDouble(-1);
            if (!handler.isDouble() || !is_listener_id(id)) {
                responder.reject(
                    invalid_argument(QStringLiteral("handler"), name, QStringLiteral("expected an integer")));
                return;
            }
            document.listeners[qint64(id)] = event.toString();
            responder.resolve(QJsonValue(id));
            return;
        }
        if (name == QLatin1String("unlisten")) {
            const QJsonValue id = object.value(QStringLiteral("eventId"));
            if (!id.isDouble() || !is_listener_id(id.toDouble())) {
                responder.reject(
                    invalid_argument(QStringLiteral("eventId"), name, QStringLiteral("expected an integer")));
                return;
            }
            document.listeners.erase(qint64(id.toDouble()));
            responder.resolve(QJsonValue());
            return;
        }
    } else if (plugin == QLatin1String("dialog")) {
        if (name == QLatin1String("message")) {
            const QJsonValue message = object.value(QStringLiteral("message"));
            if (!message.isString()) {
                responder.reject(
                    invalid_argument(QStringLiteral("message"), name, QStringLiteral("expected a string")));
                return;
            }
            MessageDialogRequest request;
            request.message = message.toString();
            request.title = object.value(QStringLiteral("title")).toString();
            const QString kind = object.value(QStringLiteral("kind")).toString();
            request.kind = kind == QLatin1String("warning") ? MessageKind::Warning
                           : kind == QLatin1String("error") ? MessageKind::Error
                                                            : MessageKind::Info;
            const QJsonValue buttons = object.value(QStringLiteral("buttons"));
            if (buttons.isString()) {
                const QString set = buttons.toString();
                request.buttons = set == QLatin1String("OkCancel")      ? MessageButtons::ok_cancel()
                                  : set == QLatin1String("YesNo")       ? MessageButtons::yes_no()
                                  : set == QLatin1String("YesNoCancel") ? MessageButtons::yes_no_cancel()
                                                                        : MessageButtons::ok();
            } else if (buttons.isObject()) {
                // Custom labels: which ones are given decides the set.
                const QJsonObject labels = buttons.toObject();
                const QString ok = labels.value(QStringLiteral("ok")).toString();
                const QString no = labels.value(QStringLiteral("no")).toString();
                const QString cancel = labels.value(QStringLiteral("cancel")).toString();
                using Set = MessageButtons::Set;
                const Set set = !no.isEmpty() ? (!cancel.isEmpty() ? Set::YesNoCancel : Set::YesNo)
                                              : (!cancel.isEmpty() ? Set::OkCancel : Set::Ok);
                request.buttons = MessageButtons{set, ok, no, cancel};
            }
            request.parent_window_label = window_->label();
            shared_->application->show_message(
                request, [responder](const MessageAnswer& answer) { responder.resolve(QJsonValue(answer.label)); });
            return;
        }
    } else if (plugin == QLatin1String("deep-link")) {
        if (name == QLatin1String("get_current")) {
            const QList<QUrl> links = shared_->deep_links.current();
            if (links.isEmpty()) {
                responder.resolve(QJsonValue());
                return;
            }
            QJsonArray texts;
            for (const QUrl& link : links) texts.append(url::serialize(link));
            responder.resolve(texts);
            return;
        }
    } else {
        responder.reject(QStringLiteral("plugin %1 not found").arg(plugin));
        return;
    }
    responder.reject(QStringLiteral("Command %1 not found").arg(name));
}

void Bridge::deliver_event(const QString& name, const QByteArray& payload_json) {
    const Document* document = committed_document();
    if (document == nullptr) return;
    const bool listened = std::any_of(document->listeners.begin(), document->listeners.end(),
                                      [&name](const auto& listener) { return listener.second == name; });
    if (!listened) return;
    // The listen grant must still hold for the document that is there now.
    if (!shared_->check(QStringLiteral("plugin:event|listen"), window_->label(), origin_of_committed())) return;
    const QString token = document->token;
    std::vector<qint64> ids;
    for (const auto& [id, event] : document->listeners) {
        if (event == name) ids.push_back(id);
    }
    const QByteArray token_text = json_string(token);
    const QByteArray name_text = json_string(name);
    for (const qint64 id : ids) {
        send_or_hold(joined({"{\"t\":\"e\",\"k\":", token_text, ",\"h\":", QByteArray::number(id), ",\"e\":", name_text,
                             ",\"v\":", payload_json, "}"}));
    }
}

}  // namespace framework::detail

namespace framework {

Responder::Responder(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

bool Responder::answered() const {
    return channel_ && channel_->answered.load();
}

namespace {

// Takes the right to answer; false when the call was answered before.
bool claim_answer(const std::shared_ptr<Responder::Channel>& channel) {
    return channel && !channel->answered.exchange(true);
}

void deliver(const std::shared_ptr<Responder::Channel>& channel, QByteArray message) {
    run_on_main_thread([channel, message = std::move(message)] {
        if (channel->bridge) channel->bridge->send_to_document(channel->token, message);
    });
}

}  // namespace

void Responder::resolve_json(QByteArray json_text) const {
    if (!is_json_value(json_text)) {
        reject(QStringLiteral("The reply is not valid JSON."));
        return;
    }
    if (!claim_answer(channel_)) return;
    if (json_text.size() < detail::longest_inline_json) {
        deliver(channel_, detail::reply_message(channel_->token, channel_->call_id, true, "v", json_text.trimmed()));
        return;
    }
    const QUrl address = channel_->replies->put(std::move(json_text), channel_->origin);
    deliver(channel_, detail::reply_message(channel_->token, channel_->call_id, true, "j",
                                            json_string(address.toString(QUrl::FullyEncoded))));
}

void Responder::resolve(const QJsonValue& value) const {
    if (!claim_answer(channel_)) return;
    QJsonArray wrapper{value};
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    text = text.mid(1, text.size() - 2);
    deliver(channel_, detail::reply_message(channel_->token, channel_->call_id, true, "v", text));
}

void Responder::resolve_bytes(QByteArray bytes) const {
    if (!claim_answer(channel_)) return;
    const QUrl address = channel_->replies->put(std::move(bytes), channel_->origin);
    deliver(channel_, detail::reply_message(channel_->token, channel_->call_id, true, "b",
                                            json_string(address.toString(QUrl::FullyEncoded))));
}

void Responder::reject(const QString& text) const {
    if (!claim_answer(channel_)) return;
    deliver(channel_, detail::reply_message(channel_->token, channel_->call_id, false, "v", json_string(text)));
}

}  // namespace framework
