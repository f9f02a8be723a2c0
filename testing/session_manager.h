#pragma once

// A small X session manager for tests, speaking the X session management
// protocol through libSM and libICE as a desktop's session manager does. A
// program started with its environment registers with it; a logout then asks
// every client to save itself for a shutdown, answers requests to interact,
// and tells the clients to die once each has saved itself. What the clients
// said and what the manager sent is recorded, in order.
//
// One manager at a time in a test process (the protocol's library keeps its
// state per process). It runs on the thread that made it, with the event loop.

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QSocketNotifier;

class TestSessionManager : public QObject {
public:
    // Listens for clients. The connection is authenticated with a magic cookie
    // that only the authority file of this manager holds.
    TestSessionManager();
    ~TestSessionManager() override;

    TestSessionManager(const TestSessionManager&) = delete;
    TestSessionManager& operator=(const TestSessionManager&) = delete;

    // Empty when listening worked; otherwise what failed.
    const QString& error() const { return error_; }

    // Names this manager to a program (SESSION_MANAGER, ICEAUTHORITY).
    void name_in(QProcessEnvironment& environment) const;

    // Clients that have registered and not closed their connection.
    int registered_clients() const;

    // When the clients are told to die in a logout.
    enum class Dying {
        once_saved,  // as soon as every client has saved itself
        when_told,   // at tell_to_die(), so that a test sees the clients in between
    };

    // Logs out: every registered client is asked to save itself for a
    // shutdown, with any interaction allowed and not fast. A client that asks
    // to interact is let; one that cancels the shutdown is told it is
    // cancelled, and no client is told to die. Once every client has saved
    // itself, each is told to die.
    void log_out(Dying dying = Dying::once_saved);
    // Once a client has registered, logs out with Dying::when_told and waits,
    // with the event loop turning, until it has saved itself; false when
    // either did not happen within `timeout_ms` each (events() tells).
    bool log_out_until_saved(int timeout_ms = 30000);
    // Tells the clients of a logout with Dying::when_told to die, once every
    // one has saved itself (at once when they have).
    void tell_to_die();

    // What happened, in order: "registered", "save yourself", "interact
    // request", "interact", "interact done", "interact done: cancel
    // shutdown", "save yourself done", "save yourself done: failed",
    // "shutdown cancelled", "die", "closed".
    const QStringList& events() const { return events_; }

private:
    struct Client;
    struct Connection;
    struct Callbacks;

    void accept(int listener);
    void read(Connection* connection);
    void close(Connection* connection);
    void die_once_all_saved();
    void note(const QString& what) { events_ << what; }

    QTemporaryDir folder_;
    QString address_;
    QString authority_file_;
    QString error_;
    int listener_count_ = 0;
    void* listen_objects_ = nullptr;
    std::vector<QSocketNotifier*> listeners_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Client>> clients_;
    bool logging_out_ = false;
    bool told_to_die_ = false;
    bool shutdown_cancelled_ = false;
    QStringList events_;
};
