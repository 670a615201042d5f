#pragma once
// Test-only: installs a pull-request update sender for the life of the object.
// Not part of the exported interface.
#include "ve_ffi/collab_hooks.hpp"

namespace ve_ffi::testing {

class PullRequestUpdateOverride {
public:
    explicit PullRequestUpdateOverride(PullRequestUpdateSender sender)
        : previous_(collab_hooks().pull_request_update.exchange(sender)) {}
    ~PullRequestUpdateOverride() { collab_hooks().pull_request_update.store(previous_); }
    PullRequestUpdateOverride(const PullRequestUpdateOverride&) = delete;
    PullRequestUpdateOverride& operator=(const PullRequestUpdateOverride&) = delete;

private:
    PullRequestUpdateSender previous_;
};

}  // namespace ve_ffi::testing
