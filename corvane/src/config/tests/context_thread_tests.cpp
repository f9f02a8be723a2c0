/*
 * Checks the helper that runs a task on a separate thread with a large stack and turns failures
 * into a message and an exit code. The tests write to local variables from the task and read them
 * after the call, which works because the call returns when the task has ended.
 */
#include "config/context_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <stdexcept>

namespace {

TEST(ContextThread, RunsTheTaskOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    // Linux limits thread names to 16 bytes including the terminating null.
    char name[16] = {};
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    const auto ran = config::run_on_context_thread([&] {
        other_thread = pthread_equal(pthread_self(), caller) == 0;
        pthread_attr_t attributes;
        // A failed assertion here leaves the task, not the test; stack_size then stays 0 and fails
        // the size check below.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_TRUE(ran.ok());
    EXPECT_TRUE(other_thread);
    // At least, not exactly, since the system may round the stack size up.
    EXPECT_GE(stack_size, std::size_t{8} * 1024 * 1024);
    EXPECT_STREQ(name, "context");
}

TEST(ContextThread, AnEscapingExceptionIsAFailureWithExitCode101) {
    const auto ran = config::run_on_context_thread([] { throw std::runtime_error("the version is broken"); });
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().exit_code, 101);
    EXPECT_EQ(ran.error().message,
              QStringLiteral("Zorvik Mail could not create the generated application context: the version is broken"));

    // A thrown int has no message to quote, but it must still become a failure and not end the
    // process.
    const auto unknown = config::run_on_context_thread([] { throw 7; });
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().exit_code, 101);
}

TEST(ContextThread, AThreadThatCannotBeMadeIsAFailureWithExitCode101) {
    bool ran = false;
    // Half the address range can't be reserved as a stack, so thread creation fails and the task
    // must not run.
    const auto made = config::run_on_context_thread([&] { ran = true; }, SIZE_MAX / 2);
    ASSERT_FALSE(made.ok());
    EXPECT_FALSE(ran);
    const config::StartupFailure failure = made.error();
    EXPECT_EQ(failure.exit_code, 101);
    EXPECT_TRUE(failure.message.startsWith(QStringLiteral("unable to create thread with 8MiB stack: ")))
        << failure.message.toStdString();
    EXPECT_GT(failure.message.size(), QStringLiteral("unable to create thread with 8MiB stack: ").size());
}

TEST(ContextThread, FailedApplicationStartIsNotSuccess) {
    EXPECT_EQ(config::could_not_start_text(QStringLiteral("no display")),
              QStringLiteral("Zorvik Mail could not start: no display"));
    EXPECT_NE(config::application_failure_exit_code, 0);
}

}  // namespace
