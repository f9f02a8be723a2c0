#pragma once
// Running work on the main thread, which owns every window and web view.

#include <functional>

namespace framework {

// True on the thread that runs the window event loop.
bool on_main_thread();

// Queues the task to run on the main thread; safe from any thread. Runs it at
// once when called on the main thread (callers rely on that ordering).
// Posting stays safe while the event loop ends and the application object
// goes: a task that no loop runs any more is released with it, unrun, and one
// posted while it is being destroyed, or after, is dropped.
void run_on_main_thread(std::function<void()> task);

// Queues the task and always returns before it runs, also on the main thread.
void post_to_main_thread(std::function<void()> task);

// For a thread that must wait for the answer: runs the task on the main thread
// and waits until it has finished. On the main thread it runs at once. Returns
// false when the event loop is gone and the task could not run.
bool run_on_main_thread_and_wait(std::function<void()> task);

}  // namespace framework
