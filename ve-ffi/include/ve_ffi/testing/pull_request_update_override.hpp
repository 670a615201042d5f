#pragma once
// Test-only: installs a pull-request update sender, and the timing its notices are
// waited for with, for the life of the object. Not part of the exported interface.
#include <utility>

#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/pull_request_update.hpp"

namespace ve_ffi::testing {

class PullRequestUpdateOverride {
public:
    explicit PullRequestUpdateOverride(PullRequestUpdateSender sender, PullRequestNoticeTiming timing = {})
        : previous_(collab_hooks().pull_request_update.exchange(sender)), previous_timing_(pull_request_notice_timing()) {
        set_pull_request_notice_timing(std::move(timing));
    }
    ~PullRequestUpdateOverride() {
        collab_hooks().pull_request_update.store(previous_);
        set_pull_request_notice_timing(std::move(previous_timing_));
    }
    PullRequestUpdateOverride(const PullRequestUpdateOverride&) = delete;
    PullRequestUpdateOverride& operator=(const PullRequestUpdateOverride&) = delete;

private:
    PullRequestUpdateSender previous_;
    PullRequestNoticeTiming previous_timing_;
};

}  // namespace ve_ffi::testing
