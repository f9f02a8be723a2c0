#pragma once
// Events from the program to pages and to the program's own listeners.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>

namespace framework {

struct Event {
    QString name;             // e.g. "deep-link://new-url"
    QByteArray payload_json;  // the payload as JSON text
};

using EventListenerId = quint64;
using EventListener = std::function<void(const Event& event)>;

// Reached through Application::events(). Emitting is safe from any thread;
// off the main thread the emission is queued to the main thread.
class EventHub {
public:
    virtual ~EventHub() = default;

    // Program-side listeners hear every emitted event of that name, whatever its
    // target, synchronously during the emission (on the main thread).
    virtual EventListenerId listen(const QString& name, EventListener listener) = 0;
    virtual void unlisten(EventListenerId id) = 0;

    // To every window. The payload is JSON text; invalid JSON is not sent.
    virtual void emit_all(const QString& name, const QByteArray& payload_json) = 0;
    // To the windows of one label (a missing window is not an error).
    virtual void emit_to(const QString& window_label, const QString& name, const QByteArray& payload_json) = 0;

    // Page delivery: a document hears an event when it listened to that name
    // through "plugin:event|listen" and, at emit time, is still the window's
    // committed document and its listen grant still holds (the command check
    // for "plugin:event|listen" is made again). Its handler gets
    // {event, id, payload}.
};

}  // namespace framework
