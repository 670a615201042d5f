/*
 * Holds callbacks to run when the account changes, in a process-wide list guarded by a mutex.
 * Adding returns an id that removal takes, and notifying copies the callbacks under the mutex,
 * then runs them in the order they were added on the calling thread.
 */
#include "ve_project/settings/account_listeners.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace ve_project {
namespace {

struct Listeners {
    std::mutex mutex;
    // Ids only count up, so a removed listener's id is not handed to a later one.
    AccountListenerId next = 1;
    std::vector<std::pair<AccountListenerId, std::function<void()>>> list;
};

Listeners& listeners() {
    static Listeners l;
    return l;
}

}  // namespace

AccountListenerId add_account_changed_listener(std::function<void()> listener) {
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    AccountListenerId id = l.next++;
    l.list.emplace_back(id, std::move(listener));
    return id;
}

// A notification that has already made its copy still calls the removed listener, so whatever the
// listener captures must outlive that call. An unknown id removes nothing.
void remove_account_changed_listener(AccountListenerId id) {
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    std::erase_if(l.list, [id](const auto& entry) { return entry.first == id; });
}

void notify_account_changed() {
    std::vector<std::function<void()>> copy;
    {
        auto& l = listeners();
        std::lock_guard lock(l.mutex);
        for (const auto& entry : l.list) copy.push_back(entry.second);
    }
    // A listener may take its own locks or add listeners; none of that under ours.
    for (const auto& f : copy) f();
}

}  // namespace ve_project
