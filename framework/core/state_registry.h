#pragma once
// Shared records of the application, one per type, registered once at start-up
// and reachable from any thread for the life of the application.

#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace framework {

class StateRegistry {
public:
    // Registers the record; registering a type twice is a programming error
    // (aborts with a message).
    template <typename T>
    void manage(std::shared_ptr<T> record) {
        std::lock_guard lock(mutex_);
        const auto [position, inserted] = records_.emplace(std::type_index(typeid(T)), std::move(record));
        Q_UNUSED(position);
        if (!inserted) duplicate(typeid(T).name());
    }

    // The registered record, or null when the type was never registered.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(std::type_index(typeid(T)));
        if (found == records_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // The registered record; asking for a type never registered is a
    // programming error (aborts with a message).
    template <typename T>
    T& get() const {
        auto record = try_get<T>();
        if (!record) missing(typeid(T).name());
        return *record;
    }

private:
    [[noreturn]] static void duplicate(const char* type_name);
    [[noreturn]] static void missing(const char* type_name);

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace framework
