// Other threads post to the main thread while the event loop ends and the
// application object goes away: nothing runs late, nothing is touched after
// it is gone, and the tasks themselves are released.

#include "framework/core/main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// One application object's life, with threads posting all along.
void one_run_with_posters() {
    int argc = 1;
    char name[] = "main_thread_exit_tests";
    char* argv[] = {name, nullptr};
    auto* application = new QCoreApplication(argc, argv);

    std::atomic<bool> loop_over{false};
    std::atomic<bool> stop{false};
    std::atomic<int> ran_late{0};
    std::atomic<int> ran{0};
    auto token = std::make_shared<int>(0);
    std::vector<std::thread> posters;
    for (int index = 0; index < 4; ++index) {
        posters.emplace_back([&, token] {
            while (!stop) {
                framework::post_to_main_thread([&, token] {
                    ++ran;
                    if (loop_over) ++ran_late;
                });
                framework::run_on_main_thread_and_wait([] {});
            }
        });
    }
    QTimer::singleShot(200, application, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    loop_over = true;
    // The posters go on while the application object is destroyed, and after.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    delete application;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (std::thread& poster : posters) poster.join();

    EXPECT_GT(ran, 0);
    EXPECT_EQ(ran_late, 0);
    // Every task was run or released: only this test holds the token now.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(MainThread, PostingStaysSafeWhileTheLoopEndsAndTheApplicationGoes) {
    for (int round = 0; round < 5; ++round) one_run_with_posters();
}
