/*
 * Checks the pieces a browser sign-in starts from: random tokens, the PKCE verifier with its
 * challenge and state, the sign-in address and the loopback listener. Scripted random sources take
 * the place of the system's, so that exact bytes, short reads and failures can be played through.
 * The later pieces build on the earlier ones: tokens supply the proof, and the proof and a port go
 * into the address. The listener test uses real sockets and reads their settings back from the
 * kernel.
 */
#include "desktopauth/app_identity.h"
#include "desktopauth/listener.h"
#include "desktopauth/pkce.h"
#include "desktopauth/random_token.h"
#include "desktopauth/sign_in_url.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <set>

namespace desktopauth {
namespace {

// Rejects +, / and the = padding of standard Base64, which would need escaping in a query. An
// empty text passes, as the case of zero bytes needs.
bool is_url_safe_base64(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(RandomToken, LengthFollowsByteCountAndUsesUrlSafeAlphabet) {
    // Without padding, n bytes take 8n/6 characters, rounded up: 32 bytes are 256 bits and give 43
    // characters, 24 bytes give exactly 32, and one byte gives 2.
    const std::pair<std::size_t, std::size_t> cases[] = {{32, 43}, {24, 32}, {1, 2}, {2, 3}, {3, 4}, {0, 0}};
    for (const auto& [bytes, characters] : cases) {
        const Result<std::string> token = random_token(bytes);
        ASSERT_TRUE(token.ok()) << token.error();
        EXPECT_EQ(token.value().size(), characters) << bytes << " bytes";
        EXPECT_TRUE(is_url_safe_base64(token.value())) << token.value();
    }
    // A set keeps one copy of equal tokens, so a size of 50 means that no token came twice.
    std::set<std::string> seen;
    for (int round = 0; round < 50; ++round) seen.insert(random_token(32).value());
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomToken, EncodesTheSourceBytes) {
    // 0xfb 0xff: standard Base64 would give "+/8=".
    const RandomSource fixed = [](std::span<unsigned char> buffer) {
        buffer[0] = 0xfb;
        buffer[1] = 0xff;
        return true;
    };
    // The bits 11111011 11111111 split into 111110, 111111 and 1111 filled up with 00, which are
    // 62, 63 and 60: the characters -, _ and 8.
    EXPECT_EQ(random_token(2, fixed).value(), "-_8");
}

TEST(RandomToken, FailingSourceGivesTheMessage) {
    const Result<std::string> token = random_token(32, [](std::span<unsigned char>) { return false; });
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(), "This computer could not make a secure sign in.");
}

// Each step of a scripted random source: bytes written, or an errno.
struct RandomStep {
    // A negative value makes the scripted call fail with the errno beside it; otherwise this many
    // bytes are written and the errno is ignored.
    ssize_t written;
    int error;
};

// Plays scripted answers to the kernel call. Interrupts are tried again and short reads are
// continued, while another errno or a read of zero bytes ends the filling with false.
TEST(RandomToken, KernelCallLoopsOverInterruptsAndShortReads) {
    struct Case {
        const char* name;
        std::vector<RandomStep> steps;
        bool filled;
    };
    const Case cases[] = {
        {"one call", {{16, 0}}, true},
        {"short reads", {{5, 0}, {1, 0}, {10, 0}}, true},
        {"interrupted", {{-1, EINTR}, {-1, EINTR}, {16, 0}}, true},
        {"short then interrupted", {{8, 0}, {-1, EINTR}, {8, 0}}, true},
        {"error", {{4, 0}, {-1, EIO}}, false},
        {"not available", {{-1, ENOSYS}}, false},
        {"no progress", {{0, 0}}, false},
    };
    for (const Case& test : cases) {
        std::deque<RandomStep> steps(test.steps.begin(), test.steps.end());
        std::vector<std::size_t> requested;
        // Starts as zeros, so a byte the filling skipped differs from the 0xab that the script
        // writes.
        unsigned char buffer[16]{};
        const bool filled = fill_from_random_call(buffer, [&](void* data, std::size_t length) -> ssize_t {
            requested.push_back(length);
            if (steps.empty()) return -1;
            const RandomStep step = steps.front();
            steps.pop_front();
            if (step.written < 0) {
                errno = step.error;
                return -1;
            }
            std::memset(data, 0xab, static_cast<std::size_t>(step.written));
            return step.written;
        });
        EXPECT_EQ(filled, test.filled) << test.name;
        // Steps left over would mean that the filling gave up although the script still had
        // answers for it.
        EXPECT_TRUE(steps.empty()) << test.name << ": stopped early";
        if (filled) {
            for (const unsigned char byte : buffer) ASSERT_EQ(byte, 0xab) << test.name;
            // Each call asks only for what is still missing.
            std::size_t missing = sizeof buffer;
            // Replays the script to work out each expected request. For the short reads 5, 1 and
            // 10 the requests must be 16, 11 and 10; an interrupt leaves the amount as it was.
            for (std::size_t index = 0; index < test.steps.size(); ++index) {
                EXPECT_EQ(requested[index], missing) << test.name;
                if (test.steps[index].written > 0) missing -= static_cast<std::size_t>(test.steps[index].written);
            }
        }
    }
}

TEST(Pkce, ChallengeOfTheRfc7636Example) {
    EXPECT_EQ(challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshProofHasItsShapeAndMatchingChallenge) {
    const Result<Pkce> first = Pkce::create();
    const Result<Pkce> second = Pkce::create();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    const Pkce& proof = first.value();
    // 43 characters stand for 32 bytes and 32 characters for 24 bytes. The challenge has 43
    // because a SHA-256 digest is 32 bytes long too.
    EXPECT_EQ(proof.verifier.size(), 43u);
    EXPECT_EQ(proof.challenge.size(), 43u);
    EXPECT_EQ(proof.state.size(), 32u);
    for (const std::string* text : {&proof.verifier, &proof.challenge, &proof.state})
        EXPECT_TRUE(is_url_safe_base64(*text)) << *text;
    EXPECT_EQ(proof.challenge, challenge_for(proof.verifier));
    EXPECT_NE(proof.verifier, second.value().verifier);
    EXPECT_NE(proof.state, second.value().state);
}

// The first request for bytes succeeds and the second fails. The count of two shows that the
// failure is not tried again, and the result holds the message in place of a half-made proof.
TEST(Pkce, SourceFailingAtTheStateStepGivesOnlyTheMessage) {
    int calls = 0;
    const Result<Pkce> proof = Pkce::create([&](std::span<unsigned char> buffer) {
        ++calls;
        if (calls == 2) return false;
        std::fill(buffer.begin(), buffer.end(), 1);
        return true;
    });
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(proof.ok());
    EXPECT_EQ(proof.error(), "This computer could not make a secure sign in.");
}

// The whole address is compared, so the verifier cannot slip into it unnoticed: the challenge and
// the state travel, and the verifier stays behind.
TEST(SignInUrl, IsTheOriginAndTheFixedQuery) {
    Pkce proof;
    proof.verifier = "never-in-the-address";
    proof.challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    proof.state = "S_tate-0123456789abcdefghijklmno";
    EXPECT_EQ(sign_in_url("https://mail.example.com:8443", 49152, proof),
              "https://mail.example.com:8443/auth/desktop?app=mail&port=49152&state=S_tate-0123456789abcdefghijklmno"
              "&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The origin goes in as it is given, even the text null, and the port without padding.
    // Searching backwards from position 0 makes this a test of the beginning alone.
    EXPECT_EQ(sign_in_url("null", 7, proof).rfind("null/auth/desktop?app=mail&port=7&state=", 0), 0u);
    EXPECT_EQ(APP_NAME, "Zorvik Mail");
}

TEST(Listener, ListensOnLoopbackAtTheBoundPortAndIsNotInherited) {
    Result<Listener> opened = listen_for_browser();
    ASSERT_TRUE(opened.ok()) << opened.error();
    Listener listener = std::move(opened).value();
    ASSERT_TRUE(listener.is_open());
    EXPECT_NE(listener.port(), 0);

    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener.socket(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    // The kernel holds the port in network byte order, while port() gives it in the order of the
    // host.
    EXPECT_EQ(ntohs(address.sin_port), listener.port());

    EXPECT_TRUE(fcntl(listener.socket(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(listener.socket(), F_GETFL) & O_NONBLOCK);
    int accepting = 0;
    socklen_t accepting_length = sizeof accepting;
    ASSERT_EQ(getsockopt(listener.socket(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &accepting_length), 0);
    EXPECT_EQ(accepting, 1);

    // Two attempts never share a port; a closed listener frees its socket.
    Result<Listener> other = listen_for_browser();
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value().port(), listener.port());
    // The number is noted before closing. Nothing opens a descriptor between the close and the
    // last check, so the number cannot have been handed out again and fcntl has to fail.
    const int socket = listener.socket();
    listener.close();
    EXPECT_FALSE(listener.is_open());
    EXPECT_EQ(fcntl(socket, F_GETFD), -1);
}

}  // namespace
}  // namespace desktopauth
