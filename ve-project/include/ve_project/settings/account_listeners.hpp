#pragma once
// Callbacks run after a sign-in or sign-out has finished, so that holders of the
// old account (the assistant's client) drop what they built with it.
#include <cstdint>
#include <functional>

namespace ve_project {

using AccountListenerId = std::uint64_t;

AccountListenerId add_account_changed_listener(std::function<void()> listener);
void remove_account_changed_listener(AccountListenerId id);

// Runs every listener once, in the order added, outside the list's lock.
void notify_account_changed();

}  // namespace ve_project
