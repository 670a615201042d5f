#pragma once
// The three account calls that wait on the network or the browser. The settings
// window runs each on a thread of its own; tests put stand-ins in their place to
// hold a call open.
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "ve_core/expected.hpp"

#include <functional>

namespace kestrova::settings {

struct AccountCalls {
    std::function<ve_core::expected<ve_ffi::FfiAuthStatus, ve_ffi::CallError>()> signIn;
    std::function<void()> signOut;
    std::function<ve_core::expected<ve_ffi::FfiCredits, ve_ffi::CallError>()> creditsBalance;
};

// The engine's own calls, unless a ScopedAccountCalls is alive.
AccountCalls accountCalls();

// Tests: replaces the account calls while the object lives.
class ScopedAccountCalls {
public:
    explicit ScopedAccountCalls(AccountCalls calls);
    ~ScopedAccountCalls();
    ScopedAccountCalls(const ScopedAccountCalls&) = delete;
    ScopedAccountCalls& operator=(const ScopedAccountCalls&) = delete;

private:
    AccountCalls previous_;
    bool hadPrevious_ = false;
};

}  // namespace kestrova::settings
