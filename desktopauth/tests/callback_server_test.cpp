// The callback wait against real loopback clients: raw sockets for exact
// bytes and hostile clients, curl for a real HTTP client.
#include "desktopauth/callback_reply.h"
#include "desktopauth/callback_request.h"
#include "desktopauth/callback_server.h"
#include "testing/loopback_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace desktopauth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The callback wait running on a thread of its own, as a sign-in attempt runs it.
class RunningWait {
public:
    RunningWait(std::string expected_state, WaitSettings settings = {});
    // Waits on a listener the test made, which may already hold connections.
    RunningWait(Listener listener, std::string expected_state, WaitSettings settings = {});
    // Cancels and then waits, so a test that leaves early or never asks for the outcome does not
    // leave a thread using a destroyed object.
    ~RunningWait();

    std::uint16_t port() const { return port_; }
    void cancel() { cancelled_ = true; }
    // Must not be called after outcome(), which uses up the future.
    bool finished(std::chrono::milliseconds within);
    // The outcome; fails the test when the wait has not ended in time.
    Result<std::string> outcome(std::chrono::milliseconds within = std::chrono::seconds(30));

private:
    // Read by the waiting thread through a reference while the test writes it, hence atomic. It
    // also makes the object impossible to copy or move, which the `this` captured by the thread
    // relies on.
    std::atomic<bool> cancelled_{false};
    // Kept as a copy, because the listener itself moves to the waiting thread; it stays readable
    // after the wait has closed the port.
    std::uint16_t port_ = 0;
    std::future<Result<std::string>> result_;
};

RunningWait::RunningWait(std::string expected_state, WaitSettings settings)
    : RunningWait(
          [] {
              Result<Listener> listener = listen_for_browser();
              // A constructor cannot use the ASSERT macros, which return from the function, so a
              // failure to listen is thrown.
              if (!listener) throw std::runtime_error(listener.error());
              return std::move(listener).value();
          }(),
          std::move(expected_state), settings) {}

RunningWait::RunningWait(Listener listener, std::string expected_state, WaitSettings settings)
    : port_(listener.port()) {
    // The launch policy matters: a deferred task would not start until get(), and no client would
    // be served before that. The lambda is mutable because it moves the listener out of its own
    // capture.
    result_ = std::async(std::launch::async,
                         [this, state = std::move(expected_state), settings, listener = std::move(listener)]() mutable {
                             return wait_for_callback(std::move(listener), state, cancelled_, settings);
                         });
}

RunningWait::~RunningWait() {
    cancelled_ = true;
    // The future is no longer valid once outcome() has taken the result, and waiting on it then
    // would be undefined.
    if (result_.valid()) result_.wait();
}

bool RunningWait::finished(std::chrono::milliseconds within) {
    return result_.wait_for(within) == std::future_status::ready;
}

Result<std::string> RunningWait::outcome(std::chrono::milliseconds within) {
    if (!finished(within)) {
        ADD_FAILURE() << "the callback wait did not end in time";
        // Without the cancel, get() below could block until the wait's own deadline.
        cancelled_ = true;
    }
    return result_.get();
}

// As long as a real state, 32 characters of the URL-safe alphabet.
const std::string STATE = "Q2xhaW1lZC1zdGF0ZS0wMTIzNDU2Nzg5";
const std::string GOOD_QUERY = "state=" + STATE + "&code=the-Code_42";

// Sends a request and returns everything the server answers before closing.
std::string exchange(std::uint16_t port, std::string_view request, bool finish_sending = false) {
    // An empty string means the server closed without replying, while "<no close>" means it did
    // not close within 20 seconds; the tests depend on telling these apart.
    LoopbackClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    // Ending the stream is what completes a request line that has no line end.
    if (finish_sending) client.finish_sending();
    return client.receive_until_closed(20s).value_or("<no close>");
}

std::string status_line(const std::string& reply) {
    // Without a line end find() gives npos and the whole text is returned, so "<no close>" shows
    // up unchanged in a failed comparison.
    return reply.substr(0, reply.find("\r\n"));
}

TEST(CallbackServer, CallbacksEndTheWaitWithTheirReply) {
    struct Case {
        const char* name;
        std::string request;
        bool finish_sending;
        std::string reply;
        bool accepted;
        std::string result;  // the code, or the message
    };
    const std::string state_message = state_rejected_message();
    const std::string code_message = code_rejected_message();
    // The wrong state drops the first character and appends an "x", so it is still 32 characters
    // long and has to fail on content, not on length.
    const Case cases[] = {
        {"right state", callback_request(GOOD_QUERY), false, reply_bytes(ReplyStatus::Success), true, "the-Code_42"},
        {"wrong state", callback_request("state=" + STATE.substr(1) + "x&code=c"), false,
         reply_bytes(ReplyStatus::Rejected, state_message), false, state_message},
        {"no state", callback_request("code=c"), false, reply_bytes(ReplyStatus::Rejected, state_message), false,
         state_message},
        {"bare callback", callback_request(""), false, reply_bytes(ReplyStatus::Rejected, state_message), false,
         state_message},
        {"no code", callback_request("state=" + STATE), false, reply_bytes(ReplyStatus::Rejected, code_message), false,
         code_message},
        {"percent in code", callback_request("state=" + STATE + "&code=a%41"), false,
         reply_bytes(ReplyStatus::Rejected, code_message), false, code_message},
        {"no version, CR LF", "GET /callback?" + GOOD_QUERY + "\r\n", false,
         reply_bytes(ReplyStatus::Rejected, code_message), false, code_message},
        {"no version, end of stream", "GET /callback?" + GOOD_QUERY, true, reply_bytes(ReplyStatus::Success), true,
         "the-Code_42"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case needs a wait of its own, since a callback ends it whether it is accepted or
        // rejected.
        RunningWait wait(STATE);
        EXPECT_EQ(exchange(wait.port(), test.request, test.finish_sending), test.reply);
        const Result<std::string> outcome = wait.outcome();
        EXPECT_EQ(outcome.ok(), test.accepted);
        // Choosing by the outcome's own state, not by the expected one, keeps the access valid
        // when the two disagree; the line above has reported that already.
        EXPECT_EQ(outcome.ok() ? outcome.value() : outcome.error(), test.result);
        // Checked after the outcome, when the wait has returned and must have given up its
        // listener.
        EXPECT_TRUE(::port_refuses(wait.port()));
    }
}

TEST(CallbackServer, OtherRequestsGetNotFoundAndTheWaitGoesOn) {
    RunningWait wait(STATE);
    const std::string not_found = reply_bytes(ReplyStatus::NotFound);
    const std::string requests[] = {
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /callback?" + GOOD_QUERY + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        "get /callback?" + GOOD_QUERY + " HTTP/1.1\r\n\r\n",
        "GET /Callback?" + GOOD_QUERY + " HTTP/1.1\r\n\r\n",
        "GET /callback HTTP/1.1\r\n\r\n",
    };
    for (const std::string& request : requests) EXPECT_EQ(exchange(wait.port(), request), not_found) << request;
    // A client that connects and goes away at once: its 404 cannot be
    // written, and neither that nor a reset harms the wait.
    LoopbackClient(wait.port()).close();
    LoopbackClient(wait.port()).reset();
    // This one goes away in the middle of the request line, so the server has already read part of
    // it.
    LoopbackClient resetting(wait.port());
    resetting.send("GET /callback?state=");
    resetting.reset();
    // A line that is not UTF-8 gets no reply at all.
    EXPECT_EQ(exchange(wait.port(), "GET /callback?state=\xff HTTP/1.1\r\n\r\n"), "");

    // Polls without waiting: none of the clients above may have ended the wait, and the good
    // callback below must still get through.
    EXPECT_FALSE(wait.finished(0ms));
    EXPECT_EQ(status_line(exchange(wait.port(), callback_request(GOOD_QUERY))), "HTTP/1.1 200 OK");
    const Result<std::string> outcome = wait.outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), "the-Code_42");
}

TEST(CallbackServer, PeerThatIsGoneBeforeItsReplyDoesNotKillTheProcess) {
    // Whole requests whose senders reset before the wait even starts: what
    // arrived is still judged, the failed reply is ignored (and raises no
    // SIGPIPE), and the first callback's outcome stands.
    Result<Listener> listener = listen_for_browser();
    ASSERT_TRUE(listener.ok());
    // Read before the listener is moved into the wait further down.
    const std::uint16_t port = listener.value().port();
    for (const std::string& request :
         {std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"), callback_request(GOOD_QUERY)}) {
        LoopbackClient gone(port);
        gone.send(request);
        gone.reset();
    }
    // Starts only now, so both connections were queued on the listening socket by the kernel. The
    // favicon request comes first, so its failed 404 must not stop the callback behind it from
    // being judged.
    RunningWait wait(std::move(listener).value(), STATE);
    const Result<std::string> outcome = wait.outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), "the-Code_42");
}

#ifdef DESKTOPAUTH_CURL
// Runs curl and returns what it printed (headers included).
std::string run_curl(const std::string& url) {
    // The -i option prints the headers too, so callers can compare whole replies. --noproxy keeps
    // proxy settings of the environment out, and the single quotes stop the shell from treating
    // the "&" in the query as an operator.
    const std::string command =
        std::string(DESKTOPAUTH_CURL) + " -sS -i --http1.1 --noproxy '*' --max-time 20 '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<curl did not start>";
    std::string output;
    char chunk[4096];
    while (const std::size_t got = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    const int status = pclose(pipe);
    // Appended to the output, so that a failed run cannot equal an expected reply.
    if (status != 0) output += "<curl exit " + std::to_string(status) + ">";
    return output;
}

TEST(CallbackServer, CurlSeesTheExactPagesAndDeliversTheCode) {
    RunningWait wait(STATE);
    const std::string base = "http://127.0.0.1:" + std::to_string(wait.port());
    EXPECT_EQ(run_curl(base + "/favicon.ico"), reply_bytes(ReplyStatus::NotFound));
    EXPECT_EQ(run_curl(base + "/callback?" + GOOD_QUERY), reply_bytes(ReplyStatus::Success));
    const Result<std::string> outcome = wait.outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), "the-Code_42");

    // A second wait is needed because the callback above ended the first. Here the right state is
    // followed by another one, and the last one counts.
    RunningWait rejecting(STATE);
    const std::string rejecting_base = "http://127.0.0.1:" + std::to_string(rejecting.port());
    EXPECT_EQ(run_curl(rejecting_base + "/callback?state=" + STATE + "&state=other&code=c"),
              reply_bytes(ReplyStatus::Rejected, state_rejected_message()));
    EXPECT_EQ(rejecting.outcome().error(), state_rejected_message());
}
#endif

TEST(CallbackServer, IdleAndSilentConnectionsDoNotDelayTheCallback) {
    // With the program's own limits: a browser's pre-connection and a crowd of
    // idle local clients, more than are served at once.
    RunningWait wait(STATE);
    std::vector<LoopbackClient> idle;
    for (int index = 0; index < 100; ++index) {
        idle.emplace_back(wait.port());
        ASSERT_TRUE(idle.back().connected());
    }
    // The clock starts once all 100 idle clients are connected, so the limit below measures the
    // callback alone.
    const auto started = Clock::now();
    EXPECT_EQ(status_line(exchange(wait.port(), callback_request(GOOD_QUERY))), "HTTP/1.1 200 OK");
    ASSERT_TRUE(wait.outcome().ok());
    // A server that took them one at a time would wait 5 s on each.
    EXPECT_LT(Clock::now() - started, 4s);
    // The others are closed without a reply.
    for (LoopbackClient& client : idle)
        EXPECT_EQ(client.receive_until_closed(10s), std::optional<std::string>("")) << client.socket();
}

TEST(CallbackServer, SilentConnectionIsClosedAfterTheReceiveTimeout) {
    WaitSettings settings;
    // Only this limit is shortened; the deadline and the connection budget keep their defaults, so
    // the close seen below comes from the receive time-out.
    settings.receive_timeout = 300ms;
    RunningWait wait(STATE, settings);
    LoopbackClient silent(wait.port());
    const auto started = Clock::now();
    EXPECT_EQ(silent.receive_until_closed(20s), std::optional<std::string>(""));
    // Allows 50 ms less than the time-out, because the clock starts after the client connected and
    // the server may have begun counting earlier.
    EXPECT_GE(Clock::now() - started, 250ms);
    EXPECT_FALSE(wait.finished(0ms));
    EXPECT_EQ(status_line(exchange(wait.port(), callback_request(GOOD_QUERY))), "HTTP/1.1 200 OK");
    EXPECT_TRUE(wait.outcome().ok());
}

// Sends the request one byte every 100 ms, each well inside the receive
// time-out, until told to stop or the server goes away.
std::thread drip_feed(LoopbackClient& client, const std::string& request, const std::atomic<bool>& stop) {
    return std::thread([&client, request, &stop] {
        for (const char byte : request) {
            if (stop || !client.send(std::string_view(&byte, 1))) return;
            std::this_thread::sleep_for(100ms);
        }
    });
}

TEST(CallbackServer, DripFeedingClientRunsOutOfItsBudget) {
    WaitSettings settings;
    settings.connection_budget = 1s;
    const std::string request = callback_request(GOOD_QUERY);
    {
        SCOPED_TRACE("the real callback is served while a drip goes on");
        RunningWait wait(STATE, settings);
        LoopbackClient drip(wait.port());
        std::atomic<bool> stop{false};
        std::thread dripping = drip_feed(drip, request, stop);
        // Lets a few bytes of the drip arrive first, so the real callback meets a connection that
        // is in progress and within its 1 s budget.
        std::this_thread::sleep_for(200ms);
        // EXPECT, not ASSERT: leaving the block here would destroy a thread that was not joined,
        // which terminates the process.
        EXPECT_EQ(status_line(exchange(wait.port(), request)), "HTTP/1.1 200 OK");
        EXPECT_TRUE(wait.outcome(5s).ok());
        stop = true;
        dripping.join();
    }
    {
        // Sent in full, the drip would be a valid callback after 10 s.
        SCOPED_TRACE("on its own, the drip is cut off after its budget, without a reply");
        RunningWait wait(STATE, settings);
        LoopbackClient drip(wait.port());
        std::atomic<bool> stop{false};
        const auto started = Clock::now();
        std::thread dripping = drip_feed(drip, request, stop);
        // Read here while the other thread is still sending, so the moment of the close can be
        // timed.
        const std::optional<std::string> reply = drip.receive_until_closed(20s);
        const auto took = Clock::now() - started;
        stop = true;
        dripping.join();
        EXPECT_EQ(reply, std::optional<std::string>(""));
        EXPECT_GE(took, 900ms);
        // Well under the roughly 10 s the full drip takes, so passing means it was cut off and not
        // merely finished.
        EXPECT_LT(took, 8s);
        EXPECT_FALSE(wait.finished(0ms));
    }
}

TEST(CallbackServer, OverlongLineGetsNoReply) {
    RunningWait wait(STATE);
    {
        // A megabyte with no line end, sent while the server is reading.
        LoopbackClient flood(wait.port());
        // Sent from another thread, because a blocking send of 1,048,576 bytes could stall once
        // the server stops reading, and this thread has to watch for the close.
        std::thread sending([&] { flood.send(std::string(1 << 20, 'A')); });
        EXPECT_EQ(flood.receive_until_closed(20s), std::optional<std::string>(""));
        sending.join();
    }
    // The limit is 8192 bytes, line end included.
    const std::string at_limit = "GET /" + std::string(8192 - 7, 'a') + "\r\n";
    ASSERT_EQ(at_limit.size(), 8192u);
    EXPECT_EQ(exchange(wait.port(), at_limit), reply_bytes(ReplyStatus::NotFound));
    const std::string over_limit = "GET /" + std::string(8192 - 6, 'a') + "\r\n";
    EXPECT_EQ(exchange(wait.port(), over_limit), "");
    // The padding pushes a valid state and code past the limit, so they must not be accepted and
    // the wait must go on.
    const std::string long_callback =
        "GET /callback?pad=" + std::string(9000, 'x') + "&" + GOOD_QUERY + " HTTP/1.1\r\n";
    EXPECT_EQ(exchange(wait.port(), long_callback), "");

    EXPECT_FALSE(wait.finished(0ms));
    EXPECT_EQ(status_line(exchange(wait.port(), callback_request(GOOD_QUERY))), "HTTP/1.1 200 OK");
    EXPECT_TRUE(wait.outcome().ok());
}

TEST(CallbackServer, CancelEndsTheWaitSilentlyAndClosesThePort) {
    for (const bool while_serving : {false, true}) {
        SCOPED_TRACE(while_serving ? "while a client is half-way" : "while idle");
        RunningWait wait(STATE);
        LoopbackClient half_way(wait.port());
        if (while_serving)
            half_way.send("GET /callback?state=");
        else
            half_way.close();
        // Gives the waiting thread time to take the connection, so the cancel arrives in the
        // intended situation.
        std::this_thread::sleep_for(200ms);
        const auto cancelled_at = Clock::now();
        wait.cancel();
        const Result<std::string> outcome = wait.outcome();
        EXPECT_LT(Clock::now() - cancelled_at, 2s);
        EXPECT_TRUE(is_cancelled(outcome));
        EXPECT_TRUE(::port_refuses(wait.port()));
        if (while_serving) {
            // The unfinished client is closed without a single byte of reply.
            EXPECT_EQ(half_way.receive_until_closed(5s), std::optional<std::string>(""));
        }
    }
}

TEST(CallbackServer, DeadlineEndsTheWaitWhateverElseArrives) {
    WaitSettings settings;
    settings.deadline = 1s;
    RunningWait wait(STATE, settings);
    const auto started = Clock::now();
    LoopbackClient idle(wait.port());
    LoopbackClient drip(wait.port());
    drip.send("GET /callback?state=");
    // Requests that are not callbacks do not move the deadline.
    while (!wait.finished(100ms)) {
        // Keeps a wait that ignores its deadline from looping here forever; outcome() then reports
        // the failure.
        if (Clock::now() - started > 20s) break;
        LoopbackClient client(wait.port());
        // The wait may close its port between the check above and this connection, which is a
        // normal way for the loop to end.
        if (!client.connected()) break;
        client.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
        client.receive_until_closed(5s);
    }
    const Result<std::string> outcome = wait.outcome();
    EXPECT_EQ(outcome.error(), "Signing in took too long. Press Sign in to try again.");
    EXPECT_GE(Clock::now() - started, 1s);
    EXPECT_LT(Clock::now() - started, 6s);
    EXPECT_TRUE(::port_refuses(wait.port()));
}

TEST(CallbackServer, ClosedListenerCannotBeWaitedOn) {
    const std::atomic<bool> cancelled{false};
    // A default-made listener holds no socket, so the call has to return an error by itself;
    // nothing here would cancel it.
    const Result<std::string> outcome = wait_for_callback(Listener(), STATE, cancelled);
    EXPECT_EQ(outcome.error(), "The app could not wait for the browser.");
}

// A program started while connections are being served (such as the one
// that opens the browser) inherits none of the wait's sockets.
TEST(CallbackServer, ConnectionsAreNotInherited) {
    RunningWait wait(STATE);
    std::vector<LoopbackClient> clients;
    for (int index = 0; index < 3; ++index) clients.emplace_back(wait.port());
    clients.front().send("GET /callback?state=");
    // Time for the connections to be accepted, so the server's side of them exists when the child
    // program starts.
    std::this_thread::sleep_for(300ms);
    // /proc/self is the find process itself, so it lists the sockets that came through the exec.
    // The clients live in the test process as well, so theirs would show up too if they were
    // inheritable.
    FILE* listing = popen("find /proc/self/fd -lname 'socket:*'", "r");
    ASSERT_NE(listing, nullptr);
    std::string inherited;
    char chunk[512];
    while (const std::size_t got = fread(chunk, 1, sizeof chunk, listing)) inherited.append(chunk, got);
    // Makes sure the empty list comes from a search that worked.
    EXPECT_EQ(pclose(listing), 0);
    EXPECT_EQ(inherited, "");
    // The wait was still running, so its sockets were open during the listing.
    EXPECT_FALSE(wait.finished(0ms));
}

// Runs a wait in a child process whose descriptor limit leaves `spare`
// descriptors free, so the low limit stays there. Gives the child's exit
// status (0 when the wait ended with `expected`) and its processor time.
struct ChildWait {
    // Stays -1 when listening or forking failed, so tests check that it is positive before going
    // on.
    pid_t child = -1;
    std::uint16_t port = 0;

    ChildWait(int spare, const WaitSettings& settings, const std::string& expected) {
        Result<Listener> opened = listen_for_browser();
        if (!opened) return;
        Listener listener = std::move(opened).value();
        port = listener.port();
        child = fork();
        // The parent's copy of the listener closes as it returns here, leaving the child as the
        // only holder of the port.
        if (child != 0) return;
        int highest = 0;
        for (int descriptor = 0; descriptor < 4096; ++descriptor)
            if (fcntl(descriptor, F_GETFD) != -1) highest = descriptor;
        // The limit counts descriptor numbers: fill the gaps below it.
        const int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int descriptor = 0; descriptor < highest; ++descriptor)
            if (fcntl(descriptor, F_GETFD) == -1) dup2(filler, descriptor);
        highest = std::max(highest, filler);
        // The limit is one above the highest number allowed: with 9 as the highest in use and 4 to
        // spare it is 14, leaving 10 to 13 free.
        const rlimit limit{static_cast<rlim_t>(highest + 1 + spare), static_cast<rlim_t>(highest + 1 + spare)};
        setrlimit(RLIMIT_NOFILE, &limit);
        const std::atomic<bool> cancelled{false};
        const Result<std::string> outcome = wait_for_callback(std::move(listener), STATE, cancelled, settings);
        const std::string result = outcome.ok() ? outcome.value() : outcome.error();
        if (result != expected) fprintf(stderr, "the wait in the child ended with: %s\n", result.c_str());
        // Ends the child at once, without destructors or exit handlers, so it never returns into
        // the test runner.
        _exit(result == expected ? 0 : 1);
    }

    // The exit status and the processor seconds the child used.
    std::pair<int, double> finish() {
        int status = 0;
        rusage usage{};
        // Reaps the child and gets its own processor time in one call, unaffected by what the test
        // process uses.
        if (wait4(child, &status, 0, &usage) != child) return {-1, 0};
        const double busy = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // 128 stands for a child that did not exit normally, apart from the 0 and 1 it returns
        // itself.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, busy};
    }
};

TEST(CallbackServer, RunningOutOfDescriptorsNeitherSpinsNorFails) {
    // With all limits at 60 s no idle client times out during the test, so a free descriptor can
    // only come from the server closing a connection.
    WaitSettings patient;
    patient.deadline = 60s;
    patient.receive_timeout = 60s;
    patient.connection_budget = 60s;
    {
        SCOPED_TRACE("a few descriptors free: the oldest idle connection makes room");
        ChildWait wait(4, patient, "the-Code_42");
        ASSERT_GT(wait.child, 0);
        std::vector<LoopbackClient> idle;
        // 20 connections against 4 free descriptors: most must queue in the kernel or push out
        // others.
        for (int index = 0; index < 20; ++index) idle.emplace_back(wait.port);
        std::this_thread::sleep_for(500ms);
        LoopbackClient callback(wait.port);
        callback.send(callback_request(GOOD_QUERY));
        const std::optional<std::string> reply = callback.receive_until_closed(20s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(status_line(*reply), "HTTP/1.1 200 OK");
        const auto [status, busy] = wait.finish();
        EXPECT_EQ(status, 0);
        // Little processor time shows that the wait slept when it could not accept, instead of
        // retrying in a tight loop.
        EXPECT_LT(busy, 0.5);
    }
    {
        SCOPED_TRACE("no descriptor free: accepting pauses until the deadline");
        WaitSettings short_deadline = patient;
        short_deadline.deadline = 1500ms;
        ChildWait wait(0, short_deadline, DEADLINE_MESSAGE);
        ASSERT_GT(wait.child, 0);
        // The kernel completes this connection although the child cannot accept it, so the
        // listening socket stays ready until the deadline. A loop that kept polling it would burn
        // close to 1.5 s, three times the limit below.
        LoopbackClient waiting(wait.port);
        waiting.send(callback_request(GOOD_QUERY));
        const auto [status, busy] = wait.finish();
        EXPECT_EQ(status, 0);
        EXPECT_LT(busy, 0.5);
    }
}

}  // namespace
}  // namespace desktopauth
