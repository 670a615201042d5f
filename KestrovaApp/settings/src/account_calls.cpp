/*
 * Hands out the account calls to use: the engine's own, or a replacement kept in one process-wide
 * slot. Lookup and replacement take the same mutex, and a lookup returns a copy, so a caller keeps
 * its set when the slot changes later.
 */
#include "settings/account_calls.hpp"

#include "kestrova/ve_ffi/operations.hpp"

#include <mutex>
#include <optional>

namespace kestrova::settings {
namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::optional<AccountCalls>& hook() {
    static std::optional<AccountCalls> h;
    return h;
}

AccountCalls engineCalls() {
    return AccountCalls{
        [] { return ve_ffi::auth_sign_in(); },
        [] { ve_ffi::auth_sign_out(); },
        [] { return ve_ffi::credits_balance(); },
    };
}

}  // namespace

AccountCalls accountCalls() {
    std::lock_guard lock(hookMutex());
    return hook() ? *hook() : engineCalls();
}

ScopedAccountCalls::ScopedAccountCalls(AccountCalls calls) {
    std::lock_guard lock(hookMutex());
    if (hook()) {
        // Replacements can nest: the outer one waits here until destruction puts it back, so they
        // must end in reverse order of creation.
        previous_ = *hook();
        hadPrevious_ = true;
    }
    hook() = std::move(calls);
}

ScopedAccountCalls::~ScopedAccountCalls() {
    std::lock_guard lock(hookMutex());
    if (hadPrevious_) {
        hook() = std::move(previous_);
    } else {
        hook().reset();
    }
}

}  // namespace kestrova::settings
