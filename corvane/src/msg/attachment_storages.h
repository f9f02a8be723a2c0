#pragma once

// Finding the attachment storages of an Outlook message file.

#include "msg/compound_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace msg {

inline constexpr std::string_view attachment_storage_prefix = "__attach_version1.0_#";

// The paths ("/" and the storage's name) of the storages directly under the
// root whose names begin with the attachment prefix (case included), in the
// in-order of the root's sibling tree: for a well-formed file, ascending
// attachment number. Streams, other storages and deeper levels are passed
// over.
std::vector<std::string> list_msg_attachments(const CompoundFile& file);

}  // namespace msg
