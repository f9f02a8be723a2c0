#pragma once

// The script that reports a mailbox page's errors to the page log.

#include <QString>

namespace shell {

// The initialisation script of every mailbox window: sends console errors,
// uncaught errors and unhandled rejections of the page to the command
// "page_log" as "<kind> <path> <values...>", cut to 4000 UTF-16 units. Runs
// once per document (guarded by window.__zorvikPageLog).
QString page_log_hook_script();

}  // namespace shell
