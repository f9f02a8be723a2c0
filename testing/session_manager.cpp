/*
 * Plays an X session manager inside the test's event loop. The constructor sets up the protocol
 * library, opens the listening sockets and writes the authority file; socket notifiers then lead
 * to accept() for a new connection and to read() for its messages. read() lets libICE process
 * them, which calls back into Callbacks, where client state changes and events are noted. A logout
 * is steered by three flags of the manager and a saving flag per client, which
 * die_once_all_saved() weighs.
 */
#include "testing/session_manager.h"

#include "testing/waiting.h"

#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int cookie_length = 16;
const char cookie_name[] = "MIT-MAGIC-COOKIE-1";

// No host is let in without the cookie.
Bool refuse_by_host(char*) {
    return False;
}

// The protocol library's default ends the process on a broken connection;
// here the connection is closed where its reading fails.
void keep_going_on_input_output_error(IceConn) {}

// The header holds the array as void* and includes no ICE header; the type comes back here.
IceListenObj* listen_objects_of(void* objects) {
    return static_cast<IceListenObj*>(objects);
}

}  // namespace

// One ICE connection, with its notifier.
struct TestSessionManager::Connection {
    // Not closed by this struct: whoever drops a connection has to see that libICE has closed it.
    IceConn ice = nullptr;
    QSocketNotifier* notifier = nullptr;
};

// One client of the session management protocol.
struct TestSessionManager::Client {
    SmsConn connection = nullptr;
    // Set once the registration was answered; clients without it are not counted and get no logout
    // messages.
    bool registered = false;
    // True from the logout's request until the client reports its save done, well or badly; while
    // one is true, no client is told to die.
    bool saving = false;
};

// The protocol library's callbacks, each with the manager as its data.
struct TestSessionManager::Callbacks {
    static TestSessionManager& manager(SmPointer data) { return *static_cast<TestSessionManager*>(data); }

    // Null when the connection belongs to no known client, so callers check the result.
    static Client* client(TestSessionManager& manager, SmsConn connection) {
        for (const auto& client : manager.clients_) {
            if (client->connection == connection) return client.get();
        }
        return nullptr;
    }

    // Runs when a client opens the session protocol, before it registers. The entry made here is
    // what the later callbacks find by its connection.
    static Status new_client(SmsConn connection, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks,
                             char** /*failure*/) {
        TestSessionManager& self = manager(data);
        auto client = std::make_unique<Client>();
        client->connection = connection;
        self.clients_.push_back(std::move(client));
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
                SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
                SmsGetPropertiesProcMask;
        // The library uses only the callbacks named in the mask, so a callback added here needs
        // its bit there too.
        callbacks->register_client = {register_client, data};
        callbacks->interact_request = {interact_request, data};
        callbacks->interact_done = {interact_done, data};
        callbacks->save_yourself_request = {save_yourself_request, data};
        callbacks->save_yourself_phase2_request = {save_yourself_phase2_request, data};
        callbacks->save_yourself_done = {save_yourself_done, data};
        callbacks->close_connection = {close_connection, data};
        callbacks->set_properties = {set_properties, data};
        callbacks->delete_properties = {delete_properties, data};
        callbacks->get_properties = {get_properties, data};
        return 1;
    }

    static Status register_client(SmsConn connection, SmPointer data, char* previous_id) {
        TestSessionManager& self = manager(data);
        // An id from an earlier session is not looked at: each registration gets a fresh one. The
        // string is the callback's to free, and may be null.
        std::free(previous_id);
        char* id = SmsGenerateClientID(connection);
        if (id == nullptr) return 0;
        const Status replied = SmsRegisterClientReply(connection, id);
        std::free(id);
        if (Client* found = client(self, connection)) found->registered = replied != 0;
        self.note(QStringLiteral("registered"));
        return replied;
    }

    static void interact_request(SmsConn connection, SmPointer data, int) {
        TestSessionManager& self = manager(data);
        self.note(QStringLiteral("interact request"));
        // A person at the desktop would see what the client shows.
        SmsInteract(connection);
        self.note(QStringLiteral("interact"));
    }

    static void interact_done(SmsConn, SmPointer data, Bool cancel_shutdown) {
        TestSessionManager& self = manager(data);
        // Without a cancel the client just goes on saving; its "save yourself done" is still to
        // come.
        if (!cancel_shutdown) {
            self.note(QStringLiteral("interact done"));
            return;
        }
        self.note(QStringLiteral("interact done: cancel shutdown"));
        // A cancel outside a logout, or a second one in the same logout, is noted but not passed
        // on.
        if (!self.logging_out_ || self.shutdown_cancelled_) return;
        // Stays set until the next log_out(), so saves that finish after the cancel lead to no
        // "die".
        self.shutdown_cancelled_ = true;
        for (const auto& client : self.clients_) {
            if (client->registered) SmsShutdownCancelled(client->connection);
        }
        self.note(QStringLiteral("shutdown cancelled"));
    }

    // A request for a global save is not acted on; a logout starts only from log_out(). The
    // client's own save does not set its saving flag.
    static void save_yourself_request(SmsConn connection, SmPointer, int, Bool, int, Bool, Bool global) {
        // A client's own checkpoint (not a logout): only that client saves.
        if (!global) SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
    }

    // Granted at once, without waiting for the other clients to finish their first phase.
    static void save_yourself_phase2_request(SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }

    static void save_yourself_done(SmsConn connection, SmPointer data, Bool success) {
        TestSessionManager& self = manager(data);
        self.note(success ? QStringLiteral("save yourself done") : QStringLiteral("save yourself done: failed"));
        // A failed save counts as finished too, otherwise one client could hold up the logout for
        // all.
        if (Client* found = client(self, connection)) found->saving = false;
        self.die_once_all_saved();
    }

    static void close_connection(SmsConn connection, SmPointer data, int count, char** reasons) {
        TestSessionManager& self = manager(data);
        SmFreeReasons(count, reasons);
        // Fetched first, because SmsCleanUp frees the session connection it is read from.
        IceConn ice = SmsGetIceConnection(connection);
        std::erase_if(self.clients_, [connection](const auto& client) { return client->connection == connection; });
        SmsCleanUp(connection);
        self.note(QStringLiteral("closed"));
        // Without negotiation the connection closes at once instead of asking the other side. This
        // runs inside IceProcessMessages, which then reports the connection as closed to read(),
        // and read() drops its entry.
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
        // A client gone while the others saved: they may all be done now.
        self.die_once_all_saved();
    }

    // The properties are handed over to the callback; none are kept, so they are freed one by one
    // and then the array.
    static void set_properties(SmsConn, SmPointer, int count, SmProp** properties) {
        for (int index = 0; index < count; ++index) SmFreeProperty(properties[index]);
        std::free(properties);
    }

    static void delete_properties(SmsConn, SmPointer, int count, char** names) {
        for (int index = 0; index < count; ++index) std::free(names[index]);
        std::free(names);
    }

    // Answers with an empty list, in keeping with set_properties, so that a client waiting for the
    // reply goes on.
    static void get_properties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }
};

// Each failing step sets error_ and returns; the destructor copes with whatever had been set up by
// then.
TestSessionManager::TestSessionManager() {
    // The handler holds for the whole process, and is in place before any connection can break.
    IceSetIOErrorHandler(keep_going_on_input_output_error);
    std::array<char, 256> failure{};
    if (!SmsInitialize("zorvik-tests", "1.0", Callbacks::new_client, this, refuse_by_host,
                       static_cast<int>(failure.size()), failure.data())) {
        error_ = QStringLiteral("The session management protocol could not start: ") + failure.data();
        return;
    }
    IceListenObj* objects = nullptr;
    if (!IceListenForConnections(&listener_count_, &objects, static_cast<int>(failure.size()), failure.data())) {
        error_ = QStringLiteral("The session manager could not listen: ") + failure.data();
        return;
    }
    // Stored before the next steps that can fail, so that the destructor frees the sockets in
    // those cases as well.
    listen_objects_ = objects;
    if (!folder_.isValid()) {
        error_ = QStringLiteral("No folder for the authority file.");
        return;
    }

    // A cookie for each way in, for the connection (ICE) and for the
    // protocol (XSMP), known to this manager and written to the authority
    // file that the client is named.
    authority_file_ = folder_.filePath(QStringLiteral("ICEauthority"));
    FILE* file = std::fopen(authority_file_.toLocal8Bit().constData(), "wb");
    if (file == nullptr) {
        error_ = QStringLiteral("The authority file could not be written.");
        return;
    }
    std::vector<IceAuthDataEntry> entries;
    // The entries only point at these strings, so they are freed after the file is written and the
    // library has its copy. Two listeners give two network ids and four cookies, six strings in
    // all, for four entries.
    std::vector<char*> owned;
    bool written = true;
    for (int index = 0; index < listener_count_; ++index) {
        char* network_id = IceGetListenConnectionString(objects[index]);
        owned.push_back(network_id);
        for (const char* protocol : {"ICE", "XSMP"}) {
            char* cookie = IceGenerateMagicCookie(cookie_length);
            owned.push_back(cookie);
            IceAuthDataEntry entry{};
            entry.protocol_name = const_cast<char*>(protocol);
            entry.network_id = network_id;
            entry.auth_name = const_cast<char*>(cookie_name);
            entry.auth_data_length = cookie_length;
            entry.auth_data = cookie;
            entries.push_back(entry);
            IceAuthFileEntry file_entry{};
            file_entry.protocol_name = entry.protocol_name;
            file_entry.protocol_data_length = 0;
            file_entry.protocol_data = const_cast<char*>("");
            file_entry.network_id = network_id;
            file_entry.auth_name = entry.auth_name;
            file_entry.auth_data_length = cookie_length;
            file_entry.auth_data = cookie;
            // After a first failed write no more is written to the file, but the loop still fills
            // the entries.
            written = written && IceWriteAuthFileEntry(file, &file_entry) != 0;
        }
        // SmsInitialize took the same refusal for the session protocol; the ICE connection beneath
        // it is checked per listening socket and needs its own.
        IceSetHostBasedAuthProc(objects[index], refuse_by_host);
    }
    IceSetPaAuthData(static_cast<int>(entries.size()), entries.data());
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // buffered data that could not be written out.
    written = std::fclose(file) == 0 && written;
    for (char* text : owned) std::free(text);
    if (!written) {
        error_ = QStringLiteral("The authority file could not be written.");
        return;
    }

    // One string naming all the listening sockets, in the form clients expect in SESSION_MANAGER.
    char* addresses = IceComposeNetworkIdList(listener_count_, objects);
    address_ = QString::fromLocal8Bit(addresses);
    std::free(addresses);
    for (int index = 0; index < listener_count_; ++index) {
        auto* notifier = new QSocketNotifier(IceGetListenConnectionNumber(objects[index]), QSocketNotifier::Read, this);
        // The index is captured by value and picks the socket out of the listen objects, whose
        // order does not change.
        connect(notifier, &QSocketNotifier::activated, this, [this, index] { accept(index); });
        listeners_.push_back(notifier);
    }
}

TestSessionManager::~TestSessionManager() {
    // Session connections rest on their ICE connections, so they are cleaned up before those are
    // closed below.
    for (const auto& client : clients_) SmsCleanUp(client->connection);
    clients_.clear();
    for (const auto& connection : connections_) {
        delete connection->notifier;
        IceSetShutdownNegotiation(connection->ice, False);
        IceCloseConnection(connection->ice);
    }
    connections_.clear();
    // Deleted here and not left to QObject, whose destructor would run only after the sockets are
    // closed.
    for (QSocketNotifier* notifier : listeners_) delete notifier;
    if (listen_objects_ != nullptr) IceFreeListenObjs(listener_count_, listen_objects_of(listen_objects_));
}

// Of use only when error() is empty: after a failure the address is empty.
void TestSessionManager::name_in(QProcessEnvironment& environment) const {
    environment.insert(QStringLiteral("SESSION_MANAGER"), address_);
    environment.insert(QStringLiteral("ICEAUTHORITY"), authority_file_);
}

int TestSessionManager::registered_clients() const {
    return static_cast<int>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& client) { return client->registered; }));
}

// Waits for exactly one registered client. The timeout applies to each wait, so 30000 can mean up
// to 60 seconds. A failed save is noted under another text and does not end the second wait.
bool TestSessionManager::log_out_until_saved(int timeout_ms) {
    if (!wait_until([this] { return registered_clients() == 1; }, timeout_ms)) return false;
    log_out(Dying::when_told);
    return wait_until([this] { return events_.contains(QStringLiteral("save yourself done")); }, timeout_ms);
}

void TestSessionManager::log_out(Dying dying) {
    logging_out_ = true;
    // With once_saved the order to die stands from the start and only the saves are awaited; with
    // when_told it comes from tell_to_die().
    told_to_die_ = dying == Dying::once_saved;
    shutdown_cancelled_ = false;
    for (const auto& client : clients_) {
        if (!client->registered) continue;
        client->saving = true;
        SmsSaveYourself(client->connection, SmSaveBoth, True, SmInteractStyleAny, False);
        note(QStringLiteral("save yourself"));
    }
    // With no registered client nothing is saving, so with once_saved the logout ends right here.
    die_once_all_saved();
}

// Has no effect before a logout, since log_out() sets the flag anew.
void TestSessionManager::tell_to_die() {
    told_to_die_ = true;
    die_once_all_saved();
}

// With two clients saving, the first "done" returns at the saving check; the second passes it and
// both are told to die.
void TestSessionManager::die_once_all_saved() {
    if (!logging_out_ || !told_to_die_ || shutdown_cancelled_) return;
    if (std::any_of(clients_.begin(), clients_.end(), [](const auto& client) { return client->saving; })) return;
    // Cleared before the messages go out, so a client closing afterwards does not set off a second
    // round.
    logging_out_ = false;
    for (const auto& client : clients_) {
        if (!client->registered) continue;
        SmsDie(client->connection);
        note(QStringLiteral("die"));
    }
}

void TestSessionManager::accept(int listener) {
    IceAcceptStatus status = IceAcceptSuccess;
    // The connection is accepted but not yet set up; the handshake and its cookie check go on as
    // read() processes messages.
    IceConn ice = IceAcceptConnection(listen_objects_of(listen_objects_)[listener], &status);
    if (ice == nullptr || status != IceAcceptSuccess) return;
    auto connection = std::make_unique<Connection>();
    connection->ice = ice;
    connection->notifier = new QSocketNotifier(IceConnectionNumber(ice), QSocketNotifier::Read, this);
    // The pointer stays valid when the vector grows, as the vector moves only the unique_ptr; it
    // ends with close().
    Connection* raw = connection.get();
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, raw] { read(raw); });
    connections_.push_back(std::move(connection));
}

void TestSessionManager::read(Connection* connection) {
    IceConn ice = connection->ice;
    const IceProcessMessagesStatus status = IceProcessMessages(ice, nullptr, nullptr);
    // On any other status the connection is finished. Only after an I/O error is it still to be
    // closed here; otherwise the library has closed it already and ice must not be used again.
    if (status == IceProcessMessagesSuccess) return;
    if (status == IceProcessMessagesIOError) {
        // The client went without closing: what it left is cleaned up.
        const auto gone = std::remove_if(clients_.begin(), clients_.end(), [ice](const auto& client) {
            return SmsGetIceConnection(client->connection) == ice;
        });
        for (auto client = gone; client != clients_.end(); ++client) {
            SmsCleanUp((*client)->connection);
            note(QStringLiteral("closed"));
        }
        clients_.erase(gone, clients_.end());
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    }
    // Closed either way now: the connection is forgotten.
    close(connection);
    die_once_all_saved();
}

// Forgets the connection but does not close it in libICE. The pointer is dangling on return.
void TestSessionManager::close(Connection* connection) {
    connection->notifier->setEnabled(false);
    // This runs within the notifier's own signal, so it is deleted later; disabling it first keeps
    // it from firing on a closed descriptor.
    connection->notifier->deleteLater();
    std::erase_if(connections_, [connection](const auto& entry) { return entry.get() == connection; });
}
