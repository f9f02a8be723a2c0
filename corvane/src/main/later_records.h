#pragma once

// Shared records of modules that are not part of this build yet. Start-up
// registers them empty, in their place in the registry, so that the order and
// the set of records stay those of the finished program. Each module replaces
// its record here with its own when it lands.

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace downloads {

// Pending downloads by URL, the paths saved during this run and the folder
// last chosen in the save dialog, each behind its own lock.
struct Downloads {
  std::mutex pending_lock;
  std::map<QString, QString> pending;
  std::mutex saved_lock;
  std::set<QString> saved_paths;
  std::mutex dialog_folder_lock;
  std::optional<QString> dialog_folder;
};

}  // namespace downloads

namespace viewer {

// The messages open in viewer windows, by the viewer window's label.
struct Emails {
  std::mutex lock;
  std::set<QString> labels;
};

}  // namespace viewer

namespace signin {

// The method of the last browser sign-in and the cancel flag of the attempt
// that is waiting.
struct SignIn {
  std::mutex method_lock;
  std::optional<QString> method;
  std::mutex cancel_lock;
  std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace signin
