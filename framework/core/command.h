#pragma once
// Page calls: what a command handler receives, how it answers, and the check
// that every call passes before it reaches the handler or a plug-in.

#include "framework/core/result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

namespace framework {

// Where the calling document came from: the main frame's committed document,
// never a pending navigation's.
struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    QUrl url;  // the committed document's full URL (also for local pages)
};

// Answers one page call exactly once; later answers are ignored. Copyable
// (copies share the call) and safe to use from any thread. A reply meant for
// a document that has since been replaced is dropped.
class Responder {
public:
    struct Channel;  // framework-internal
    explicit Responder(std::shared_ptr<Channel> channel);

    // Resolves the page's promise with a JSON value given as its text (compact
    // JSON written by the caller); invalid JSON rejects the call instead. A
    // long text is not copied into a channel message: the page fetches it once
    // from a one-time address of the local origin and parses it there.
    void resolve_json(QByteArray json_text) const;
    void resolve(const QJsonValue& value) const;
    // Resolves with a Uint8Array holding the bytes.
    void resolve_bytes(QByteArray bytes) const;
    // Rejects the promise with the text (a JSON string on the page).
    void reject(const QString& text) const;
    bool answered() const;

private:
    std::shared_ptr<Channel> channel_;
};

struct CommandCall {
    QString command;  // compared byte for byte
    // The argument object (normally a JSON object) or raw bytes.
    std::variant<QJsonValue, QByteArray> body;
    QString window_label;  // the calling window
    CallOrigin origin;
    Responder responder;
};

// A command's body: reads its arguments from the call and answers it exactly
// once through call.responder (also for argument failures).
using CommandBody = std::function<void(CommandCall& call)>;

// The application's command handler. Runs on the main thread. Returns true
// when it knows the command: it then answers the call itself, now or later
// (keep a copy of the responder). Returns false for an unknown name: the
// framework rejects with "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

// The application's policy: may this window's document call this command?
// Called on the main thread for every call, with the command key exactly as
// called (e.g. "page_log" or "plugin:event|listen"). A failure's text is the
// page's rejection (e.g. "Command page_log not allowed by ACL").
class CommandCheck {
public:
    virtual ~CommandCheck() = default;
    virtual Status check(const QString& command, const QString& window_label, const CallOrigin& origin) const = 0;
};

// A check from a function, for small applications and tests.
class FunctionCommandCheck final : public CommandCheck {
public:
    using Function = std::function<Status(const QString&, const QString&, const CallOrigin&)>;
    explicit FunctionCommandCheck(Function function) : function_(std::move(function)) {}
    Status check(const QString& command, const QString& window_label, const CallOrigin& origin) const override {
        return function_(command, window_label, origin);
    }

private:
    Function function_;
};

}  // namespace framework
