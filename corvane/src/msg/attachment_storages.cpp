/*
 * Lists paths of the root's child storages whose names start with the attachment prefix, in the
 * order children gives them.
 */
#include "msg/attachment_storages.h"

namespace msg {

std::vector<std::string> list_msg_attachments(const CompoundFile& file) {
    std::vector<std::string> paths;
    for (const std::uint32_t number : file.children(CompoundFile::root_entry)) {
        const DirectoryEntry& entry = file.entries()[number];
        const bool is_storage = entry.kind == EntryKind::Storage || entry.kind == EntryKind::Root;
        // A stream is left out even if its name matches.
        if (is_storage && entry.name.starts_with(attachment_storage_prefix)) {
            paths.push_back("/" + entry.name);
        }
    }
    return paths;
}

}  // namespace msg
